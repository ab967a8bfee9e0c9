#include "VeskKit/Selection/SelectionSnapshotter.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/CursorChatDetector.h"
#include "VeskKit/ScreenContext/FocusedFieldRoleGates.h"
#include "VeskKit/Selection/NativeRangeDocumentReader.h"

#include <deque>
#include <set>

namespace vesk {

namespace {

namespace ax = platform::ax;
using platform::AXValue;

QString name(const char* attribute) { return QString::fromLatin1(attribute); }

const QString kMailBundleID = QStringLiteral("com.apple.mail");
const QString kClaudeBundleID = QStringLiteral("com.anthropic.claudefordesktop");
const QString kClaudePlaceholderDocument = QStringLiteral("Describe a task or ask a question\n");
const QString kCursorPlaceholderDocument = QStringLiteral("Plan, Build, / for skills, @ for context\n");
constexpr int kComposerWalkElements = 160;
constexpr int kComposerWalkExpandedDepth = 5;
constexpr int kComposerWalkChildren = 40;
constexpr qsizetype kSelectionReleaseDocumentUnits = 40000;

struct ElementApplication {
    std::int32_t pid = 0;
    QString bundleID;
    QString localizedName;
};

std::optional<ElementApplication> applicationOf(platform::Accessibility& axs, platform::Workspace& workspace,
                                                const platform::AXElement& element) {
    const auto pid = axs.pid(element);
    if (!pid.ok()) return std::nullopt;
    const auto application = workspace.application(pid.value);
    if (!application || !application->bundleIdentifier) return std::nullopt;
    return ElementApplication{pid.value, *application->bundleIdentifier, application->localizedName};
}

HostFieldSignature readSignature(platform::Accessibility& axs, const platform::AXElement& element,
                                 const QString& bundleID, const QString& appName, std::int32_t pid,
                                 bool placeholderAsDescription) {
    using S = SelectionSnapshotter;
    HostFieldSignature signature;
    signature.appBundleID = bundleID;
    signature.appName = appName;
    signature.pid = pid;
    signature.role = S::string(axs, element, name(ax::role)).value_or(QString());
    signature.subrole = S::string(axs, element, name(ax::subrole));
    signature.title = S::string(axs, element, name(ax::title));
    signature.descriptionText = S::string(axs, element, name(ax::description));
    if (!signature.descriptionText && placeholderAsDescription) {
        signature.descriptionText = S::string(axs, element, name(ax::placeholderValue));
    }
    signature.identifier = S::string(axs, element, name(ax::identifier));
    return signature;
}

std::optional<platform::AXElement> windowOf(platform::Accessibility& axs, const platform::AXElement& element) {
    if (auto top = SelectionSnapshotter::copyElement(axs, element, name(ax::topLevelUIElement))) return top;
    return SelectionSnapshotter::copyElement(axs, element, name(ax::window));
}

std::optional<QString> markerDocument(platform::Accessibility& axs, const platform::AXElement& element) {
    const auto range = axs.copyParameterizedAttributeValue(element, name(ax::textMarkerRangeForUIElement),
                                                           AXValue(element));
    if (!range.ok() || !range.value.get<platform::AXTextMarkerRange>()) return std::nullopt;
    const auto text = axs.copyParameterizedAttributeValue(element, name(ax::stringForTextMarkerRange), range.value);
    if (!text.ok()) return std::nullopt;
    if (const auto* string = text.value.get<QString>()) return *string;
    return std::nullopt;
}

std::optional<std::int64_t> indexForMarker(platform::Accessibility& axs, const platform::AXElement& element,
                                           const platform::AXTextMarker& marker) {
    const auto result = axs.copyParameterizedAttributeValue(element, name(ax::indexForTextMarker), AXValue(marker));
    if (!result.ok() || !result.value.isNumber()) return std::nullopt;
    return result.value.toInteger();
}

NativeRangeDocumentReader::Read rangeRead(platform::Accessibility& axs, const platform::AXElement& element,
                                          const TextRange& range) {
    const auto result = SelectionSnapshotter::stringForRangeResult(axs, element, range);
    if (result.text) return NativeRangeDocumentReader::Read::ofText(*result.text);
    if (result.error == platform::code(platform::AXError::noValue)) return NativeRangeDocumentReader::Read::noValue();
    return NativeRangeDocumentReader::Read::failure();
}

} // namespace

// MARK: Bounded value

std::optional<QString> SelectionSnapshotter::readValueIncludingEmpty(Accessibility& axs, Workspace& workspace,
                                                                     const AXElement& element,
                                                                     qsizetype maxUTF8Bytes) {
    if (const auto application = applicationOf(axs, workspace, element)) {
        const QString& bundleID = application->bundleID;
        const bool candidate = !bundleID.isEmpty() && (CursorChatDetector::cursorBundleIDs().contains(bundleID.toLower()) ||
                                                       bundleID == kMailBundleID);
        if (candidate) {
            const QString appName =
                application->localizedName.isEmpty() ? QStringLiteral("Unknown") : application->localizedName;
            const HostFieldSignature signature =
                readSignature(axs, element, bundleID, appName, application->pid, true);
            const bool markerDocumentApplies = usesAppleMailComposerMarkerDocument(
                signature, appleMailComposerWindowIsProven(axs, windowOf(axs, element)));
            bool markerRoute = markerDocumentApplies;
            if (classifyFocusedRole(signature.role, signature.subrole) == FocusedFieldGate::captureable) {
                markerRoute = markerDocumentApplies || surfaceProfile(signature, std::nullopt).surfaceKind ==
                                                           EditableSurfaceKind::cursorChatComposer;
            }
            if (markerRoute) {
                // The marker document is the field's text; its value is not.
                return normalizedNativeMarkerDocument(markerDocument(axs, element), signature, maxUTF8Bytes);
            }
        }
    }

    const QString valueName = name(ax::value);
    const auto value = string(axs, element, valueName);
    if (value) {
        if (utf8Length(*value) > maxUTF8Bytes) return std::nullopt;
        const qsizetype n = value->size();
        if (n == 0) return QString();
        if (characterCount(axs, element) != std::int64_t(n)) return value;
        const auto whole = stringForRangeResult(axs, element, TextRange{0, n});
        if (!whole.text || *whole.text == *value) return value;
        const auto complete = NativeRangeDocumentReader::completeText(
            n, maxUTF8Bytes, [&](const TextRange& range) { return rangeRead(axs, element, range); });
        if (!complete) return value;
        const auto offsets = NativeRangeDocumentReader::omittedSpaceOffsets(*value, *complete);
        if (!offsets || offsets->empty()) return value;
        // A value that changed while it was probed keeps its first reading.
        if (string(axs, element, valueName) == value) return complete;
        return value;
    }

    const auto count = characterCount(axs, element);
    if (!count || *count < 0 || *count > maxUTF8Bytes) return std::nullopt;
    if (*count == 0) return QString();
    const auto range = stringForRangeResult(axs, element, TextRange{0, *count});
    if (!range.text || utf8Length(*range.text) > maxUTF8Bytes) return std::nullopt;
    return range.text;
}

// MARK: Marker documents

bool SelectionSnapshotter::appleMailComposerWindowIsProven(Accessibility& axs,
                                                           const std::optional<AXElement>& window) {
    if (!window) return false;
    std::deque<std::pair<AXElement, int>> queue{{*window, 0}};
    bool toField = false;
    bool subjectField = false;
    int examined = 0;
    while (!queue.empty() && examined < kComposerWalkElements) {
        const auto [element, depth] = queue.front();
        queue.pop_front();
        ++examined;
        const auto identifier = string(axs, element, name(ax::identifier));
        if (identifier == QStringLiteral("Mail.toField")) {
            if (subjectField) return true;
            toField = true;
        } else if (identifier == QStringLiteral("Mail.subjectField")) {
            if (toField) return true;
            subjectField = true;
        }
        if (depth < kComposerWalkExpandedDepth) {
            auto children = elementArray(axs, element, name(ax::visibleChildren));
            if (children.empty()) children = elementArray(axs, element, name(ax::children));
            for (int i = 0; i < int(children.size()) && i < kComposerWalkChildren; ++i) {
                queue.emplace_back(children[i], depth + 1);
            }
        }
    }
    return false;
}

bool SelectionSnapshotter::usesAppleMailComposerMarkerDocument(const HostFieldSignature& fieldSignature,
                                                               bool composerWindowProven) {
    const bool messageBody = fieldSignature.appBundleID == kMailBundleID &&
                             fieldSignature.role == name(ax::roleWebArea) && fieldSignature.descriptionText &&
                             fieldSignature.descriptionText->compare(QStringLiteral("message body"),
                                                                     Qt::CaseInsensitive) == 0;
    return messageBody && composerWindowProven;
}

std::optional<QString> SelectionSnapshotter::normalizedNativeMarkerDocument(const std::optional<QString>& document,
                                                                            const HostFieldSignature& fieldSignature,
                                                                            qsizetype maxUTF8Bytes) {
    if (!document || utf8Length(*document) > maxUTF8Bytes) return std::nullopt;
    if (classifyFocusedRole(fieldSignature.role, fieldSignature.subrole) != FocusedFieldGate::captureable) {
        return document;
    }
    if (surfaceProfile(fieldSignature, std::nullopt).surfaceKind != EditableSurfaceKind::cursorChatComposer) {
        return document;
    }
    if (fieldSignature.appBundleID == kClaudeBundleID && *document == kClaudePlaceholderDocument) return QString();
    if (*document == kCursorPlaceholderDocument) return QString();
    return document;
}

bool SelectionSnapshotter::provenMailMarkerElement(Accessibility& axs, Workspace& workspace,
                                                   const AXElement& element) {
    const auto application = applicationOf(axs, workspace, element);
    if (!application || application->bundleID != kMailBundleID) return false;
    const HostFieldSignature signature =
        readSignature(axs, element, kMailBundleID, QStringLiteral("Mail"), application->pid, false);
    return usesAppleMailComposerMarkerDocument(signature,
                                               appleMailComposerWindowIsProven(axs, windowOf(axs, element)));
}

std::optional<TextRange> SelectionSnapshotter::mailMarkerSelectedRange(Accessibility& axs, Workspace& workspace,
                                                                       const AXElement& element) {
    if (!provenMailMarkerElement(axs, workspace, element)) return std::nullopt;
    const auto document = readValueIncludingEmpty(axs, workspace, element, maxValueUTF8Bytes);
    if (!document) return std::nullopt;
    const auto selected = axs.copyAttributeValue(element, name(ax::selectedTextMarkerRange));
    if (!selected.ok()) return std::nullopt;
    const auto* markers = selected.value.get<platform::AXTextMarkerRange>();
    if (!markers) return std::nullopt;
    const auto start = indexForMarker(axs, element, markers->start);
    if (!start) return std::nullopt;
    const auto end = indexForMarker(axs, element, markers->end);
    if (!end || *end < *start) return std::nullopt;
    const TextRange range{*start, *end - *start};
    const qsizetype length = document->size();
    if (range.location < 0 || range.location > length || range.length > length - range.location) return std::nullopt;
    const auto text = axs.copyParameterizedAttributeValue(element, name(ax::stringForTextMarkerRange), selected.value);
    if (!text.ok()) return std::nullopt;
    const auto* string = text.value.get<QString>();
    if (!string || *string != document->mid(range.location, range.length)) return std::nullopt;
    return range;
}

std::optional<TextRange> SelectionSnapshotter::selectedRange(Accessibility& axs, Workspace& workspace,
                                                             const AXElement& element) {
    const auto result = axs.copyAttributeValue(element, name(ax::selectedTextRange));
    if (result.ok()) {
        if (const auto* range = result.value.get<platform::AXRange>()) return TextRange{range->location, range->length};
    }
    return mailMarkerSelectedRange(axs, workspace, element);
}

bool SelectionSnapshotter::setMailMarkerSelectedRange(Accessibility& axs, Workspace& workspace,
                                                      const TextRange& range, const AXElement& element) {
    if (!provenMailMarkerElement(axs, workspace, element)) return false;
    const auto document = readValueIncludingEmpty(axs, workspace, element, maxValueUTF8Bytes);
    if (!document) return false;
    const qsizetype length = document->size();
    if (range.location < 0 || range.length < 0 || range.location > length || range.length > length - range.location) {
        return false;
    }
    const auto startMarker = axs.copyParameterizedAttributeValue(element, name(ax::textMarkerForIndex),
                                                                 AXValue(range.location));
    const auto endMarker = axs.copyParameterizedAttributeValue(element, name(ax::textMarkerForIndex),
                                                               AXValue(range.location + range.length));
    if (!startMarker.ok() || startMarker.value.isNone() || !endMarker.ok() || endMarker.value.isNone()) return false;
    const auto markerRange =
        axs.copyParameterizedAttributeValue(element, name(ax::textMarkerRangeForUnorderedTextMarkers),
                                            AXValue(platform::AXArray{startMarker.value, endMarker.value}));
    if (!markerRange.ok() || !markerRange.value.get<platform::AXTextMarkerRange>()) return false;
    const auto text =
        axs.copyParameterizedAttributeValue(element, name(ax::stringForTextMarkerRange), markerRange.value);
    if (!text.ok()) return false;
    const auto* string = text.value.get<QString>();
    if (!string || *string != document->mid(range.location, range.length)) return false;
    if (axs.setAttributeValue(element, name(ax::selectedTextMarkerRange), markerRange.value) !=
        platform::AXError::success) {
        return false;
    }
    return mailMarkerSelectedRange(axs, workspace, element) == range;
}

std::optional<SelectionSnapshotter::CapturedSelectionText> SelectionSnapshotter::selectedTextFromMarkerRange(
    Accessibility& axs, const AXElement& element) {
    const auto selected = axs.copyAttributeValue(element, name(ax::selectedTextMarkerRange));
    if (!selected.ok() || selected.value.isNone()) return std::nullopt;
    const auto text = axs.copyParameterizedAttributeValue(element, name(ax::stringForTextMarkerRange), selected.value);
    if (!text.ok() || text.value.isNone()) return std::nullopt;
    CapturedSelectionText captured;
    if (const auto* string = text.value.get<QString>()) {
        captured.text = *string;
        captured.method = QStringLiteral("ax_text_marker_string");
        return captured;
    }
    if (const auto* attributed = text.value.get<platform::AXAttributedString>()) {
        std::set<QString> names;
        for (const auto& run : attributed->runs) {
            for (const auto& entry : run.attributes) names.insert(entry.key);
        }
        captured.text = attributed->string;
        captured.method = QStringLiteral("ax_text_marker_attributed_string");
        captured.richTextTypes = QStringList(names.begin(), names.end());
        captured.hasAttributedString = true;
        captured.sourceIntegration = QStringLiteral("ax_text_marker_attributed_string");
        return captured;
    }
    return std::nullopt;
}

std::optional<QString> SelectionSnapshotter::nativeMarkerDocumentForSelectionRelease(Accessibility& axs,
                                                                                    const AXElement& element) {
    const auto document = markerDocument(axs, element);
    if (!document || document->isEmpty() || document->size() > kSelectionReleaseDocumentUnits) return std::nullopt;
    return document;
}

} // namespace vesk

