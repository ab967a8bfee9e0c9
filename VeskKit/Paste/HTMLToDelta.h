#pragma once

#include "VeskKit/Paste/QuillDelta.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vesk {

// HTML from hosts and rich captures to Deltas in the dialect's vocabulary,
// and a strict structural view of a host's own HTML. Not a general HTML
// parser: one forward scan over a fixed set of tags; anything else is dropped.
namespace HTMLToDelta {

// MARK: Conversion

QuillDelta delta(const QString& html);
QString constrainedMarkdown(const QString& html);
// The inline formatting of a one-line host selection, re-anchored on the
// field's own text; nothing when the two do not correspond.
std::optional<QuillDelta> nativeInlineDelta(const QString& html, const QString& nativeText);

enum class WhiteSpaceMode { preserve, collapse, preLine };
enum class EmojiView { semantic, selectedAX, clipboard };

struct StyleContribution {
    int bold = 0;
    int italic = 0;
    int strike = 0;
    std::optional<WhiteSpaceMode> whiteSpace;
};

// One conversion's state; built per conversion and run to the end.
class Parser {
public:
    enum class PendingBoundary { paragraph, list, listParagraph };

    struct ListFrame {
        QString kind;  // "bullet" or "ordered"
        std::int64_t nextNumber = 1;
    };

    Parser(QString html, std::optional<EmojiView> emojiView);

    void run();

    QString html;
    qsizetype index = 0;
    bool preservesLeadingBlockWhitespace = false;
    bool preservesInlineBoundaryWhitespace = false;
    bool sawNonInlineContent = false;
    std::vector<QuillOp> ops;
    int inlineEmojiCount = 0;
    bool invalidInlineImage = false;

private:
    struct StyleFrame {
        QString name;
        StyleContribution contribution;
    };

    void consumeTag();
    void consumeText();
    void openTag(const QString& name, const QString& raw, bool selfClosing);
    void closeTag(const QString& name);
    void beginBlock();
    void lineBreak();
    void emojiImage(const QString& raw);
    void appendText(const QString& text);
    void appendNewline(bool allowConsecutive);
    void appendLineEnd();
    void materializePendingParagraphBoundary(bool nextIsList);
    void appendMerged(QuillOp op);
    QuillAttributes inlineAttributes() const;
    QuillAttributes blockAttributes() const;
    std::optional<WhiteSpaceMode> currentWhiteSpaceMode() const;

    int m_boldDepth = 0;
    int m_italicDepth = 0;
    int m_strikeDepth = 0;
    int m_codeDepth = 0;
    int m_preDepth = 0;
    std::vector<std::optional<QString>> m_preLanguages;
    int m_quoteDepth = 0;
    QStringList m_links;
    std::vector<ListFrame> m_lists;
    std::vector<std::optional<std::int64_t>> m_activeListNumbers;
    std::vector<bool> m_listItemHasEmittedRow;
    int m_listItemDepth = 0;
    std::optional<int> m_headingLevel;
    std::optional<PendingBoundary> m_pendingParagraphBoundary;
    std::vector<StyleFrame> m_styleFrames;
    QStringList m_suppressedTagStack;
    std::vector<bool> m_paragraphHasContent;
    std::vector<bool> m_paragraphHasExplicitBreak;
    std::vector<bool> m_paragraphAbsorbedPendingBoundary;
    std::vector<bool> m_divHasContent;
    std::vector<bool> m_divHasExplicitBreak;
    std::vector<bool> m_divAbsorbedPendingBoundary;
    bool m_emittedLineContent = false;
    std::optional<EmojiView> m_emojiView;
    bool m_omittedImageBoundary = false;
};

// Tags whose content is dropped.
const std::set<QString>& nonContentTags();

// MARK: Text runs and styles

// Every run of HTML white space (tab, LF, FF, CR, space) becomes one space.
QString collapseHTMLWhitespace(const QString& text);
// Bold, italic and strike from a "style" attribute; never a white-space mode.
StyleContribution styleContribution(const QString& raw);
// The CSS white-space mode of a "style" attribute; `collapse` when the tag
// or the style cannot be read strictly.
std::optional<WhiteSpaceMode> inlineCSSWhitespaceMode(const QString& raw);

// MARK: Lexical scanning of raw tag text (between "<" and ">")

QString tagName(const QString& raw);
// Lenient: the first "name=" anywhere, case-insensitively; entity-decoded.
std::optional<QString> attribute(const QString& name, const QString& raw);
// Strict: nothing when the tag text is malformed or a wanted key repeats.
std::optional<std::map<QString, QString>> proofAttributes(const QString& raw, const std::set<QString>& keys);
QString decodeEntities(const QString& text);
std::optional<QString> decodeEntity(const QString& name);
std::optional<QString> codeLanguage(const QString& raw);
// A decimal integer with an optional sign, within 64 bits.
std::optional<std::int64_t> parseSignedDecimal(QStringView text);

// MARK: Native element scan

// One element of a strictly nested host HTML; offsets are UTF-16 units of
// the scanned text.
struct NativeElement {
    QString name;
    qsizetype start = 0;         // the "<" of the start tag
    qsizetype end = 0;           // just after the end tag's ">"
    qsizetype contentStart = 0;  // just after the start tag's ">"
    qsizetype contentEnd = 0;    // the end tag's "<"
    std::optional<qsizetype> parentStart;

    bool operator==(const NativeElement&) const = default;
};

// Elements in completion order, or nothing when the HTML is not a clean
// tree: over 400000 UTF-8 bytes, a declaration, script/iframe/object,
// mis-nesting, an unclosed element, a 129th open element or a 10001st element.
std::optional<std::vector<NativeElement>> closedNativeElements(const QString& html, bool includingVoidElements);
// The outer HTML of every "p", in the order their end tags come.
std::optional<QStringList> nativeParagraphHTML(const QString& html);

struct RetainedContainerFragment {
    QString html;
    int omittedContainerCount = 0;
    bool operator==(const RetainedContainerFragment&) const = default;
};
// The fragment without the left-to-right div containers that wrap it whole.
std::optional<RetainedContainerFragment> fragmentInsideRetainedNativeContainers(const QString& html);

} // namespace HTMLToDelta

} // namespace vesk
