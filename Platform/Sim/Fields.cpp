#include "Platform/Sim/Fields.h"

#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/SimPasteboard.h"

#include <QtEndian>

namespace vesk::platform::sim {

namespace {

AXDictionary editInfo(std::int64_t changeType) {
    return {{ax::textStateChangeType, AXValue(changeType)}};
}

// UTF-16 units of the character before (or after) `caret`.
std::int64_t unitsBefore(const QString& text, std::int64_t caret) {
    if (caret >= 2 && text.at(caret - 1).isLowSurrogate() && text.at(caret - 2).isHighSurrogate()) return 2;
    return caret > 0 ? 1 : 0;
}

std::int64_t unitsAfter(const QString& text, std::int64_t caret) {
    if (caret + 1 < text.size() && text.at(caret).isHighSurrogate() && text.at(caret + 1).isLowSurrogate()) return 2;
    return caret < text.size() ? 1 : 0;
}

std::optional<QString> decodeFlavour(const QString& type, const QByteArray& data) {
    if (type == QLatin1String(pasteboardType::utf16ExternalPlainText)) {
        if (data.size() < 2 || data.size() % 2) return std::nullopt;
        const bool bigEndian = data.startsWith("\xFE\xFF");
        const bool bom = bigEndian || data.startsWith("\xFF\xFE");
        QString text;
        for (qsizetype i = bom ? 2 : 0; i + 1 < data.size(); i += 2) {
            const auto* p = reinterpret_cast<const uchar*>(data.constData() + i);
            text.append(QChar(bigEndian ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p)));
        }
        return text;
    }
    if (type == QLatin1String(pasteboardType::html)) return plainTextFromHtml(QString::fromUtf8(data));
    return QString::fromUtf8(data);
}

} // namespace

// MARK: FieldElement

FieldElement::FieldElement(QString role, QString subrole, const QString& text, Exposure exposure)
    : HostElement(std::move(role), std::move(subrole)), m_model(text), m_exposure(exposure) {}

QString FieldElement::text() const {
    auto lock = lockDesktop();
    return m_model.text();
}

AXRange FieldElement::selection() const {
    auto lock = lockDesktop();
    return m_model.selection();
}

RichText FieldElement::richText() const {
    auto lock = lockDesktop();
    return m_model.rich();
}

void FieldElement::setText(const QString& text) {
    auto lock = lockDesktop();
    applyEdit({0, m_model.length()}, text);
}

void FieldElement::setRichText(const RichText& rich) {
    auto lock = lockDesktop();
    applyEdit({0, m_model.length()}, rich);
}

void FieldElement::setSelection(AXRange range) {
    auto lock = lockDesktop();
    applySelection(range);
}

void FieldElement::applyEdit(const AXRange& range, const RichText& insertion) {
    m_model.replace(range, insertion);
    changed();
    notify(ax::valueChanged, editInfo(ax::textStateChangeEdit));
    notify(ax::selectedTextChanged, editInfo(ax::textStateChangeEdit));
}

void FieldElement::applyEdit(const AXRange& range, const QString& insertion) {
    applyEdit(range, RichText::plain(insertion, m_model.styleAt(std::max<std::int64_t>(0, range.location))));
}

void FieldElement::applySelection(const AXRange& range) {
    const auto before = m_model.selection();
    m_model.setSelection(range);
    if (m_model.selection() == before) return;
    changed();
    notify(ax::selectedTextChanged, editInfo(ax::textStateChangeSelectionMove));
}

// MARK: Keys

void FieldElement::insertText(const QString& text) {
    auto lock = lockDesktop();
    applyEdit(m_model.selection(), text);
}

void FieldElement::deleteBackward() {
    auto lock = lockDesktop();
    auto range = m_model.selection();
    if (range.length == 0) {
        const auto n = unitsBefore(m_model.text(), range.location);
        if (n == 0) return;
        range = {range.location - n, n};
    }
    applyEdit(range, QString());
}

void FieldElement::deleteForward() {
    auto lock = lockDesktop();
    auto range = m_model.selection();
    if (range.length == 0) {
        const auto n = unitsAfter(m_model.text(), range.location);
        if (n == 0) return;
        range.length = n;
    }
    applyEdit(range, QString());
}

void FieldElement::pressReturn() {
    insertText(QStringLiteral("\n"));
}

void FieldElement::moveLeft() {
    auto lock = lockDesktop();
    const auto s = m_model.selection();
    applySelection({s.length ? s.location : s.location - unitsBefore(m_model.text(), s.location), 0});
}

