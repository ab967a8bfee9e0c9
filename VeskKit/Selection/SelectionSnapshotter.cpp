#include "VeskKit/Selection/SelectionSnapshotter.h"

#include <QStringList>

namespace vesk {

namespace {

namespace ax = platform::ax;

std::optional<QString> stringAttribute(platform::Accessibility& accessibility, const platform::AXElement& element,
                                       const char* attribute) {
    const auto result = accessibility.copyAttributeValue(element, QString::fromLatin1(attribute));
    if (!result.ok()) return std::nullopt;
    return result.value.toString();
}

bool isTextRole(const QString& role) {
    static const QStringList roles{QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                   QStringLiteral("AXComboBox"), QStringLiteral("AXSearchField")};
    return roles.contains(role);
}

} // namespace

std::optional<EOSFocusedEditableSnapshotCapture> SelectionSnapshotter::captureFocusedEditableSnapshotResult(
    platform::Accessibility& accessibility, platform::Workspace& workspace, const CaptureOptions& options) {
    const auto focused =
        accessibility.copyAttributeValue(accessibility.systemWideElement(), QString::fromLatin1(ax::focusedUIElement));
    if (!focused.ok()) return std::nullopt;
    const auto element = focused.value.toElement();
    if (!element || element->isNull()) return std::nullopt;

    const auto role = stringAttribute(accessibility, *element, ax::role);
    if (!role) return std::nullopt;
    // A secure field's value is never read, not even its settability.
    if (isSecure(*role, stringAttribute(accessibility, *element, ax::subrole))) return std::nullopt;
    if (!isTextRole(*role)) {
        const auto settable = accessibility.isAttributeSettable(*element, QString::fromLatin1(ax::value));
        if (!options.includeSettableValueFields || !settable.ok() || !settable.value) return std::nullopt;
    }

    const auto pid = accessibility.pid(*element);
    if (!pid.ok()) return std::nullopt;
    const auto application = workspace.application(pid.value);
    const QString bundleID = application && application->bundleIdentifier ? *application->bundleIdentifier : QString();
    if (options.excludingBundleID && bundleID == *options.excludingBundleID) return std::nullopt;

    PrePasteSnapshot snapshot;
    snapshot.fieldSignature.appBundleID = bundleID;
    snapshot.fieldSignature.appName = application ? application->localizedName : QString();
    snapshot.fieldSignature.pid = pid.value;
    snapshot.fieldSignature.role = *role;
    snapshot.fieldSignature.subrole = stringAttribute(accessibility, *element, ax::subrole);
    snapshot.fieldSignature.title = stringAttribute(accessibility, *element, ax::title);
    snapshot.fieldSignature.descriptionText = stringAttribute(accessibility, *element, ax::description);
    snapshot.fieldSignature.identifier = stringAttribute(accessibility, *element, ax::identifier);
    snapshot.elementIdentity = element->hash();
    const auto window = accessibility.copyAttributeValue(*element, QString::fromLatin1(ax::window));
    if (window.ok()) {
        if (const auto windowElement = window.value.toElement(); windowElement && !windowElement->isNull()) {
            snapshot.windowIdentity = windowElement->hash();
        }
    }
    snapshot.fullValueBefore = stringAttribute(accessibility, *element, ax::value);
    const auto range = accessibility.copyAttributeValue(*element, QString::fromLatin1(ax::selectedTextRange));
    if (range.ok()) {
        if (const auto axRange = range.value.toRange()) {
            const TextRange textRange{axRange->location, axRange->length};
            if (textRange.length > 0) {
                snapshot.selectedRangeBefore = textRange;
                snapshot.selectedTextBefore = stringAttribute(accessibility, *element, ax::selectedText);
            } else {
                snapshot.caretRangeBefore = textRange;
            }
        }
    }
    if (snapshot.selectedRangeBefore) {
        const auto witness = selectionReleaseWitness(accessibility, *element, snapshot.fullValueBefore,
                                                     *snapshot.selectedRangeBefore);
        NativeEditableFieldReference reference;
        reference.element = *element;
        if (window.ok()) {
            if (const auto windowElement = window.value.toElement()) reference.window = *windowElement;
        }
        reference.appBundleID = bundleID;
        reference.appPID = pid.value;
        reference.elementPID = pid.value;
        reference.selectionReleaseWitness = witness;
        snapshot.nativeFieldReference = std::move(reference);
    }
    return EOSFocusedEditableSnapshotCapture{std::move(snapshot), options.traceID};
}

std::optional<NativeSelectionReleaseWitness> SelectionSnapshotter::selectionReleaseWitness(
    Accessibility& accessibility, const AXElement& element, const std::optional<QString>& value, TextRange range) {
    using Source = NativeSelectionReleaseWitness::CoordinateSource;
    std::optional<QString> selectedMarkerText;
    std::optional<QString> numericDocument;
    Source source = Source::numericAX;
    if (const auto marker = selectedTextFromMarkerRange(accessibility, element)) {
        // Marker coordinates count a native document that may differ from
        // the value; until it can be projected onto the value it proves no
        // relocation, so the witness keeps no document.
        selectedMarkerText = marker->text;
        source = Source::nativeMarker;
    } else {
        if (value) {
            const auto attributed = attributedStringForRange(accessibility, element, TextRange{0, value->size()});
            if (attributed) numericDocument = attributed->string;
        }
        selectedMarkerText = stringAttribute(accessibility, element, ax::selectedText);
        if (!selectedMarkerText) selectedMarkerText = stringForRangeResult(accessibility, element, range).text;
    }
    // An immediate re-read proves the field held still while it was read.
    std::optional<TextRange> reobservedRange;
    const auto rangeAgain = accessibility.copyAttributeValue(element, QString::fromLatin1(ax::selectedTextRange));
    if (rangeAgain.ok()) {
        if (const auto axRange = rangeAgain.value.toRange()) reobservedRange = TextRange{axRange->location, axRange->length};
    }
    const auto valueAgain = stringAttribute(accessibility, element, ax::value);
    if (valueAgain != value) return std::nullopt;
    return NativeSelectionReleaseWitness::make(value, range, selectedMarkerText, valueAgain, reobservedRange, source,
                                               numericDocument, std::nullopt);
}

} // namespace vesk
