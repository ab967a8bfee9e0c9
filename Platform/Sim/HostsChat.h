#pragma once

// Chat composers. In all of them Return sends the message and clears the
// composer (Shift-Return breaks the line), and each renders, pastes and
// copies in its own way:
// - SlackComposer: list rows begin with private-use markers, inline emoji
//   are images, copies carry "slack/texty" inside Chromium custom data;
// - DiscordComposer: holds Markdown source but shows a rendering of it,
//   copies with CRLF and one trailing LF, and turns long pastes into files;
// - ProseMirrorComposer: reads the slice marker of pasted HTML, turns large
//   plain pastes into attachments, pastes plain text on Command-Shift-V.

#include "Platform/Sim/FieldsRich.h"

namespace vesk::platform::sim {

class ChatComposer : public InlineObjectField {
public:
    using InlineObjectField::InlineObjectField;

    // What was sent, oldest first, as the host's message text.
    std::vector<QString> sentMessages() const;
    // Pastes the host turned into attachments (files) instead of text.
    std::vector<QString> attachments() const;

    void pressReturn() override;
    void insertLineBreak() override;

protected:
    // The message that Return sends.
    virtual QString messageText() const;
    void addAttachment(const QString& text);

private:
    std::vector<QString> m_sent;
    std::vector<QString> m_attachments;
};

// MARK: Slack

namespace slack {
inline constexpr char16_t bulletMarkers[] = {0xE506, 0xE507, 0xE509}; // by list depth
inline constexpr const char* textyType = "slack/texty";
inline constexpr const char* emojiImageUrl =
    "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
} // namespace slack

// Slack's message composer. Its text is the accessibility rendering: a
// bullet row begins with its depth's marker, an emoji is U+FFFC with an
// AXImage child (description "<alias> emoji") and the text runs between are
// AXStaticText leaves read through the composer's text markers. The selected
// text drops the line breaks between consecutive list rows and the reported
// range has that text's length; selecting all of a field that opens with a
// list starts after the first marker.
class SlackComposer : public ChatComposer {
public:
    explicit SlackComposer(const QString& content = {});

    // Lines "- item" (two spaces of indent per depth) become bullet rows and
    // ":alias:" an emoji.
    void setContent(const QString& content);
    void insertEmoji(const QString& alias);

    void selectAll() override;
    void paste(bool matchStyle) override;
    QStringList pasteFlavours() const override;
    PasteboardItem copyItem(const AXRange& range) const override;
    AXResult<AXValue> attribute(const QString& name) const override;

protected:
    QString messageText() const override;

private:
    RichText render(const QString& content);
    // Rows without markers, emoji as ":alias:".
    QString semanticText(const AXRange& range) const;
    QString texty(const AXRange& range) const;
    QString flattenedSelection() const;
};

// MARK: Discord

// Discord's message composer. The field holds Markdown source; AXValue and
// the range reads show a rendering: quote markers hidden, an empty line as
// U+FEFF, a shortcode as the block "\n\n:name:\n" U+FEFF "\n", an empty
// composer as U+FEFF "\n". Ranges are reported and set in the rendering.
class DiscordComposer : public ChatComposer {
public:
    static constexpr std::int64_t messageLimit = 2000;

    explicit DiscordComposer(const QString& source = {});

    // The rendering AXValue shows.
    QString renderedText() const;

    void paste(bool matchStyle) override;
    PasteboardItem copyItem(const AXRange& range) const override;
    AXResult<AXValue> attribute(const QString& name) const override;
    AXResult<AXValue> parameterizedAttribute(const QString& name, const AXValue& parameter) const override;
    AXError setAttribute(const QString& name, const AXValue& value) override;

private:
    struct Rendering {
        QString text;
        std::vector<std::int64_t> position; // of each source boundary in `text`
    };
    Rendering rendering() const;
};

// MARK: ProseMirror

// A ProseMirror message composer (Claude's, Cursor's chat). Command-V takes
// HTML first: a slice open at both ends ("data-pm-slice" with non-zero
// depths) merges into the paragraph at the caret, any other HTML arrives as
// paragraphs of its own. A plain flavour of 4096 UTF-8 bytes or more becomes
// an attachment. Command-Shift-V pastes the plain text as it is.
//
// Its document is read through text markers too (the marker text is what
// AXValue shows) and its children are the blocks: one AXGroup per paragraph
// holding an AXStaticText, and for consecutive lines that begin with a list
// marker ("• ", "◦ ", "▪ ", "■ " or up to six digits and ". ") one AXList of
// AXGroup items, each holding an AXListMarker and an AXStaticText. A block
// answers "AXTextMarkerRangeForUIElement" of the composer with its own
// stretch. Blocks are made anew when the shown document changes.
class ProseMirrorComposer : public ChatComposer {
public:
    static constexpr qsizetype attachmentThreshold = 4096;

    explicit ProseMirrorComposer(const QString& text = {});

    // What an empty composer shows as its value: its placeholder document
    // (Claude's or Cursor's by the host's bundle, else none).
    QString placeholderDocument() const;

    void paste(bool matchStyle) override;
    PasteboardItem copyItem(const AXRange& range) const override;
    AXResult<AXValue> attribute(const QString& name) const override;
    AXResult<AXValue> parameterizedAttribute(const QString& name, const AXValue& parameter) const override;

protected:
    void changed() override;
    void attach(HostApp* host) override;
    std::int64_t markerLimit() const override;

private:
    // The text, or the placeholder document while the composer is empty.
    QString shownDocument() const;
    void rebuildBlocks();

    std::optional<QString> m_renderedBlocks;
};

} // namespace vesk::platform::sim
