#pragma once

// Field archetypes: each is a small class over one FieldModel that decides
// what the field exposes to accessibility, which pasteboard flavours it
// pastes and copies, and how it takes editing keys. Every edit posts
// AXValueChanged (AXTextStateChangeType 1) and AXSelectedTextChanged.

#include "Platform/Pasteboard.h"
#include "Platform/Sim/FieldModel.h"
#include "Platform/Sim/HostElement.h"

#include <QUrl>

namespace vesk::platform::sim {

class FieldElement : public HostElement {
public:
    // What the field shows to accessibility.
    struct Exposure {
        bool value = true;         // AXValue readable
        bool valueSettable = true; // AXValue and AXSelectedText writable
        bool ranges = true;        // selection, character count and range reads
        bool rangeSettable = true;
        bool rich = false;         // attributed and RTF range reads
        bool markers = false;      // text-marker attributes
    };

    FieldElement(QString role, QString subrole, const QString& text, Exposure exposure);

    // MARK: For tests (take the desktop lock)

    QString text() const;
    AXRange selection() const;
    RichText richText() const;
    // Changes the field as the user would; posts the notifications.
    void setText(const QString& text);
    void setRichText(const RichText& rich);
    void setSelection(AXRange range);

    // MARK: What a host does on keys (called on the desktop thread)

    virtual void insertText(const QString& text);
    virtual void deleteBackward();
    virtual void deleteForward();
    virtual void pressReturn();
    // Shift-Return: a line break even where Return means something else.
    virtual void insertLineBreak() { pressReturn(); }
    virtual void moveLeft();
    virtual void moveRight();
    virtual void selectAll();
    // Inserts the preferred readable flavour of the pasteboard at the
    // selection; `matchStyle` pastes its plain text.
    virtual void paste(bool matchStyle);
    // Writes the selection's flavours; nothing when the selection is empty.
    virtual void copy();

    // Pasteboard types this field pastes, most preferred first.
    virtual QStringList pasteFlavours() const;
    // The item a copy of `range` writes.
    virtual PasteboardItem copyItem(const AXRange& range) const;

    // MARK: Accessibility protocol

    AXResult<AXValue> attribute(const QString& name) const override;
    AXResult<AXValue> parameterizedAttribute(const QString& name, const AXValue& parameter) const override;
    AXResult<bool> isSettable(const QString& name) const override;
    AXError setAttribute(const QString& name, const AXValue& value) override;

protected:
    // The one way text changes: replace, move the caret, notify.
    void applyEdit(const AXRange& range, const RichText& insertion);
    void applyEdit(const AXRange& range, const QString& insertion);
    void applySelection(const AXRange& range);
    // After every edit and selection move, for archetypes that show state
    // elsewhere (a status label, say).
    virtual void changed() {}
    const FieldModel& model() const { return m_model; }
    const Exposure& exposure() const { return m_exposure; }

    // Text markers: opaque positions that name this element and an index.
    AXTextMarker marker(std::int64_t index) const;
    std::optional<std::int64_t> indexOf(const AXTextMarker& marker) const;
    std::optional<AXRange> rangeOf(const AXTextMarkerRange& range) const;
    AXTextMarkerRange markerRange(const AXRange& range) const;
    // The last index a marker may name: the end of what the field shows.
    virtual std::int64_t markerLimit() const { return m_model.length(); }

private:
    FieldModel m_model;
    Exposure m_exposure;
};

// A native single-line field: pastes and copies plain text.
class TextField : public FieldElement {
public:
    explicit TextField(const QString& text = {});
    // A single-line field ends editing on Return; it inserts nothing.
    void pressReturn() override {}
};

// A native multi-line rich text view: pastes RTF first, then HTML (as its
// text), then plain text; copies RTF and text.
class TextArea : public FieldElement {
public:
    explicit TextArea(const QString& text = {});
    QStringList pasteFlavours() const override;
    PasteboardItem copyItem(const AXRange& range) const override;
};

// A password field: its text is never readable, it copies nothing, and
// while focused in the frontmost application it holds secure input.
class SecureField : public FieldElement {
public:
    explicit SecureField(const QString& text = {});
    void setHoldsSecureInput(bool holds);
    bool holdsSecureInput() const;
    void copy() override {}
    void pressReturn() override {}

private:
    bool m_holdsSecureInput = true;
};

// A browser's web document: its URL is what fields inside it are known by.
class WebArea : public HostElement {
public:
    explicit WebArea(const QUrl& url);
    class ContentEditable& addContentEditable(const QString& text = {});
    TextField& addTextField(const QString& text = {});
};

// A contenteditable region: it has no text role, yet its value is readable
// and settable; it pastes and copies HTML.
class ContentEditable : public FieldElement {
public:
    explicit ContentEditable(const QString& text = {});
    QStringList pasteFlavours() const override;
    PasteboardItem copyItem(const AXRange& range) const override;
};

// A document read and selected only through text markers (a mail
// composer's body): no AXValue, no AXSelectedTextRange.
class MarkerDocument : public FieldElement {
public:
    explicit MarkerDocument(const QString& text = {});
    QStringList pasteFlavours() const override;
    PasteboardItem copyItem(const AXRange& range) const override;
    // A compose window with To, Subject and this body, in a new window.
    static MarkerDocument& addMailCompose(class HostApp& host, const QString& body = {});
};

} // namespace vesk::platform::sim