void FieldElement::moveRight() {
    auto lock = lockDesktop();
    const auto s = m_model.selection();
    applySelection({s.length ? s.end() : s.location + unitsAfter(m_model.text(), s.location), 0});
}

void FieldElement::selectAll() {
    auto lock = lockDesktop();
    applySelection({0, m_model.length()});
}

void FieldElement::paste(bool matchStyle) {
    auto lock = lockDesktop();
    auto& pasteboard = desktop().pasteboard();
    const QStringList flavours = matchStyle ? QStringList{QString::fromLatin1(pasteboardType::string),
                                                          QString::fromLatin1(pasteboardType::utf16ExternalPlainText)}
                                            : pasteFlavours();
    for (const auto& type : flavours) {
        const auto data = pasteboard.data(type);
        if (!data) continue;
        if (type == QLatin1String(pasteboardType::rtf)) {
            if (auto rich = richTextFromRtf(*data)) {
                applyEdit(m_model.selection(), *rich);
                return;
            }
            continue;
        }
        if (auto text = decodeFlavour(type, *data)) {
            applyEdit(m_model.selection(), *text);
            return;
        }
    }
}

void FieldElement::copy() {
    auto lock = lockDesktop();
    const auto range = m_model.selection();
    if (range.length == 0) return;
    desktop().pasteboard().publish({copyItem(range)});
}

QStringList FieldElement::pasteFlavours() const {
    return {QString::fromLatin1(pasteboardType::string), QString::fromLatin1(pasteboardType::utf16ExternalPlainText)};
}

PasteboardItem FieldElement::copyItem(const AXRange& range) const {
    PasteboardItem item;
    item.setData(pasteboardType::string, m_model.substring(range).toUtf8());
    return item;
}

// MARK: Accessibility

AXResult<AXValue> FieldElement::attribute(const QString& name) const {
    using R = AXResult<AXValue>;
    if (name == ax::value) {
        return m_exposure.value ? R{AXError::success, m_model.text()} : R::failure(AXError::attributeUnsupported);
    }
    if (name == ax::numberOfCharacters || name == ax::selectedTextRange || name == ax::selectedText ||
        name == QLatin1String("AXVisibleCharacterRange")) {
        if (!m_exposure.ranges) return R::failure(AXError::attributeUnsupported);
        if (name == ax::numberOfCharacters) return R{AXError::success, m_model.length()};
        if (name == ax::selectedTextRange) return R{AXError::success, m_model.selection()};
        if (name == ax::selectedText) return R{AXError::success, m_model.substring(m_model.selection())};
        return R{AXError::success, AXRange{0, m_model.length()}};
    }
    if (name == ax::selectedTextMarkerRange) {
        if (!m_exposure.markers) return R::failure(AXError::attributeUnsupported);
        return R{AXError::success, markerRange(m_model.selection())};
    }
    return HostElement::attribute(name);
}

