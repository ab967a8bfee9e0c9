#include "VeskKit/Paste/HTMLToDelta.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/TextCharacters.h"

#include <limits>

namespace vesk::HTMLToDelta {

namespace {

const std::set<QString>& inlineTags() {
    static const std::set<QString> tags{
        QStringLiteral("head"), QStringLiteral("meta"), QStringLiteral("span"), QStringLiteral("b"),
        QStringLiteral("strong"), QStringLiteral("i"), QStringLiteral("em"), QStringLiteral("s"),
        QStringLiteral("strike"), QStringLiteral("del"), QStringLiteral("code"), QStringLiteral("a"),
        QStringLiteral("font"), QStringLiteral("u")};
    return tags;
}

const std::set<QString>& voidElements() {
    static const std::set<QString> tags{
        QStringLiteral("area"), QStringLiteral("base"), QStringLiteral("br"), QStringLiteral("col"),
        QStringLiteral("embed"), QStringLiteral("hr"), QStringLiteral("img"), QStringLiteral("input"),
        QStringLiteral("link"), QStringLiteral("meta"), QStringLiteral("param"), QStringLiteral("source"),
        QStringLiteral("track"), QStringLiteral("wbr")};
    return tags;
}

bool isHTMLWhitespace(QChar c) {
    return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || c == u' ';
}

bool onlyHTMLWhitespace(const QString& text) {
    return std::all_of(text.begin(), text.end(), isHTMLWhitespace);
}

int decrement(int value) { return std::max(value - 1, 0); }

QuillAttributeValue boolean(bool value) { return QuillAttributeValue::boolean(value); }

template <typename T>
void popBack(std::vector<T>& values) {
    if (!values.empty()) values.pop_back();
}

bool hasEmojiScalar(const QString& character) {
    for (const char32_t scalar : character.toUcs4()) {
        if (hasEmojiPresentation(scalar) || scalar == 0x20E3 || scalar == 0xFE0F) return true;
    }
    return false;
}

} // namespace

const std::set<QString>& nonContentTags() {
    static const std::set<QString> tags{
        QStringLiteral("head"), QStringLiteral("style"), QStringLiteral("script"), QStringLiteral("title"),
        QStringLiteral("template"), QStringLiteral("noscript"), QStringLiteral("svg")};
    return tags;
}

Parser::Parser(QString source, std::optional<EmojiView> emojiView)
    : html(std::move(source)), m_emojiView(emojiView) {
    preservesLeadingBlockWhitespace =
        emojiView.has_value() || html.contains(QStringLiteral("data-pm-slice="), Qt::CaseInsensitive);
}

void Parser::run() {
    while (index < html.size()) {
        if (html[index] == u'<') {
            consumeTag();
        } else {
            consumeText();
        }
    }
}

void Parser::consumeTag() {
    const qsizetype close = html.indexOf(u'>', index + 1);
    if (close < 0) {
        index = html.size();
        return;
    }
    QString text = html.mid(index + 1, close - index - 1).trimmed();
    index = close + 1;
    if (text.isEmpty() || text.startsWith(u'!')) return;
    const bool closing = text.startsWith(u'/');
    if (closing) text = text.mid(1).trimmed();
    const bool selfClosing = text.endsWith(u'/');
    if (selfClosing) text = text.chopped(1).trimmed();
    const QString name = tagName(text);
    if (preservesInlineBoundaryWhitespace && !inlineTags().count(name)) sawNonInlineContent = true;
    if (!m_suppressedTagStack.isEmpty()) {
        if (closing) {
            const qsizetype at = m_suppressedTagStack.lastIndexOf(name);
            if (at >= 0) m_suppressedTagStack.resize(at);
        } else if (!selfClosing) {
            m_suppressedTagStack.append(name);
        }
        return;
    }
    if (nonContentTags().count(name)) {
        if (!closing && !selfClosing) m_suppressedTagStack.append(name);
        return;
    }
    if (closing) {
        closeTag(name);
    } else {
        openTag(name, text, selfClosing);
    }
}

void Parser::consumeText() {
    qsizetype next = html.indexOf(u'<', index);
    if (next < 0) next = html.size();
    QString run = html.mid(index, next - index);
    index = next;
    if (!m_suppressedTagStack.isEmpty()) return;
    run = decodeEntities(run);
    if (preservesInlineBoundaryWhitespace) {
        appendText(run);
        return;
    }
    if (m_omittedImageBoundary) {
        if (!ops.empty() && ops.back().insert.endsWith(u' ') && run.startsWith(u' ')) run.remove(0, 1);
        m_omittedImageBoundary = false;
    }
    const auto mode = currentWhiteSpaceMode();
    if (m_preDepth > 0) {
        appendText(run);
        return;
    }
    if (mode == WhiteSpaceMode::preLine || mode == WhiteSpaceMode::preserve) {
        run.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        run.replace(u'\r', u'\n');
    }
    if (mode == WhiteSpaceMode::preLine) {
        const QStringList pieces = run.split(u'\n');
        for (qsizetype k = 0; k < pieces.size(); ++k) {
            const bool last = k == pieces.size() - 1;
            QString piece = collapseHTMLWhitespace(pieces[k]);
            if (!m_emittedLineContent && piece.startsWith(u' ')) piece.remove(0, 1);
            if (!last && piece.endsWith(u' ')) piece.chop(1);
            if (!piece.isEmpty()) appendText(piece);
            if (!last) appendLineEnd();
        }
        return;
    }
    if (mode == WhiteSpaceMode::preserve) {
        if (!run.isEmpty()) appendText(run);
        return;
    }
    bool keepsLeadingSpace = false;
    if (mode == WhiteSpaceMode::collapse || !preservesLeadingBlockWhitespace) {
        run = collapseHTMLWhitespace(run);
    } else {
        keepsLeadingSpace = true;
        if (run.contains(u'\n') || run.contains(u'\r') || run.contains(u'\t')) run = collapseHTMLWhitespace(run);
    }
    if (run.isEmpty() || onlyHTMLWhitespace(run)) {
        if (m_emittedLineContent && (ops.empty() || !ops.back().insert.endsWith(u' '))) {
            appendText(QStringLiteral(" "));
        }
        return;
    }
    if (!m_emittedLineContent && !keepsLeadingSpace && run.startsWith(u' ')) run.remove(0, 1);
    appendText(run);
}

void Parser::openTag(const QString& name, const QString& raw, bool selfClosing) {
    if (!selfClosing) {
        StyleContribution contribution = styleContribution(raw);
        if (!voidElements().count(name)) contribution.whiteSpace = inlineCSSWhitespaceMode(raw);
        m_boldDepth += contribution.bold;
        m_italicDepth += contribution.italic;
        m_strikeDepth += contribution.strike;
        m_styleFrames.push_back(StyleFrame{name, contribution});
    }
    if (name == u"img") {
        emojiImage(raw);
    } else if (name == u"strong" || name == u"b") {
        ++m_boldDepth;
    } else if (name == u"em" || name == u"i") {
        ++m_italicDepth;
    } else if (name == u"s" || name == u"strike" || name == u"del") {
        ++m_strikeDepth;
    } else if (name == u"code") {
        ++m_codeDepth;
        if (m_preDepth >= 1 && !m_preLanguages.empty()) {
            if (auto language = codeLanguage(raw)) m_preLanguages.back() = std::move(language);
        }
    } else if (name == u"a") {
        m_links.append(attribute(QStringLiteral("href"), raw).value_or(QString()));
    } else if (name == u"ul" || name == u"ol") {
        if (m_emittedLineContent && m_listItemDepth > 0) {
            appendNewline(false);
        } else {
            materializePendingParagraphBoundary(true);
        }
        if (name == u"ul") {
            m_lists.push_back(ListFrame{QStringLiteral("bullet"), 1});
        } else {
            const auto start = parseSignedDecimal(attribute(QStringLiteral("start"), raw).value_or(QString()));
            m_lists.push_back(ListFrame{QStringLiteral("ordered"), start.value_or(1)});
        }
    } else if (name == u"li") {
        beginBlock();
        std::optional<std::int64_t> number;
        if (!m_lists.empty() && m_lists.back().kind == u"ordered") {
            const auto value = parseSignedDecimal(attribute(QStringLiteral("value"), raw).value_or(QString()));
            number = value.value_or(m_lists.back().nextNumber);
            // Saturates: a number at the top of the range repeats rather than wraps.
            m_lists.back().nextNumber =
                *number == std::numeric_limits<std::int64_t>::max() ? *number : *number + 1;
        }
        m_activeListNumbers.push_back(number);
        m_listItemHasEmittedRow.push_back(false);
        ++m_listItemDepth;
    } else if (name == u"p" || name == u"div") {
        const bool pending = m_pendingParagraphBoundary.has_value();
        beginBlock();
        auto& content = name == u"p" ? m_paragraphHasContent : m_divHasContent;
        auto& explicitBreak = name == u"p" ? m_paragraphHasExplicitBreak : m_divHasExplicitBreak;
        auto& absorbed = name == u"p" ? m_paragraphAbsorbedPendingBoundary : m_divAbsorbedPendingBoundary;
        content.push_back(false);
        explicitBreak.push_back(false);
        absorbed.push_back(pending);
    } else if (name == u"br") {
        lineBreak();
    } else if (name == u"blockquote") {
        materializePendingParagraphBoundary(false);
        ++m_quoteDepth;
    } else if (name == u"pre") {
        materializePendingParagraphBoundary(false);
        ++m_preDepth;
        m_preLanguages.push_back(codeLanguage(raw));
    } else if (name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6') {
        beginBlock();
        m_headingLevel = name[1].unicode() - u'0';
    }
    if (selfClosing) closeTag(name);
}

void Parser::closeTag(const QString& name) {
    if (name == u"strong" || name == u"b") {
        m_boldDepth = decrement(m_boldDepth);
    } else if (name == u"em" || name == u"i") {
        m_italicDepth = decrement(m_italicDepth);
    } else if (name == u"s" || name == u"strike" || name == u"del") {
        m_strikeDepth = decrement(m_strikeDepth);
    } else if (name == u"code") {
        m_codeDepth = decrement(m_codeDepth);
    } else if (name == u"a") {
        if (!m_links.isEmpty()) m_links.removeLast();
    } else if (name == u"ul" || name == u"ol") {
        popBack(m_lists);
        m_pendingParagraphBoundary = m_listItemDepth > 0 ? PendingBoundary::listParagraph : PendingBoundary::list;
    } else if (name == u"li") {
        if (m_pendingParagraphBoundary == PendingBoundary::listParagraph) m_pendingParagraphBoundary.reset();
        appendNewline(false);
        m_listItemDepth = decrement(m_listItemDepth);
        popBack(m_activeListNumbers);
        popBack(m_listItemHasEmittedRow);
    } else if (name == u"p" || name == u"div") {
        const bool paragraph = name == u"p";
        auto& contentStack = paragraph ? m_paragraphHasContent : m_divHasContent;
        auto& breakStack = paragraph ? m_paragraphHasExplicitBreak : m_divHasExplicitBreak;
        auto& absorbedStack = paragraph ? m_paragraphAbsorbedPendingBoundary : m_divAbsorbedPendingBoundary;
        const bool content = !contentStack.empty() && contentStack.back();
        const bool explicitBreak = !breakStack.empty() && breakStack.back();
        const bool absorbed = !absorbedStack.empty() && absorbedStack.back();
        popBack(contentStack);
        popBack(breakStack);
        popBack(absorbedStack);
        const PendingBoundary boundary = !paragraph ? PendingBoundary::paragraph
                                         : m_listItemDepth > 0 ? PendingBoundary::listParagraph
                                                               : PendingBoundary::paragraph;
        if (content) {
            appendNewline(false);
            if (paragraph) m_pendingParagraphBoundary = boundary;
        } else if (explicitBreak && !absorbed) {
            m_pendingParagraphBoundary = boundary;
        }
    } else if (name == u"blockquote" || name == u"pre") {
        if (m_emittedLineContent) appendNewline(false);
        if (name == u"blockquote") {
            m_quoteDepth = decrement(m_quoteDepth);
        } else {
            m_preDepth = decrement(m_preDepth);
            popBack(m_preLanguages);
        }
        m_pendingParagraphBoundary = PendingBoundary::paragraph;
    } else if (name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6') {
        appendNewline(false);
        m_headingLevel.reset();
        m_pendingParagraphBoundary = PendingBoundary::paragraph;
    }
    for (auto it = m_styleFrames.rbegin(); it != m_styleFrames.rend(); ++it) {
        if (it->name != name) continue;
        m_boldDepth = std::max(m_boldDepth - it->contribution.bold, 0);
        m_italicDepth = std::max(m_italicDepth - it->contribution.italic, 0);
        m_strikeDepth = std::max(m_strikeDepth - it->contribution.strike, 0);
        m_styleFrames.erase(std::next(it).base());
        break;
    }
}

void Parser::beginBlock() {
    materializePendingParagraphBoundary(false);
    if (m_emittedLineContent) appendNewline(false);
}

void Parser::lineBreak() {
    if (!m_paragraphHasContent.empty() && !m_paragraphHasContent.back()) m_paragraphHasExplicitBreak.back() = true;
    if (!m_divHasContent.empty() && !m_divHasContent.back()) m_divHasExplicitBreak.back() = true;
    if (m_pendingParagraphBoundary) {
        materializePendingParagraphBoundary(false);
        return;
    }
    bool allowConsecutive = !ops.empty();
    if (!m_paragraphHasContent.empty()) {
        allowConsecutive = m_paragraphHasContent.back();
    } else if (!m_divHasContent.empty()) {
        allowConsecutive = m_divHasContent.back();
    }
    appendNewline(allowConsecutive);
}

void Parser::emojiImage(const QString& raw) {
    if (!m_emojiView) return;
    const auto attributes = proofAttributes(raw, {QStringLiteral("data-emoji"), QStringLiteral("alt")});
    bool valid = false;
    QString value;
    if (attributes && attributes->count(QStringLiteral("data-emoji")) && attributes->count(QStringLiteral("alt"))) {
        value = attributes->at(QStringLiteral("data-emoji"));
        valid = value == attributes->at(QStringLiteral("alt")) && graphemeClusters(value).size() == 1
                && utf8Length(value) <= 64 && hasEmojiScalar(value);
    }
    if (!valid) {
        invalidInlineImage = true;
        return;
    }
    ++inlineEmojiCount;
    switch (*m_emojiView) {
    case EmojiView::semantic: appendText(value); break;
    case EmojiView::selectedAX: appendText(QString(QChar(0xFFFC))); break;
    case EmojiView::clipboard: m_omittedImageBoundary = true; break;
    }
}

void Parser::appendText(const QString& text) {
    materializePendingParagraphBoundary(false);
    if (!text.isEmpty()) {
        if (!m_paragraphHasContent.empty()) m_paragraphHasContent.back() = true;
        std::fill(m_divHasContent.begin(), m_divHasContent.end(), true);
    }
    if (m_preDepth < 1) {
        appendMerged(QuillOp{text, inlineAttributes()});
        if (!text.isEmpty()) m_emittedLineContent = true;
        return;
    }
    const QStringList pieces = text.split(u'\n');
    for (qsizetype k = 0; k < pieces.size(); ++k) {
        if (k > 0 && (ops.empty() || ops.back().insert != u"\n")) appendLineEnd();
        if (!pieces[k].isEmpty()) {
            appendMerged(QuillOp{pieces[k], inlineAttributes()});
            m_emittedLineContent = true;
        }
    }
}

// A "\n" with the line's block attributes, and the row bookkeeping of list items.
void Parser::appendLineEnd() {
    appendMerged(QuillOp{QStringLiteral("\n"), blockAttributes()});
    if (m_emittedLineContent && !m_listItemHasEmittedRow.empty()) m_listItemHasEmittedRow.back() = true;
    m_emittedLineContent = false;
}

void Parser::appendNewline(bool allowConsecutive) {
    if (!allowConsecutive && !ops.empty() && ops.back().insert == u"\n") {
        m_emittedLineContent = false;
        return;
    }
    appendLineEnd();
}

void Parser::materializePendingParagraphBoundary(bool nextIsList) {
    if (!m_pendingParagraphBoundary) return;
    const PendingBoundary boundary = *m_pendingParagraphBoundary;
    m_pendingParagraphBoundary.reset();
    if (nextIsList && (boundary == PendingBoundary::list || boundary == PendingBoundary::listParagraph)) return;
    if (ops.empty() || ops.back().insert != u"\n") return;
    appendLineEnd();
}

void Parser::appendMerged(QuillOp op) {
    ConstrainedMarkdown::appendMerged(ops, std::move(op));
}

QuillAttributes Parser::inlineAttributes() const {
    QuillAttributes attributes;
    if (m_boldDepth > 0) attributes.insert_or_assign(QStringLiteral("bold"), boolean(true));
    if (m_italicDepth > 0) attributes.insert_or_assign(QStringLiteral("italic"), boolean(true));
    if (m_strikeDepth > 0) attributes.insert_or_assign(QStringLiteral("strike"), boolean(true));
    if (m_codeDepth > 0) attributes.insert_or_assign(QStringLiteral("code"), boolean(true));
    if (!m_links.isEmpty() && !m_links.last().isEmpty()) {
        attributes.insert_or_assign(QStringLiteral("link"), QuillAttributeValue::string(m_links.last()));
    }
    return attributes;
}

QuillAttributes Parser::blockAttributes() const {
    QuillAttributes attributes;
    if (m_preDepth > 0) {
        attributes.insert_or_assign(QStringLiteral("code-block"), boolean(true));
        if (!m_preLanguages.empty() && m_preLanguages.back()) {
            attributes.insert_or_assign(QStringLiteral("code-language"), QuillAttributeValue::string(*m_preLanguages.back()));
        }
    }
    if (m_quoteDepth > 0) attributes.insert_or_assign(QStringLiteral("blockquote"), boolean(true));
    if (m_headingLevel) attributes.insert_or_assign(QStringLiteral("header"), QuillAttributeValue::integer(*m_headingLevel));
    if (m_listItemDepth > 0 && !m_lists.empty()) {
        const auto depth = static_cast<std::int64_t>(m_lists.size()) - 1;
        const QString& kind = m_lists.back().kind;
        if (!m_listItemHasEmittedRow.empty() && m_listItemHasEmittedRow.back()) {
            std::int64_t width = 2;
            if (kind == u"ordered") {
                const std::int64_t number =
                    m_activeListNumbers.empty() ? 1 : m_activeListNumbers.back().value_or(1);
                width = QString::number(number).size() + 2;
            }
            attributes.insert_or_assign(QStringLiteral("vesk-list-continuation"),
                                        QuillAttributeValue::integer(width + 2 * depth));
        } else {
            attributes.insert_or_assign(QStringLiteral("list"), QuillAttributeValue::string(kind));
            if (kind == u"ordered" && !m_activeListNumbers.empty() && m_activeListNumbers.back()) {
                attributes.insert_or_assign(QStringLiteral("vesk-list-number"),
                                            QuillAttributeValue::integer(*m_activeListNumbers.back()));
                attributes.insert_or_assign(QStringLiteral("vesk-list-delimiter"), QuillAttributeValue::string(QStringLiteral(".")));
            }
            if (depth > 0) attributes.insert_or_assign(QStringLiteral("indent"), QuillAttributeValue::integer(depth));
        }
    }
    return attributes;
}

std::optional<WhiteSpaceMode> Parser::currentWhiteSpaceMode() const {
    for (auto it = m_styleFrames.rbegin(); it != m_styleFrames.rend(); ++it) {
        if (it->contribution.whiteSpace) return it->contribution.whiteSpace;
    }
    return std::nullopt;
}

QuillDelta delta(const QString& html) {
    Parser parser(html, std::nullopt);
    parser.run();
    return QuillDelta{std::move(parser.ops)};
}

QString constrainedMarkdown(const QString& html) {
    return ConstrainedMarkdown::render(delta(html));
}

std::optional<QuillDelta> nativeInlineDelta(const QString& html, const QString& nativeText) {
    if (nativeText.size() > 4000) return std::nullopt;
    for (QChar c : nativeText) {
        const char16_t u = c.unicode();
        if ((u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029) return std::nullopt;
    }
    if (!closedNativeElements(html, false)) return std::nullopt;
    Parser parser(html, std::nullopt);
    parser.preservesInlineBoundaryWhitespace = true;
    parser.run();
    if (parser.sawNonInlineContent) return std::nullopt;
    QuillDelta parsed{std::move(parser.ops)};
    if (parsed.plainText().size() != nativeText.size()) return std::nullopt;
    QuillDelta result;
    qsizetype offset = 0;
    for (const QuillOp& op : parsed.ops) {
        const QString slice = nativeText.mid(offset, op.insert.size());
        offset += op.insert.size();
        const auto expected = op.insert.toUcs4();
        const auto native = slice.toUcs4();
        if (expected.size() != native.size()) return std::nullopt;
        for (qsizetype k = 0; k < expected.size(); ++k) {
            if (expected[k] != native[k] && !(expected[k] == 0x00A0 && native[k] == u' ')) return std::nullopt;
        }
        result.ops.push_back(QuillOp{slice, op.attributes});
    }
    return result;
}

} // namespace vesk::HTMLToDelta
