#include "VeskKit/Paste/CanonicalMarkdownProjector.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/HTMLToDelta.h"
#include "VeskKit/Paste/HeyVeskMarkdownDocument.h"

#include <QRegularExpression>

namespace vesk {

namespace {

constexpr detail::RawTable<CanonicalMarkdownSource, 9> kSources{{
    {CanonicalMarkdownSource::priorAuthoredMarkdown, "prior_authored_markdown"},
    {CanonicalMarkdownSource::priorAuthoredLiteralText, "prior_authored_literal_text"},
    {CanonicalMarkdownSource::slackTexty, "slack_texty"},
    {CanonicalMarkdownSource::markdownSource, "markdown_source"},
    {CanonicalMarkdownSource::codeDocument, "code_document"},
    {CanonicalMarkdownSource::messagingMarkup, "messaging_markup"},
    {CanonicalMarkdownSource::html, "html"},
    {CanonicalMarkdownSource::rtf, "rtf"},
    {CanonicalMarkdownSource::plainText, "plain_text"},
}};

} // namespace

QString rawValue(CanonicalMarkdownSource source) {
    return detail::rawOf(kSources, source);
}

template <>
std::optional<CanonicalMarkdownSource> fromRaw<CanonicalMarkdownSource>(QStringView raw) {
    return detail::parseRaw(kSources, raw);
}

namespace CanonicalMarkdownProjector {

namespace {

constexpr qsizetype kMaxHTMLBytes = 400000;
constexpr qsizetype kMaxSearchedLiteral = 40000;
constexpr int kMaxExaminedOccurrences = 256;

QRegularExpression pattern(const char* text, bool dotAll = false) {
    auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    if (dotAll) options |= QRegularExpression::DotMatchesEverythingOption;
    return QRegularExpression(QString::fromLatin1(text), options);
}

const QRegularExpression& paragraphPattern() {
    static const QRegularExpression p = pattern(R"(<p\b[^>]*>(.*?)</p>)", true);
    return p;
}
const QRegularExpression& wrappedBreak() {
    static const QRegularExpression p = pattern(R"(<span>(<br\s*/?>)</span>)");
    return p;
}
const QRegularExpression& hardBreak() {
    static const QRegularExpression p = pattern(R"(<br\s*/?>)");
    return p;
}

QString normalizedLineBreaks(const QString& text) {
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(u'\r', u'\n');
    return result;
}

QStringList axRows(const QString& text) {
    return nfc(normalizedLineBreaks(text)).split(u'\n', Qt::SkipEmptyParts);
}

QStringList nonEmpty(const QStringList& rows) {
    QStringList kept;
    for (const QString& row : rows) {
        if (!row.isEmpty()) kept.append(row);
    }
    return kept;
}

QString renderedLiteral(const QString& literalSource) {
    return ConstrainedMarkdown::render(QuillDelta{{QuillOp{literalSource, {}}}});
}

std::optional<ClaudePlainParagraphProjection> hardBreakForm(const QStringList& unwrapped,
                                                            const std::optional<QString>& copied) {
    QStringList paragraphs;
    for (const QString& content : unwrapped) {
        QString text = content;
        text.replace(hardBreak(), QStringLiteral("\n"));
        if (text.contains(u'<')) return std::nullopt;
        paragraphs.append(HTMLToDelta::decodeEntities(text));
    }
    ClaudePlainParagraphProjection projection;
    projection.literalSource = paragraphs.join(u'\n');
    const QString joined = paragraphs.join(QStringLiteral("\n\n"));
    if (copied) {
        if (*copied != joined && *copied != projection.literalSource) return std::nullopt;
        projection.nativeCopyText = *copied;
    } else {
        projection.nativeCopyText = joined;
    }
    projection.preservesHardBreaks = true;
    projection.literalParagraphs = paragraphs;
    static const QRegularExpression trailingBreak = pattern(R"(<br\s*/?>$)");
    projection.terminalHardBreakMayExposeAXEndMarker =
        !unwrapped.isEmpty() && trailingBreak.match(unwrapped.last()).hasMatch();
    return projection;
}

std::optional<ClaudePlainParagraphProjection> plainForm(const QStringList& unwrapped,
                                                        const std::optional<QString>& copied) {
    static const QRegularExpression emptyParagraph = pattern(R"(^\s*(?:<br\b[^>]*>)?\s*$)");
    static const QRegularExpression anyBreak = pattern(R"(<br\b[^>]*>)");
    static const QRegularExpression anyTag = pattern(R"(</?[A-Za-z][^>]*>)");
    QStringList rows;
    for (const QString& content : unwrapped) {
        if (emptyParagraph.match(content).hasMatch()) {
            rows.append(QString());
            continue;
        }
        QString text = content;
        text.remove(anyBreak);
        if (anyTag.match(text).hasMatch()) return std::nullopt;
        QString row = normalizedLineBreaks(HTMLToDelta::delta(text).plainText());
        if (row.endsWith(u'\n')) row.chop(1);
        rows.append(row);
    }
    ClaudePlainParagraphProjection projection;
    if (!copied) {
        projection.literalSource = rows.join(u'\n');
        projection.nativeCopyText = rows.join(QStringLiteral("\n\n"));
        return projection;
    }
    const QString normalized = normalizedLineBreaks(*copied);
    QStringList candidates;
    for (const QString& separator : {QStringLiteral("\n"), QStringLiteral("\n\n")}) {
        const QStringList parts = normalized.split(separator);
        if (parts.size() != rows.size()) continue;
        bool all = true;
        for (qsizetype i = 0; i < parts.size() && all; ++i) {
            qsizetype spaces = 0;
            while (spaces < parts[i].size() && parts[i][spaces] == u' ') ++spaces;
            all = canonicallyEquivalent(parts[i], rows[i])
                  || (spaces > 0 && canonicallyEquivalent(parts[i].mid(spaces), rows[i]));
        }
        const QString candidate = parts.join(u'\n');
        if (all && !candidates.contains(candidate)) candidates.append(candidate);
    }
    if (candidates.size() != 1) return std::nullopt;
    projection.literalSource = candidates.front();
    projection.nativeCopyText = normalized;
    return projection;
}

// Where each non-empty literal row starts in the literal source and in the
// accessibility value.
struct RowSpan {
    qsizetype literalStart;
    qsizetype axStart;
    qsizetype length;
};

std::vector<RowSpan> rowSpans(const QStringList& rows) {
    std::vector<RowSpan> spans;
    qsizetype literal = 0;
    qsizetype ax = 0;
    for (const QString& row : rows) {
        if (!row.isEmpty()) {
            spans.push_back(RowSpan{literal, ax, row.size()});
            ax += row.size() + 1;
        }
        literal += row.size() + 1;
    }
    return spans;
}

std::optional<qsizetype> axOffsetOfLiteral(const std::vector<RowSpan>& spans, qsizetype literal) {
    for (const RowSpan& span : spans) {
        if (literal >= span.literalStart && literal <= span.literalStart + span.length) {
            return span.axStart + (literal - span.literalStart);
        }
    }
    return std::nullopt;
}

std::optional<qsizetype> literalOffsetOfAX(const std::vector<RowSpan>& spans, qsizetype ax) {
    for (const RowSpan& span : spans) {
        if (ax >= span.axStart && ax <= span.axStart + span.length) return span.literalStart + (ax - span.axStart);
    }
    return std::nullopt;
}

} // namespace

std::optional<ClaudePlainParagraphProjection> claudePlainParagraphProjection(
    const QString& html, const std::optional<QString>& copiedPlainText) {
    if (!html.contains(QStringLiteral("data-pm-slice="), Qt::CaseInsensitive)) return std::nullopt;
    QStringList raw;
    QString rest = html;
    std::vector<std::pair<qsizetype, qsizetype>> matched;
    auto it = paragraphPattern().globalMatch(html);
    while (it.hasNext()) {
        const auto match = it.next();
        raw.append(match.captured(1));
        matched.emplace_back(match.capturedStart(), match.capturedLength());
    }
    if (raw.isEmpty()) return std::nullopt;
    for (auto m = matched.rbegin(); m != matched.rend(); ++m) rest.remove(m->first, m->second);
    static const QRegularExpression meta = pattern(R"(<meta\b[^>]*>)");
    rest.remove(meta);
    if (!rest.trimmed().isEmpty()) return std::nullopt;

    QStringList unwrapped;
    bool hardBreaks = false;
    static const QRegularExpression lone = pattern(R"(^\s*(?:<br\s*/?>)?\s*$)");
    for (const QString& content : raw) {
        if (wrappedBreak().match(content).hasMatch()) hardBreaks = true;
        QString text = content;
        text.replace(wrappedBreak(), QStringLiteral("\\1"));
        if (hardBreak().match(text).hasMatch() && !lone.match(text).hasMatch()) hardBreaks = true;
        unwrapped.append(text);
    }
    return hardBreaks ? hardBreakForm(unwrapped, copiedPlainText) : plainForm(unwrapped, copiedPlainText);
}

bool claudeAXRowsMatchLiteralSource(const QString& axText, const QString& literalSource) {
    const QStringList ax = axRows(axText);
    QStringList literal = axRows(literalSource);
    if (ax == literal) return true;
    for (qsizetype i = literal.size() - 1; i >= 1; --i) {
        qsizetype spaces = 0;
        while (spaces < literal[i].size() && literal[i][spaces] == u' ') ++spaces;
        if (spaces == 0) continue;
        literal[i - 1] += literal[i].left(spaces);
        literal[i].remove(0, spaces);
    }
    return ax == literal;
}

bool ClaudePlainParagraphProjection::matchesAX(const QString& axText) const {
    if (!preservesHardBreaks) return claudeAXRowsMatchLiteralSource(axText, literalSource);
    if (axText == literalSource) return true;
    if (literalParagraphs && axText == nonEmpty(*literalParagraphs).join(u'\n')) return true;
    return terminalHardBreakMayExposeAXEndMarker && axText == literalSource + u'\n';
}

std::optional<TextRange> ClaudePlainParagraphProjection::literalRowSourceRange(
    const TextRange& axRange, const QString& axValue, const std::optional<QString>& selected) const {
    if (axRange.location < 0 || axRange.length < 1 || !axRange.isValid(axValue)) return std::nullopt;
    const auto location = static_cast<qsizetype>(axRange.location);
    const auto end = static_cast<qsizetype>(axRange.end());
    if (preservesHardBreaks && axValue == literalSource) {
        if (!selected || literalSource.mid(location, end - location) == *selected) return axRange;
        return std::nullopt;
    }
    const QStringList rows = preservesHardBreaks ? literalParagraphs.value_or(QStringList())
                                                 : literalSource.split(u'\n');
    if (rows.isEmpty()) return std::nullopt;
    const QString joined = nonEmpty(rows).join(u'\n');
    if (axValue != joined && !(rows.last().isEmpty() && axValue == joined + u'\n')) return std::nullopt;
    const std::vector<RowSpan> spans = rowSpans(rows);

    if (selected) {
        if (selected->isEmpty() || literalSource.size() > kMaxSearchedLiteral) return std::nullopt;
        std::optional<TextRange> found;
        int examined = 0;
        for (qsizetype at = literalSource.indexOf(*selected); at != -1; at = literalSource.indexOf(*selected, at + 1)) {
            if (++examined > kMaxExaminedOccurrences) return std::nullopt;
            if (axOffsetOfLiteral(spans, at) != location || axOffsetOfLiteral(spans, at + selected->size()) != end) {
                continue;
            }
            if (found) return std::nullopt;
            found = TextRange{at, selected->size()};
        }
        return found;
    }
    const auto literalStart = literalOffsetOfAX(spans, location);
    const auto literalEnd = literalOffsetOfAX(spans, end);
    if (!literalStart || !literalEnd || *literalStart >= *literalEnd) return std::nullopt;
    const TextRange literal{*literalStart, *literalEnd - *literalStart};
    if (!literal.isValid(literalSource)) return std::nullopt;
    if (axValue.mid(location, end - location) != literalSource.mid(*literalStart, *literalEnd - *literalStart)) {
        return std::nullopt;
    }
    return literal;
}

std::optional<QString> claudeLiteralParagraphSource(const QString& canonicalMarkdown, bool requiringPlainInline) {
    const std::vector<DeltaLine> lines = DeltaLine::lines(ConstrainedMarkdown::parse(canonicalMarkdown));
    if (lines.empty()) return std::nullopt;
    QStringList rows;
    for (const DeltaLine& line : lines) {
        for (const auto& [key, value] : line.blockAttributes) {
            if (key != u"indent") return std::nullopt;
        }
        QString text;
        for (const QuillOp& op : line.ops) {
            if (requiringPlainInline && !op.attributes.empty()) return std::nullopt;
            text += op.insert;
        }
        const auto indent = std::clamp<std::int64_t>(intAttribute(line.blockAttributes, QStringLiteral("indent")).value_or(0), 0, 8);
        rows.append(QString(static_cast<qsizetype>(2 * indent), u' ') + text);
    }
    QString source = rows.join(u'\n');
    if (canonicalMarkdown.endsWith(u'\n')) source += u'\n';
    return source;
}

std::optional<CanonicalMarkdownProjection> claudeLiteralParagraphReadbackProjection(
    const std::optional<QString>& html, const QString& copiedPlainText, const std::optional<QString>& visibleText) {
    if (!html || utf8Length(*html) > kMaxHTMLBytes || !visibleText) return std::nullopt;
    const auto projection = claudePlainParagraphProjection(*html, copiedPlainText);
    if (!projection || !projection->matchesAX(*visibleText)) return std::nullopt;
    return CanonicalMarkdownProjection{renderedLiteral(projection->literalSource), CanonicalMarkdownSource::html};
}

bool isClaudeLiteralParagraphTransport(const std::optional<QString>& html, const QString& canonical) {
    if (!html || utf8Length(*html) > kMaxHTMLBytes) return false;
    const auto projection = claudePlainParagraphProjection(*html, std::nullopt);
    if (!projection) return false;
    return normalizedCanonicalDocument(canonical)
           == normalizedCanonicalDocument(renderedLiteral(projection->literalSource));
}

bool equivalentClaudeParagraphDocuments(const QString& a, const QString& b, const QString& visibleText,
                                        const QString& bundleID) {
    if (normalizedCanonicalDocument(a) == normalizedCanonicalDocument(b)) return true;
    if (bundleID != kClaudeBundleID) return false;
    const auto showsAsVisible = [&](const QString& markdown) {
        if (const auto source = claudeLiteralParagraphSource(markdown, false);
            source && claudeAXRowsMatchLiteralSource(visibleText, *source)) {
            return true;
        }
        return deltaMatchesVisibleText(ConstrainedMarkdown::parse(markdown), visibleText, bundleID, true);
    };
    if (!showsAsVisible(a) || !showsAsVisible(b)) return false;
    const auto onlyParagraphs = [](const QString& markdown) {
        for (const HeyVeskMarkdownBlock& block : HeyVeskMarkdownDocument::parse(markdown)) {
            if (block.kind != HeyVeskMarkdownBlock::Kind::paragraph && block.kind != HeyVeskMarkdownBlock::Kind::spacer) {
                return false;
            }
        }
        return true;
    };
    return onlyParagraphs(a) && onlyParagraphs(b) && collapsedParagraphBoundaries(a) == collapsedParagraphBoundaries(b);
}

} // namespace CanonicalMarkdownProjector

} // namespace vesk