AXResult<AXValue> FieldElement::parameterizedAttribute(const QString& name, const AXValue& parameter) const {
    using R = AXResult<AXValue>;
    const bool rangeRead = name == ax::stringForRange || name == ax::attributedStringForRange || name == ax::rtfForRange;
    if (rangeRead) {
        if (!m_exposure.ranges || (name != ax::stringForRange && !m_exposure.rich)) {
            return R::failure(AXError::parameterizedAttributeUnsupported);
        }
        const auto range = parameter.toRange();
        if (!range || range->location < 0 || range->length < 0) return R::failure(AXError::illegalArgument);
        // A range past the end is how callers find a document's end.
        if (!m_model.contains(*range)) return R::failure(AXError::noValue);
        if (name == ax::stringForRange) return R{AXError::success, m_model.substring(*range)};
        if (name == ax::attributedStringForRange) return R{AXError::success, m_model.attributed(*range)};
        return R{AXError::success, rtfFromRichText(m_model.richSubstring(*range))};
    }
    const bool markerRead = name == ax::textMarkerRangeForUIElement || name == ax::stringForTextMarkerRange ||
                            name == ax::attributedStringForTextMarkerRange ||
                            name == ax::textMarkerRangeForUnorderedTextMarkers || name == ax::indexForTextMarker ||
                            name == ax::textMarkerForIndex;
    if (!markerRead) return HostElement::parameterizedAttribute(name, parameter);
    if (!m_exposure.markers) return R::failure(AXError::parameterizedAttributeUnsupported);

    if (name == ax::textMarkerRangeForUIElement) {
        const auto element = parameter.toElement();
        if (!element || element->token() != token()) return R::failure(AXError::illegalArgument);
        return R{AXError::success, markerRange({0, m_model.length()})};
    }
    if (name == ax::stringForTextMarkerRange || name == ax::attributedStringForTextMarkerRange) {
        const auto* markers = parameter.get<AXTextMarkerRange>();
        const auto range = markers ? rangeOf(*markers) : std::nullopt;
        if (!range) return R::failure(AXError::illegalArgument);
        if (name == ax::stringForTextMarkerRange) return R{AXError::success, m_model.substring(*range)};
        return R{AXError::success, m_model.attributed(*range)};
    }
    if (name == ax::textMarkerRangeForUnorderedTextMarkers) {
        const auto* list = parameter.get<AXArray>();
        if (!list || list->size() != 2) return R::failure(AXError::illegalArgument);
        const auto* a = (*list)[0].get<AXTextMarker>();
        const auto* b = (*list)[1].get<AXTextMarker>();
        const auto ia = a ? indexOf(*a) : std::nullopt;
        const auto ib = b ? indexOf(*b) : std::nullopt;
        if (!ia || !ib) return R::failure(AXError::illegalArgument);
        const auto lo = std::min(*ia, *ib);
        return R{AXError::success, markerRange({lo, std::max(*ia, *ib) - lo})};
    }
    if (name == ax::indexForTextMarker) {
        const auto* m = parameter.get<AXTextMarker>();
        const auto index = m ? indexOf(*m) : std::nullopt;
        return index ? R{AXError::success, *index} : R::failure(AXError::illegalArgument);
    }
    // textMarkerForIndex
    const auto index = parameter.toInteger();
    if (!index) return R::failure(AXError::illegalArgument);
    if (*index < 0 || *index > markerLimit()) return R::failure(AXError::noValue);
    return R{AXError::success, marker(*index)};
}

AXResult<bool> FieldElement::isSettable(const QString& name) const {
    auto yes = [](bool settable) { return AXResult<bool>{AXError::success, settable}; };
    if (name == ax::value && m_exposure.value) return yes(m_exposure.valueSettable);
    if (name == ax::selectedText && m_exposure.ranges) return yes(m_exposure.valueSettable);
    if (name == ax::selectedTextRange && m_exposure.ranges) return yes(m_exposure.rangeSettable);
    if (name == ax::selectedTextMarkerRange && m_exposure.markers) return yes(true);
    if (name == ax::focused) return yes(true);
    return HostElement::isSettable(name);
}

AXError FieldElement::setAttribute(const QString& name, const AXValue& value) {
    const auto settable = isSettable(name);
    if (!settable.ok()) return settable.error;
    if (!settable.value) return AXError::illegalArgument;
    if (name == ax::focused) {
        const auto focus = value.toBool();
        if (!focus) return AXError::illegalArgument;
        if (*focus && host()) host()->setFocusedElement(this);
        return AXError::success;
    }
    const bool ignored = host() && host()->spec().ignoresAccessibilityWrites;
    if (name == ax::value || name == ax::selectedText) {
        const auto text = value.toString();
        if (!text) return AXError::illegalArgument;
        if (ignored) return AXError::success;
        applyEdit(name == ax::value ? AXRange{0, m_model.length()} : m_model.selection(), *text);
        return AXError::success;
    }
    if (name == ax::selectedTextRange) {
        const auto range = value.toRange();
        if (!range || range->location < 0 || range->length < 0) return AXError::illegalArgument;
        if (!ignored) applySelection(*range);
        return AXError::success;
    }
    if (name == ax::selectedTextMarkerRange) {
        const auto* markers = value.get<AXTextMarkerRange>();
        const auto range = markers ? rangeOf(*markers) : std::nullopt;
        if (!range) return AXError::illegalArgument;
        if (!ignored) applySelection(*range);
        return AXError::success;
    }
    return HostElement::setAttribute(name, value);
}

// MARK: Text markers

AXTextMarker FieldElement::marker(std::int64_t index) const {
    QByteArray data(16, '\0');
    qToLittleEndian<quint64>(token(), data.data());
    qToLittleEndian<qint64>(index, data.data() + 8);
    return {data};
}

