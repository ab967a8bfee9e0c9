#pragma once

// The text model behind every simulated field: UTF-16 text with a style per
// code unit and a selection, plus the conversions a host makes when it
// copies (RTF, HTML, attributed text) or pastes (RTF, HTML).

#include "Platform/Accessibility.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vesk::platform::sim {

struct TextStyle {
    QString fontFamily = QStringLiteral("Helvetica");
    double fontSize = 13;
    bool bold = false;
    bool italic = false;
    std::optional<AXColor> foreground;
    std::optional<AXColor> background;
    bool misspelled = false;
    bool markedMisspelled = false;
    // The host hands its font over as an object, not as the dictionary.
    bool fontAsObject = false;
    std::optional<AXParagraphStyle> paragraphStyle;
    // An inline object (an image) stands at this unit, named by its field.
    std::optional<std::int64_t> attachment;
    bool operator==(const TextStyle&) const = default;
};

struct StyledRun {
    AXRange range;
    TextStyle style;
};

// Text with one style per UTF-16 unit.
struct RichText {
    QString text;
    std::vector<TextStyle> styles;

    static RichText plain(const QString& text, const TextStyle& style = {});
    std::vector<StyledRun> runs() const;
    bool operator==(const RichText&) const = default;
};

class FieldModel {
public:
    explicit FieldModel(const QString& text = {});

    const QString& text() const { return m_rich.text; }
    std::int64_t length() const { return m_rich.text.size(); }
    AXRange selection() const { return m_selection; }
    const RichText& rich() const { return m_rich; }

    // A range inside the text (the end may be the text's end).
    bool contains(const AXRange& range) const;
    QString substring(const AXRange& range) const;
    RichText richSubstring(const AXRange& range) const;
    AXAttributedString attributed(const AXRange& range) const;

    // Clamps into the text.
    void setSelection(AXRange range);
    void setText(const QString& text);
    // Replaces `range` (clamped) and leaves the caret after the insertion.
    void replace(AXRange range, const RichText& insertion);
    // Plain insertion takes the style of the text before the caret.
    void replace(AXRange range, const QString& insertion);
    TextStyle styleAt(std::int64_t caret) const;

private:
    AXRange clamped(AXRange range) const;

    RichText m_rich;
    AXRange m_selection;
    TextStyle m_typingStyle;
};

// Conversions of the pasteboard's rich flavours.
QByteArray rtfFromRichText(const RichText& rich);
std::optional<RichText> richTextFromRtf(const QByteArray& rtf);
QString htmlFromRichText(const RichText& rich);
QString plainTextFromHtml(const QString& html);
// UTF-16 little-endian with a byte-order mark, as the platform derives it.
QByteArray utf16WithByteOrderMark(const QString& text);
AXDictionary runAttributes(const TextStyle& style);

} // namespace vesk::platform::sim
