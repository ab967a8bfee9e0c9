#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vesk::platform {

// The inline attributes a rich-text reader reports for one run of text.
struct TextAttributes {
    // Font traits as the font reports them.
    bool bold = false;
    bool italic = false;
    // The strikethrough style when the attribute is present (0 means a style
    // of none, which is still an attribute).
    std::optional<int> strikethroughStyle;
    // The link's textual form (a URL's absolute string).
    std::optional<QString> link;
    // The run is an inline object (one U+FFFC per object).
    bool attachment = false;

    bool operator==(const TextAttributes&) const = default;
};

struct AttributedRun {
    QString text;
    TextAttributes attributes;

    bool operator==(const AttributedRun&) const = default;
};

// Text with attribute runs, as the platform's rich-text readers produce it
// from HTML and RTF. Adjacent runs always differ in their attributes; line
// and paragraph breaks are "\n" inside the runs.
class AttributedText {
public:
    AttributedText() = default;

    const std::vector<AttributedRun>& runs() const { return m_runs; }
    QString string() const;
    bool isEmpty() const { return m_runs.empty(); }

    // Appends `text`, joining the last run when the attributes are equal.
    void append(const QString& text, const TextAttributes& attributes);

    // Read with Qt's rich-text engine. Nothing for an empty input.
    static std::optional<AttributedText> fromHTML(const QString& html);
    // Our own small reader: bold, italic, strikethrough, hyperlink fields,
    // pictures as attachments, Unicode and code-page escapes. Nothing when the
    // data is not RTF or nests groups deeper than `maxRTFGroupDepth`.
    static std::optional<AttributedText> fromRTF(const QByteArray& rtf);

    static constexpr int maxRTFGroupDepth = 256;

    bool operator==(const AttributedText&) const = default;

private:
    std::vector<AttributedRun> m_runs;
};

} // namespace vesk::platform