namespace vesk {

std::optional<SelectionSnapshotter::FocusedEditableValue> SelectionSnapshotter::captureFocusedEditableValue(
    Accessibility& axs, Workspace& workspace, bool trusted, const std::optional<QString>& excludingBundleID,
    bool includingEmptyValue, bool includeSettableValueFields) {
    if (!trusted) return std::nullopt;
    const auto element = copyElement(axs, axs.systemWideElement(), name(ax::focusedUIElement));
    if (!element) return std::nullopt;
    const QString role = string(axs, *element, name(ax::role)).value_or(QString());
    const auto subrole = string(axs, *element, name(ax::subrole));
    switch (classifyFocusedRole(role, subrole)) {
    case FocusedFieldGate::redactedSecureField: return std::nullopt;
    case FocusedFieldGate::captureable: break;
    case FocusedFieldGate::notATextField: {
        const auto settable = axs.isAttributeSettable(*element, name(ax::value));
        if (!includeSettableValueFields || !settable.ok() || !settable.value) return std::nullopt;
        break;
    }
    }
    // A field under a secure field is never read.
    std::vector<AXRolePair> chain;
    AXElement current = *element;
    for (int depth = 0; depth < 8; ++depth) {
        const auto parent = copyElement(axs, current, name(ax::parent));
        if (!parent || *parent == current) break;
        chain.emplace_back(string(axs, *parent, name(ax::role)).value_or(QString()),
                           string(axs, *parent, name(ax::subrole)));
        current = *parent;
    }
    for (const auto& [ancestorRole, ancestorSubrole] : chain) {
        if (isSecureFieldRole(ancestorRole, ancestorSubrole)) return std::nullopt;
    }

    const auto application = applicationOf(axs, workspace, *element);
    if (!application) return std::nullopt;
    if (excludingBundleID && application->bundleID == *excludingBundleID) return std::nullopt;

    FocusedEditableValue captured;
    captured.fieldSignature = readSignature(axs, *element, application->bundleID, application->localizedName,
                                            application->pid, true);
    captured.elementIdentity = element->hash();
    if (const auto window = windowOf(axs, *element)) captured.windowIdentity = window->hash();
    auto value = readValueIncludingEmpty(axs, workspace, *element, maxValueUTF8Bytes);
    value = normalizedComposerAXValue(axs, value, *element, captured.fieldSignature);
    if (value && value->isEmpty() && !includingEmptyValue) value.reset();
    captured.value = value;
    if (const auto range = selectedRange(axs, workspace, *element); range && range->location >= 0) {
        if (range->length > 0) captured.selectedRange = range;
        else if (range->length == 0) captured.caretRange = range;
    }
    return captured;
}

} // namespace vesk

namespace vesk {

std::optional<SelectionSnapshotter::FocusedEditableValue> SelectionSnapshotter::captureEditableValue(
    Accessibility& axs, Workspace& workspace, bool trusted, const AXElement& element,
    const HostFieldSignature& signature, bool includingEmptyValue) {
    if (!trusted || !signature.pid) return std::nullopt;
    const auto running = workspace.application(*signature.pid);
    if (!running || running->terminated) return std::nullopt;
    auto value = readValueIncludingEmpty(axs, workspace, element, maxValueUTF8Bytes);
    value = normalizedComposerAXValue(axs, value, element, signature);
    if (!value || (value->isEmpty() && !includingEmptyValue)) return std::nullopt;
    FocusedEditableValue captured;
    captured.fieldSignature = signature;
    captured.elementIdentity = element.hash();
    captured.value = value;
    if (const auto range = selectedRange(axs, workspace, element); range && range->location >= 0) {
        if (range->length > 0) captured.selectedRange = range;
        else if (range->length == 0) captured.caretRange = range;
    }
    return captured;
}

} // namespace vesk