std::optional<std::int64_t> FieldElement::indexOf(const AXTextMarker& marker) const {
    if (marker.data.size() != 16) return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(marker.data.constData());
    // A marker of an earlier rendering names an element that no longer exists.
    if (qFromLittleEndian<quint64>(p) != token()) return std::nullopt;
    const auto index = qFromLittleEndian<qint64>(p + 8);
    if (index < 0 || index > markerLimit()) return std::nullopt;
    return index;
}

std::optional<AXRange> FieldElement::rangeOf(const AXTextMarkerRange& range) const {
    const auto start = indexOf(range.start);
    const auto end = indexOf(range.end);
    if (!start || !end || *end < *start) return std::nullopt;
    return AXRange{*start, *end - *start};
}

AXTextMarkerRange FieldElement::markerRange(const AXRange& range) const {
    return {marker(range.location), marker(range.end())};
}

// MARK: Archetypes

TextField::TextField(const QString& text)
    : FieldElement(ax::roleTextField, {}, text, Exposure{.rich = true}) {}

TextArea::TextArea(const QString& text) : FieldElement(ax::roleTextArea, {}, text, Exposure{.rich = true}) {}

QStringList TextArea::pasteFlavours() const {
    return {QString::fromLatin1(pasteboardType::rtf), QString::fromLatin1(pasteboardType::html),
            QString::fromLatin1(pasteboardType::string),
            QString::fromLatin1(pasteboardType::utf16ExternalPlainText)};
}

PasteboardItem TextArea::copyItem(const AXRange& range) const {
    PasteboardItem item;
    item.setData(pasteboardType::rtf, rtfFromRichText(model().richSubstring(range)));
    item.setData(pasteboardType::string, model().substring(range).toUtf8());
    return item;
}

SecureField::SecureField(const QString& text)
    : FieldElement(ax::roleTextField, ax::roleSecureTextField, text,
                   Exposure{.value = false, .valueSettable = false, .ranges = false, .rangeSettable = false}) {}

void SecureField::setHoldsSecureInput(bool holds) {
    auto lock = lockDesktop();
    m_holdsSecureInput = holds;
}

bool SecureField::holdsSecureInput() const {
    auto lock = lockDesktop();
    return m_holdsSecureInput;
}

WebArea::WebArea(const QUrl& url) : HostElement(ax::roleWebArea) {
    set(ax::url, url);
}

ContentEditable& WebArea::addContentEditable(const QString& text) {
    return add<ContentEditable>(text);
}

TextField& WebArea::addTextField(const QString& text) {
    return add<TextField>(text);
}

ContentEditable::ContentEditable(const QString& text) : FieldElement(ax::roleGroup, {}, text, Exposure{}) {}

QStringList ContentEditable::pasteFlavours() const {
    return {QString::fromLatin1(pasteboardType::html), QString::fromLatin1(pasteboardType::string)};
}

PasteboardItem ContentEditable::copyItem(const AXRange& range) const {
    PasteboardItem item;
    item.setData(pasteboardType::html, htmlFromRichText(model().richSubstring(range)).toUtf8());
    item.setData(pasteboardType::string, model().substring(range).toUtf8());
    return item;
}

MarkerDocument::MarkerDocument(const QString& text)
    : FieldElement(ax::roleWebArea, {}, text,
                   Exposure{.value = false, .valueSettable = false, .ranges = false, .rangeSettable = false,
                            .markers = true}) {}

QStringList MarkerDocument::pasteFlavours() const {
    return {QString::fromLatin1(pasteboardType::rtf), QString::fromLatin1(pasteboardType::html),
            QString::fromLatin1(pasteboardType::string)};
}

PasteboardItem MarkerDocument::copyItem(const AXRange& range) const {
    PasteboardItem item;
    item.setData(pasteboardType::rtf, rtfFromRichText(model().richSubstring(range)));
    item.setData(pasteboardType::string, model().substring(range).toUtf8());
    return item;
}

MarkerDocument& MarkerDocument::addMailCompose(HostApp& host, const QString& body) {
    auto& window = host.addWindow(QStringLiteral("New Message"), QRectF(200, 120, 720, 640));
    window.add<TextField>().setIdentifier(QStringLiteral("Mail.toField")).setDescription(QStringLiteral("To:"));
    window.add<TextField>().setIdentifier(QStringLiteral("Mail.subjectField")).setDescription(QStringLiteral("Subject:"));
    auto& scroll = window.add<HostElement>(QString::fromLatin1(ax::roleScrollArea));
    auto& document = scroll.add<MarkerDocument>(body);
    document.setDescription(QStringLiteral("message body"));
    return document;
}

} // namespace vesk::platform::sim
