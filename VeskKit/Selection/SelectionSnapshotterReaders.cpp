#include "VeskKit/Selection/SelectionSnapshotter.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"
#include "VeskKit/ScreenContext/FocusedFieldRoleGates.h"

#include <cmath>

namespace vesk {

namespace {

namespace ax = platform::ax;
using platform::AXError;
using platform::AXValue;

QString name(const char* attribute) { return QString::fromLatin1(attribute); }

std::optional<AXValue> rangeParameter(const TextRange& range) {
    if (range.location < 0 || range.length < 0) return std::nullopt;
    return AXValue(platform::AXRange{range.location, range.length});
}

const QString kClaudeBundleID = QStringLiteral("com.anthropic.claudefordesktop");
const QString kClaudePlaceholder = QStringLiteral("Describe a task or ask a question\n");
const QString kCursorPlaceholder = QStringLiteral("Plan, Build, / for skills, @ for context\n");

bool isCursorStyleComposer(EditableSurfaceKind kind) {
    return kind == EditableSurfaceKind::cursorChatComposer || kind == EditableSurfaceKind::vsCodeChatComposer ||
           kind == EditableSurfaceKind::vsCodeAgentComposer;
}

QString normalizedForComparison(const QString& text) {
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(QChar(u'\r'), QChar(u'\n'));
    return normalized.trimmed();
}

SurfaceSignals signalsOf(const HostFieldSignature& signature, const std::optional<QString>& editableValue,
                         bool withWindowTitle) {
    return SurfaceSignals{
        .bundleID = signature.appBundleID,
        .axRole = signature.role,
        .axSubrole = signature.subrole,
        .docURLHost = signature.docURLHost,
        .docURLPath = signature.docURLPath,
        .windowTitle = withWindowTitle ? signature.title : std::nullopt,
        .fieldSignature = signature,
        .editableValue = editableValue,
        .hasTabularSelection = false,
    };
}

} // namespace

// MARK: Attribute readers

std::optional<QString> SelectionSnapshotter::string(Accessibility& ax, const AXElement& element,
                                                    const QString& attribute) {
    const auto result = ax.copyAttributeValue(element, attribute);
    if (!result.ok()) return std::nullopt;
    const AXValue& value = result.value;
    switch (value.kind()) {
    case AXValue::Kind::string: return *value.get<QString>();
    case AXValue::Kind::url: return value.get<QUrl>()->toString(QUrl::FullyEncoded);
    case AXValue::Kind::boolean: return *value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case AXValue::Kind::integer: return QString::number(*value.get<std::int64_t>());
    case AXValue::Kind::real: return QString::number(*value.get<double>(), 'g', 17);
    default: return std::nullopt;
    }
}

std::vector<platform::AXElement> SelectionSnapshotter::elementArray(Accessibility& ax, const AXElement& element,
                                                                    const QString& attribute) {
    std::vector<AXElement> elements;
    const auto result = ax.copyAttributeValue(element, attribute);
    if (!result.ok()) return elements;
    const auto* array = result.value.get<platform::AXArray>();
    if (!array) return elements;
    for (const AXValue& member : *array) {
        if (const auto* child = member.get<AXElement>(); child && !child->isNull()) elements.push_back(*child);
    }
    return elements;
}

std::optional<platform::AXElement> SelectionSnapshotter::copyElement(Accessibility& ax, const AXElement& element,
                                                                     const QString& attribute) {
    const auto result = ax.copyAttributeValue(element, attribute);
    if (!result.ok()) return std::nullopt;
    const auto* found = result.value.get<AXElement>();
    if (!found || found->isNull()) return std::nullopt;
    return *found;
}

SelectionSnapshotter::StringForRangeResult SelectionSnapshotter::stringForRangeResult(Accessibility& ax,
                                                                                      const AXElement& element,
                                                                                      const TextRange& range) {
    const auto parameter = rangeParameter(range);
    if (!parameter) return {std::nullopt, platform::code(AXError::illegalArgument)};
    const auto result = ax.copyParameterizedAttributeValue(element, name(ax::stringForRange), *parameter);
    if (!result.ok()) return {std::nullopt, platform::code(result.error)};
    if (const auto* text = result.value.get<QString>()) return {*text, 0};
    return {std::nullopt, 0};
}

std::optional<platform::AXAttributedString> SelectionSnapshotter::attributedStringForRange(Accessibility& ax,
                                                                                          const AXElement& element,
                                                                                          const TextRange& range) {
    const auto parameter = rangeParameter(range);
    if (!parameter) return std::nullopt;
    const auto result = ax.copyParameterizedAttributeValue(element, name(ax::attributedStringForRange), *parameter);
    if (!result.ok()) return std::nullopt;
    if (const auto* attributed = result.value.get<platform::AXAttributedString>()) return *attributed;
    return std::nullopt;
}

std::optional<QByteArray> SelectionSnapshotter::rtfForRange(Accessibility& ax, const AXElement& element,
                                                            const TextRange& range) {
    const auto parameter = rangeParameter(range);
    if (!parameter) return std::nullopt;
    const auto result = ax.copyParameterizedAttributeValue(element, name(ax::rtfForRange), *parameter);
    if (!result.ok()) return std::nullopt;
    if (const auto* data = result.value.get<QByteArray>()) return *data;
    return std::nullopt;
}

std::optional<std::int64_t> SelectionSnapshotter::characterCount(Accessibility& ax, const AXElement& element) {
    const auto result = ax.copyAttributeValue(element, name(ax::numberOfCharacters));
    if (!result.ok() || !result.value.isNumber()) return std::nullopt;
    if (const auto* integer = result.value.get<std::int64_t>()) return *integer;
    const double real = *result.value.get<double>();
    if (!std::isfinite(real) || std::abs(real) > 9.0e15) return std::nullopt;
    return static_cast<std::int64_t>(real);
}

bool SelectionSnapshotter::isSecure(const QString& role, const std::optional<QString>& subrole) {
    const QString secure = name(ax::roleSecureTextField);
    return role == secure || (subrole && *subrole == secure);
}

std::optional<QString> SelectionSnapshotter::boundedAXFieldValue(const std::optional<QString>& value,
                                                                 qsizetype maxLength, bool preserveEmpty) {
    if (!value) return std::nullopt;
    if (value->isEmpty()) return preserveEmpty ? std::optional<QString>(QString()) : std::nullopt;
    return graphemePrefix(*value, std::max<qsizetype>(maxLength, 0));
}

// MARK: Surface of a field

SurfaceProfile SelectionSnapshotter::surfaceProfile(const HostFieldSignature& fieldSignature,
                                                    const std::optional<QString>& editableValue) {
    return SurfaceProfileResolver::resolve(signalsOf(fieldSignature, editableValue, true));
}

SurfaceProfile SelectionSnapshotter::proofSurfaceProfile(const HostFieldSignature& fieldSignature,
                                                         const std::optional<QString>& editableValue) {
    return SurfaceProfileResolver::resolve(signalsOf(fieldSignature, editableValue, false));
}

PasteIntegrityAdapter SelectionSnapshotter::richCopyProofAdapter(const HostFieldSignature& fieldSignature,
                                                                 const std::optional<QString>& fullValue) {
    return PasteIntegrityAdapterResolver::resolve(proofSurfaceProfile(fieldSignature, fullValue), std::nullopt);
}

// MARK: Composer values

std::optional<QString> SelectionSnapshotter::normalizedComposerAXValue(
    const std::optional<QString>& value, const std::optional<QString>& placeholderValue, const QString& appBundleID,
    std::optional<EditableSurfaceKind> surfaceKind, std::optional<std::int64_t> characterCount) {
    const bool claudeCheck = appBundleID == kClaudeBundleID;
    const bool cursorCheck = surfaceKind && isCursorStyleComposer(*surfaceKind);
    if (!claudeCheck && !cursorCheck) return value;
    if (!value) return std::nullopt;
    if (placeholderValue) {
        // A value that only shows the placeholder is an empty composer,
        // unless a Cursor-style composer reports characters.
        const QString placeholder = normalizedForComparison(*placeholderValue);
        if (!placeholder.isEmpty() && placeholder == normalizedForComparison(*value) &&
            (claudeCheck || characterCount == std::int64_t(0))) {
            return QString();
        }
    }
    if (claudeCheck && *value == kClaudePlaceholder) return QString();
    if (cursorCheck && *value == kCursorPlaceholder) return QString();
    return value;
}

std::optional<QString> SelectionSnapshotter::normalizedComposerAXValue(Accessibility& ax,
                                                                       const std::optional<QString>& value,
                                                                       const AXElement& element,
                                                                       const HostFieldSignature& fieldSignature) {
    if (classifyFocusedRole(fieldSignature.role, fieldSignature.subrole) == FocusedFieldGate::captureable &&
        surfaceProfile(fieldSignature, std::nullopt).surfaceKind == EditableSurfaceKind::cursorChatComposer) {
        return value;
    }
    const EditableSurfaceKind kind = surfaceProfile(fieldSignature, value).surfaceKind;
    const auto count = characterCount(ax, element);
    const auto first = normalizedComposerAXValue(value, string(ax, element, name(ax::placeholderValue)),
                                                 fieldSignature.appBundleID, kind, count);
    if (first && first->isEmpty()) return QString();

    std::optional<QString> source = value;
    if (isCursorStyleComposer(kind) && count && *count >= 1 && (!value || value->size() != *count)) {
        const auto range = stringForRangeResult(ax, element, TextRange{0, *count});
        if (range.text && utf8Length(*range.text) <= maxValueUTF8Bytes) source = range.text;
    }
    return normalizedComposerAXValue(source, string(ax, element, name(ax::placeholderValue)),
                                     fieldSignature.appBundleID, kind, count);
}

SelectionSnapshotter::CapturedSelectionText SelectionSnapshotter::CapturedSelectionText::clipped(
    qsizetype maxCharacters) const {
    CapturedSelectionText copy = *this;
    const qsizetype limit = std::max<qsizetype>(maxCharacters, 0);
    if (graphemeCount(text) > limit) {
        copy.text = graphemePrefix(text, limit);
        copy.wasTruncated = true;
    }
    return copy;
}

} // namespace vesk
