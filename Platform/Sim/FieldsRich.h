#pragma once

// Field archetypes whose accessibility rendering is not simply their text:
// a value that drops interior spaces, inline objects standing as U+FFFC,
// and a canvas that shows nothing at all. Also the name of the Chromium web
// custom data flavour that Chromium-based hosts put on the pasteboard.

#include "Platform/ChromiumWebCustomData.h"
#include "Platform/Sim/Fields.h"

#include <QSizeF>

#include <map>
#include <optional>

namespace vesk::platform::sim {

// MARK: Chromium web custom data

inline constexpr const char* chromiumWebCustomDataType = ChromiumWebCustomData::pasteboardType;

// MARK: Compact value

// A field whose AXValue (and character count, selection and selected text)
// leave out the spaces between words, while range reads show the whole
// text: a range read past the compact length still succeeds, and only one
// past the whole text answers no value.
class CompactValueField : public FieldElement {
public:
    explicit CompactValueField(const QString& text = {});

    // The text as AXValue shows it.
    QString compactText() const;

    AXResult<AXValue> attribute(const QString& name) const override;
    AXError setAttribute(const QString& name, const AXValue& value) override;

private:
    // Whether the unit at `index` of the whole text is a dropped space.
    std::vector<bool> droppedSpaces() const;
    std::int64_t toCompact(std::int64_t index) const;
    std::int64_t fromCompact(std::int64_t index) const;
};

// MARK: Inline objects

struct InlineImage {
    QString title;
    QString description;
    QString value;
    QUrl url;
    QSizeF size{18, 18};
};

// An image standing inline in a field's text.
class InlineImageElement : public HostElement {
public:
    InlineImageElement(std::int64_t id, const InlineImage& image);
    std::int64_t id() const { return m_id; }

private:
    std::int64_t m_id;
};

// A run of a field's text shown by its own static-text element; it is read
// through the field's text markers.
class TextLeaf : public HostElement {
public:
    TextLeaf(const QString& text, AXRange span);
    AXRange span() const { return m_span; }

private:
    AXRange m_span;
};

// A field whose text holds inline images, each one U+FFFC: in attributed
// reads that unit's run carries "AXAttachment" with the image's element,
// and the images are the field's children. With `textLeaves` the text
// between them is shown by AXStaticText children as well, in text order.
// The children are made anew on every edit (a re-render), not on moves of
// the selection.
class InlineObjectField : public FieldElement {
public:
    InlineObjectField(QString role, QString subrole, const QString& text, Exposure exposure,
                      bool textLeaves = false);

    // Inserts an image at the selection, as the user would.
    void insertImage(const InlineImage& image);
    // The images in text order.
    std::vector<InlineImageElement*> images() const;

    AXResult<AXValue> parameterizedAttribute(const QString& name, const AXValue& parameter) const override;

protected:
    void changed() override;
    void attach(HostApp* host) override;
    // One U+FFFC standing for a new image.
    RichText imageRun(const InlineImage& image);
    const InlineImage* imageData(std::int64_t id) const;
    AXAttributedString attributedWithObjects(const AXRange& range) const;
    void rebuildChildren();

private:
    bool m_textLeaves;
    std::optional<RichText> m_rendered; // what the children show
    std::int64_t m_nextImage = 1;
    std::map<std::int64_t, InlineImage> m_images;
};

// A web composer with inline emoji images (a mail composer in a browser):
// pastes and copies HTML and text.
class InlineImageComposer : public InlineObjectField {
public:
    explicit InlineImageComposer(const QString& text = {});
    QStringList pasteFlavours() const override;
    PasteboardItem copyItem(const AXRange& range) const override;
};

// MARK: Canvas

// An editor drawn on a canvas: it takes keys, pastes and copies, but its
// text cannot be read back through accessibility at all.
class CanvasEditor : public FieldElement {
public:
    explicit CanvasEditor(const QString& text = {});
    QStringList pasteFlavours() const override;
    PasteboardItem copyItem(const AXRange& range) const override;
};

} // namespace vesk::platform::sim
