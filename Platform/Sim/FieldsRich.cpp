#include "Platform/Sim/FieldsRich.h"

#include "Platform/Sim/Desktop.h"

namespace vesk::platform::sim {

namespace {

constexpr char16_t objectReplacement = 0xFFFC;

} // namespace

// MARK: CompactValueField

CompactValueField::CompactValueField(const QString& text)
    : FieldElement(ax::roleTextArea, {}, text, Exposure{}) {}

std::vector<bool> CompactValueField::droppedSpaces() const {
    const auto& text = model().text();
    std::vector<bool> dropped(std::size_t(text.size()), false);
    // Only spaces with something other than a space on both sides somewhere.
    qsizetype first = 0;
    while (first < text.size() && text.at(first) == QLatin1Char(' ')) ++first;
    qsizetype last = text.size() - 1;
    while (last >= 0 && text.at(last) == QLatin1Char(' ')) --last;
    for (qsizetype i = first + 1; i < last; ++i) dropped[std::size_t(i)] = text.at(i) == QLatin1Char(' ');
    return dropped;
}

std::int64_t CompactValueField::toCompact(std::int64_t index) const {
    const auto dropped = droppedSpaces();
    std::int64_t result = 0;
    for (std::int64_t i = 0; i < index && i < std::int64_t(dropped.size()); ++i) result += dropped[std::size_t(i)] ? 0 : 1;
    return result;
}

std::int64_t CompactValueField::fromCompact(std::int64_t index) const {
    const auto dropped = droppedSpaces();
    std::int64_t kept = 0;
    for (std::size_t i = 0; i < dropped.size(); ++i) {
        if (dropped[i]) continue;
        if (kept == index) return std::int64_t(i);
        ++kept;
    }
    return std::int64_t(dropped.size());
}

QString CompactValueField::compactText() const {
    auto lock = lockDesktop();
    const auto dropped = droppedSpaces();
    QString result;
    for (std::size_t i = 0; i < dropped.size(); ++i) {
        if (!dropped[i]) result.append(model().text().at(qsizetype(i)));
    }
    return result;
}

AXResult<AXValue> CompactValueField::attribute(const QString& name) const {
    using R = AXResult<AXValue>;
    if (name == ax::value) return R{AXError::success, compactText()};
    if (name == ax::numberOfCharacters) return R{AXError::success, std::int64_t(compactText().size())};
    const auto selection = model().selection();
    const AXRange compact{toCompact(selection.location), toCompact(selection.end()) - toCompact(selection.location)};
    if (name == ax::selectedTextRange) return R{AXError::success, compact};
    if (name == ax::selectedText) return R{AXError::success, compactText().mid(compact.location, compact.length)};
    return FieldElement::attribute(name);
}

AXError CompactValueField::setAttribute(const QString& name, const AXValue& value) {
    if (name == ax::selectedTextRange) {
        // The host takes the range in the coordinates it reports.
        const auto range = value.toRange();
        if (!range || range->location < 0 || range->length < 0) return AXError::illegalArgument;
        const auto start = fromCompact(range->location);
        applySelection({start, fromCompact(range->end()) - start});
        return AXError::success;
    }
    return FieldElement::setAttribute(name, value);
}

// MARK: Inline objects

InlineImageElement::InlineImageElement(std::int64_t id, const InlineImage& image)
    : HostElement(ax::roleImage), m_id(id) {
    set(ax::title, image.title);
    set(ax::description, image.description);
    set(ax::value, image.value);
    set(ax::url, image.url);
    set(ax::size, AXSize{image.size.width(), image.size.height()});
}

TextLeaf::TextLeaf(const QString& text, AXRange span) : HostElement(ax::roleStaticText), m_span(span) {
    set(ax::value, text);
}

InlineObjectField::InlineObjectField(QString role, QString subrole, const QString& text, Exposure exposure,
                                     bool textLeaves)
    : FieldElement(std::move(role), std::move(subrole), text, exposure), m_textLeaves(textLeaves) {}

RichText InlineObjectField::imageRun(const InlineImage& image) {
    const auto id = m_nextImage++;
    m_images[id] = image;
    auto style = model().styleAt(model().selection().location);
    style.attachment = id;
    return RichText::plain(QString(QChar(objectReplacement)), style);
}

void InlineObjectField::insertImage(const InlineImage& image) {
    auto lock = lockDesktop();
    applyEdit(model().selection(), imageRun(image));
}

const InlineImage* InlineObjectField::imageData(std::int64_t id) const {
    const auto it = m_images.find(id);
    return it == m_images.end() ? nullptr : &it->second;
}

std::vector<InlineImageElement*> InlineObjectField::images() const {
    auto lock = lockDesktop();
    std::vector<InlineImageElement*> result;
    for (const auto& child : children()) {
        if (auto* image = dynamic_cast<InlineImageElement*>(child.get())) result.push_back(image);
    }
    return result;
}

void InlineObjectField::attach(HostApp* host) {
    FieldElement::attach(host);
    rebuildChildren();
}

void InlineObjectField::changed() {
    rebuildChildren();
}

void InlineObjectField::rebuildChildren() {
    const auto& rich = model().rich();
    if (!host() || m_rendered == rich) return;
    m_rendered = rich;
    while (!children().empty()) remove(*children().back());
    std::map<std::int64_t, InlineImage> live;
    qsizetype start = -1;
    auto closeLeaf = [&](qsizetype end) {
        if (m_textLeaves && start >= 0 && end > start) add<TextLeaf>(rich.text.mid(start, end - start), AXRange{start, end - start});
        start = -1;
    };
    for (qsizetype i = 0; i < rich.text.size(); ++i) {
        const auto& attachment = rich.styles[std::size_t(i)].attachment;
        if (attachment && rich.text.at(i) == QChar(objectReplacement)) {
            closeLeaf(i);
            if (const auto* image = imageData(*attachment)) {
                add<InlineImageElement>(*attachment, *image);
                live[*attachment] = *image;
            }
        } else if (rich.text.at(i) == QLatin1Char('\n')) {
            closeLeaf(i);
        } else if (start < 0) {
            start = i;
        }
    }
    closeLeaf(rich.text.size());
    m_images = std::move(live);
}

AXAttributedString InlineObjectField::attributedWithObjects(const AXRange& range) const {
    const auto rich = model().richSubstring(range);
    AXAttributedString result;
    result.string = rich.text;
    for (const auto& run : rich.runs()) {
        auto attributes = runAttributes(run.style);
        if (run.style.attachment) {
            for (const auto& child : children()) {
                auto* image = dynamic_cast<InlineImageElement*>(child.get());
                if (image && image->id() == *run.style.attachment) attributes.push_back({ax::attachment, handleValue(image)});
            }
        }
        result.runs.push_back({run.range, std::move(attributes)});
    }
    return result;
}

AXResult<AXValue> InlineObjectField::parameterizedAttribute(const QString& name, const AXValue& parameter) const {
    using R = AXResult<AXValue>;
    if (name == ax::textMarkerRangeForUIElement && exposure().markers) {
        // A leaf's own stretch of the field's marker space.
        const auto element = parameter.toElement();
        for (const auto& child : children()) {
            auto* leaf = dynamic_cast<TextLeaf*>(child.get());
            if (leaf && element && leaf->token() == element->token()) return R{AXError::success, markerRange(leaf->span())};
        }
    }
    auto result = FieldElement::parameterizedAttribute(name, parameter);
    if (!result.ok()) return result;
    if (name == ax::attributedStringForRange) {
        return R{AXError::success, attributedWithObjects(*parameter.toRange())};
    }
    if (name == ax::attributedStringForTextMarkerRange) {
        return R{AXError::success, attributedWithObjects(*rangeOf(*parameter.get<AXTextMarkerRange>()))};
    }
    return result;
}

InlineImageComposer::InlineImageComposer(const QString& text)
    : InlineObjectField(ax::roleGroup, {}, text, Exposure{.rich = true, .markers = true}) {}

QStringList InlineImageComposer::pasteFlavours() const {
    return {QString::fromLatin1(pasteboardType::html), QString::fromLatin1(pasteboardType::string)};
}

PasteboardItem InlineImageComposer::copyItem(const AXRange& range) const {
    PasteboardItem item;
    item.setData(pasteboardType::html, htmlFromRichText(model().richSubstring(range)).toUtf8());
    item.setData(pasteboardType::string, model().substring(range).toUtf8());
    return item;
}

// MARK: CanvasEditor

CanvasEditor::CanvasEditor(const QString& text)
    : FieldElement(ax::roleGroup, {}, text,
                   Exposure{.value = false, .valueSettable = false, .ranges = false, .rangeSettable = false}) {
    set(ax::roleDescription, QStringLiteral("canvas"));
}

QStringList CanvasEditor::pasteFlavours() const {
    return {QString::fromLatin1(pasteboardType::html), QString::fromLatin1(pasteboardType::string)};
}

PasteboardItem CanvasEditor::copyItem(const AXRange& range) const {
    PasteboardItem item;
    item.setData(pasteboardType::html, htmlFromRichText(model().richSubstring(range)).toUtf8());
    item.setData(pasteboardType::string, model().substring(range).toUtf8());
    return item;
}

} // namespace vesk::platform::sim
