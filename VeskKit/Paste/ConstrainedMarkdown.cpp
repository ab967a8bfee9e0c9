#include "VeskKit/Paste/ConstrainedMarkdown.h"

#include "VeskKit/Paste/HeyVeskMarkdownDocument.h"
#include "VeskKit/Paste/TextCharacters.h"

#include <unicode/uchar.h>

#include <limits>

namespace vesk {

std::vector<DeltaLine> DeltaLine::lines(const QuillDelta& delta) {
    std::vector<DeltaLine> finished;
    if (delta.ops.empty()) return finished;
    std::vector<QuillOp> current;
    for (const QuillOp& op : delta.ops) {
        qsizetype from = 0;
        for (qsizetype at = op.insert.indexOf(u'\n'); at != -1; at = op.insert.indexOf(u'\n', from)) {
            if (at > from) current.push_back(QuillOp{op.insert.mid(from, at - from), op.attributes});
            finished.push_back(DeltaLine{std::move(current), op.attributes, true});
            current.clear();
            from = at + 1;
        }
        if (from < op.insert.size()) current.push_back(QuillOp{op.insert.mid(from), op.attributes});
    }
    if (!current.empty() || finished.empty()) finished.push_back(DeltaLine{std::move(current), {}, false});
    return finished;
}

namespace ConstrainedMarkdown {

namespace {

QString joined(const QStringList& chars, qsizetype from) {
    QString text;
    for (qsizetype i = from; i < chars.size(); ++i) text += chars[i];
    return text;
}

bool startsWithChars(const QStringList& chars, qsizetype at, QStringView prefix) {
    if (at + prefix.size() > chars.size()) return false;
    for (qsizetype k = 0; k < prefix.size(); ++k) {
        if (chars[at + k] != prefix.sliced(k, 1)) return false;
    }
    return true;
}

bool startsBullet(const QStringList& chars, qsizetype at) {
    return startsWithChars(chars, at, u"- ") || startsWithChars(chars, at, u"* ")
           || startsWithChars(chars, at, u"+ ");
}

char32_t firstScalarOf(QStringView character) {
    if (character.size() > 1 && character[0].isHighSurrogate()) {
        return QChar::surrogateToUcs4(character[0], character[1]);
    }
    return character.isEmpty() ? 0 : character[0].unicode();
}

bool hasNumericValue(QStringView character) {
    return !character.isEmpty()
           && u_getIntPropertyValue(static_cast<UChar32>(firstScalarOf(character)), UCHAR_NUMERIC_TYPE)
                  != U_NT_NONE;
}

QuillAttributeValue boolean(bool value) { return QuillAttributeValue::boolean(value); }
QuillAttributeValue integer(std::int64_t value) { return QuillAttributeValue::integer(value); }
QuillAttributeValue text(const QString& value) { return QuillAttributeValue::string(value); }

QuillOp newline(QuillAttributes attributes) {
    return QuillOp{QStringLiteral("\n"), std::move(attributes)};
}

} // namespace

std::vector<SplitLine> splitLines(const QString& input) {
    QString normalized = input;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(u'\r', u'\n');
    QStringList pieces = normalized.split(u'\n');
    const qsizetype pieceCount = pieces.size();
    if (normalized.endsWith(u'\n')) pieces.removeLast();
    std::vector<SplitLine> lines;
    lines.reserve(pieces.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) lines.push_back(SplitLine{pieces[i], i < pieceCount - 1});
    return lines;
}

std::optional<OrderedListPrefix> orderedListPrefix(const QString& line) {
    const QStringList chars = graphemeClusters(line);
    qsizetype digits = 0;
    while (digits < chars.size() && hasNumericValue(chars[digits])) ++digits;
    if (digits == 0) return std::nullopt;
    std::int64_t number = 0;
    for (qsizetype i = 0; i < digits; ++i) {
        if (chars[i].size() != 1 || chars[i][0] < u'0' || chars[i][0] > u'9') return std::nullopt;
        const int digit = chars[i][0].unicode() - u'0';
        if (number > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    if (startsWithChars(chars, digits, u". ")) return OrderedListPrefix{digits + 2, number, QStringLiteral(".")};
    if (startsWithChars(chars, digits, u") ")) return OrderedListPrefix{digits + 2, number, QStringLiteral(")")};
    return std::nullopt;
}

std::optional<OpeningFence> openingFence(const QString& line) {
    qsizetype n = 0;
    while (n < line.size() && line[n] == u'`') ++n;
    if (n < 3) return std::nullopt;
    const QString info = trimmedHorizontal(QStringView(line).sliced(n));
    if (info.contains(u'`')) return std::nullopt;
    return OpeningFence{line.left(n), info.isEmpty() ? std::nullopt : std::optional<QString>(info)};
}

BlockPrefix parseBlockPrefix(const QString& line) {
    const QStringList chars = graphemeClusters(line);
    QuillAttributes attributes;
    qsizetype at = 0;
    qsizetype pairs = 0;
    while (startsWithChars(chars, at, u"  ")) {
        at += 2;
        ++pairs;
    }
    if (pairs >= 1) attributes.insert_or_assign(QStringLiteral("indent"), integer(std::min<qsizetype>(pairs, 8)));
    if (startsWithChars(chars, at, u" ")
        && (startsBullet(chars, at + 1) || orderedListPrefix(joined(chars, at + 1)))) {
        attributes.insert_or_assign(QStringLiteral("vesk-list-source-column"), integer(2 * pairs + 1));
        at += 1;
    }
    if (startsWithChars(chars, at, u"> ")) {
        attributes.insert_or_assign(QStringLiteral("blockquote"), boolean(true));
        at += 2;
    }
    qsizetype hashes = 0;
    while (at + hashes < chars.size() && chars[at + hashes] == u"#") ++hashes;
    if (hashes >= 1 && hashes <= 6 && startsWithChars(chars, at + hashes, u" ")) {
        attributes.insert_or_assign(QStringLiteral("header"), integer(hashes));
        at += hashes + 1;
    }
    if (startsBullet(chars, at)) {
        attributes.insert_or_assign(QStringLiteral("list"), text(QStringLiteral("bullet")));
        attributes.insert_or_assign(QStringLiteral("vesk-list-marker"), text(chars[at]));
        at += 2;
        const QString lower = joined(chars, at).left(4).toLower();
        if (startsWithChars(chars, at, u"[ ] ") || lower == u"[x] ") {
            attributes.insert_or_assign(QStringLiteral("vesk-task"), boolean(true));
            attributes.insert_or_assign(QStringLiteral("vesk-task-checked"), boolean(lower == u"[x] "));
            at += 4;
        }
    } else if (const auto ordered = orderedListPrefix(joined(chars, at))) {
        attributes.insert_or_assign(QStringLiteral("list"), text(QStringLiteral("ordered")));
        attributes.insert_or_assign(QStringLiteral("vesk-list-number"), integer(ordered->number));
        attributes.insert_or_assign(QStringLiteral("vesk-list-delimiter"), text(ordered->delimiter));
        at += ordered->length;
    }
    return BlockPrefix{joined(chars, at), std::move(attributes)};
}

QuillDelta parse(const QString& markdown) {
    const std::vector<SplitLine> lines = splitLines(markdown);
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(lines.size()));
    for (const SplitLine& line : lines) texts.append(line.text);
    const auto continuations = HeyVeskMarkdownDocument::listContinuations(texts);

    std::vector<QuillOp> ops;
    const auto appendInline = [&ops](const QString& content) {
        for (QuillOp& op : parseInline(content)) appendMerged(ops, std::move(op));
    };
    const qsizetype count = static_cast<qsizetype>(lines.size());
    qsizetype i = 0;
    while (i < count) {
        const SplitLine& line = lines[i];
        if (const auto it = continuations.find(i); it != continuations.end()) {
            const int column = it->second.contentColumn;
            const QString content = trimmedHorizontal(line.text).isEmpty()
                                        ? QString()
                                        : joined(graphemeClusters(line.text), column);
            appendInline(content);
            if (line.terminated || !content.isEmpty()) {
                appendMerged(ops, newline({{QStringLiteral("vesk-list-continuation"), integer(column)}}));
            }
            ++i;
            continue;
        }
        if (const auto fence = openingFence(line.text)) {
            if (i == count - 1) break;
            QuillAttributes codeAttributes{
                {QStringLiteral("code-block"), boolean(true)},
                {QStringLiteral("vesk-code-fence-length"), integer(fence->marker.size())},
            };
            if (fence->language) codeAttributes.insert_or_assign(QStringLiteral("code-language"), text(*fence->language));
            qsizetype g = i + 1;
            for (; g < count && lines[g].text != fence->marker; ++g) {
                if (!lines[g].text.isEmpty()) appendMerged(ops, QuillOp{lines[g].text, {}});
                appendMerged(ops, newline(codeAttributes));
            }
            i = g + 1;
            continue;
        }
        BlockPrefix prefix = parseBlockPrefix(line.text);
        appendInline(prefix.text);
        if (line.terminated || !prefix.attributes.empty()) appendMerged(ops, newline(prefix.attributes));
        ++i;
    }
    return QuillDelta{std::move(ops)};
}

QuillDelta parseInlineContent(const QString& content) {
    std::vector<QuillOp> ops;
    for (const SplitLine& line : splitLines(content)) {
        for (QuillOp& op : parseInline(line.text)) appendMerged(ops, std::move(op));
        if (line.terminated) appendMerged(ops, newline({}));
    }
    return QuillDelta{std::move(ops)};
}

} // namespace ConstrainedMarkdown

} // namespace vesk
