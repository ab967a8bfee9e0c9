#pragma once

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Paste/PasteSpanWriteCapability.h"
#include "VeskKit/Paste/SurfaceBundle.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <optional>
#include <vector>

namespace vesk {

// The concrete editable surface a write lands in.
enum class EditableSurfaceKind {
    generic,
    slackComposer,
    cursorMonacoEditor,
    cursorChatComposer,
    cursorUnknownEditable,
    vsCodeMonacoEditor,
    vsCodeChatComposer,
    vsCodeAgentComposer,
    vsCodeUnknownEditable,
    codexComposer,
    claudeComposer,
    whatsAppComposer,
    discordComposer,
    gmailComposer,
    appleMailComposer,
    notionPageEditor,
    wordDocument,
    obsidianMarkdownEditor,
    plainTextDocument,
    opaqueTextEditor,
    browserContentEditable,
    terminal,
};

// An application-specific way of writing or reading a field.
enum class SurfaceAdapter { slackTexty, claudeProseMirror, whatsAppMarkup, discordMarkdown, notionMarkdown, cursorFileTag };

// The form authored content is delivered in.
enum class AuthoredContentDelivery {
    slackRichText,
    whatsAppMarkup,
    discordMarkdown,
    htmlAndRTF,
    tabularText,
    markdownSource,
    codeDocument,
    visiblePlainText,
};

// Whether a field's content is plain or rich.
enum class FieldRichness { plainOnly, richDetected, unknown };

QString rawValue(EditableSurfaceKind kind);
QString rawValue(SurfaceAdapter adapter);
QString rawValue(AuthoredContentDelivery delivery);
QString rawValue(FieldRichness richness);
template <>
std::optional<EditableSurfaceKind> fromRaw<EditableSurfaceKind>(QStringView raw);
template <>
std::optional<SurfaceAdapter> fromRaw<SurfaceAdapter>(QStringView raw);
template <>
std::optional<AuthoredContentDelivery> fromRaw<AuthoredContentDelivery>(QStringView raw);
template <>
std::optional<FieldRichness> fromRaw<FieldRichness>(QStringView raw);

// What was observed of a target application and field; the resolver turns
// it into a profile.
struct SurfaceSignals {
    QString bundleID{};
    std::optional<QString> axRole{};
    std::optional<QString> axSubrole{};
    std::optional<QString> docURLHost{};
    std::optional<QString> docURLPath{};
    std::optional<QString> windowTitle{};
    std::optional<HostFieldSignature> fieldSignature{};
    std::optional<QString> editableValue{};
    bool hasTabularSelection = false;

    bool operator==(const SurfaceSignals&) const = default;
};

// The classification of a target application and field, passed by value to
// paste planning, readback and replacement code, which ask it the derived
// rules below.
struct SurfaceProfile {
    // What `caretBoundarySource` answers.
    struct CaretBoundary {
        std::optional<QString> value;
        std::optional<TextRange> range;
        bool operator==(const CaretBoundary&) const = default;
    };

    static constexpr qsizetype claudeTextTransportUTF8Limit = 4095;
    static constexpr qsizetype discordTextTransportUTF16Limit = 2000;

    SurfaceProfile(EditableSurfaceKind surfaceKind, SurfaceBundle surfaceBundle, FieldRichness expectedRichness,
                   bool wholeFieldPlainAllowed, bool wholeFieldRichAllowed, std::vector<SurfaceAdapter> adapters,
                   bool isTerminal, bool prefersHTMLClipboard, bool listFragmentConsumesFollowingBreak);

    EditableSurfaceKind surfaceKind;
    SurfaceBundle surfaceBundle;
    FieldRichness expectedRichness;
    bool wholeFieldPlainAllowed;
    bool wholeFieldRichAllowed;
    // Rules test membership only; the order still takes part in equality.
    std::vector<SurfaceAdapter> adapters;
    bool isTerminal;
    bool prefersHTMLClipboard;
    bool listFragmentConsumesFollowingBreak;
    // Host quirks: set by the resolver after construction.
    bool requiresWholeNativeSourceForBlockEdits = false;
    bool authoredInlineWhitespaceMustNotCollapse = false;
    bool inlinePasteNeedsProtectedSpaceEnvelope = false;
    bool requiresNeutralWholeRichInsertionPoint = false;
    bool nativeAXValueOmitsListMarkers = false;
    bool nativeRichRangeSetterUsesAXValueCoordinates = false;
    bool prefersNativeKeyForSelectionRelease = false;
    bool selectionReleaseRequiresForeground = false;
    bool partialAuthoredBlocksInheritHostStyle = false;

    bool operator==(const SurfaceProfile&) const = default;

    bool hasAdapter(SurfaceAdapter adapter) const;

    AuthoredContentDelivery authoredContentDelivery(bool allowPrivateAdapters = true) const;
    bool isSlackTextySurface() const { return hasAdapter(SurfaceAdapter::slackTexty); }
    std::optional<qsizetype> maximumTextPasteUTF8Length() const;
    std::optional<qsizetype> maximumTextPasteUTF16Length() const;
    bool textPasteStaysWithinTransportLimit(const QString& text) const;
    bool literalHTMLNeedsPlainFlavorOmitted(const QString& text) const;
    bool plainProseAuthorshipPrefersTextOnlyClipboard() const;
    PasteSpanWriteCapability preferredPasteSpanWriteCapability(bool selectionOwnsWholeField) const;
    bool isCodeEditor() const { return surfaceBundle == SurfaceBundle::codeEditor; }
    bool isConcreteCodeEditor() const;
    // An empty Discord composer reports U+FEFF "\n" with the caret anywhere
    // up to 2; that reads as an empty line with the caret at 0.
    CaretBoundary caretBoundarySource(const std::optional<QString>& axValue, const std::optional<TextRange>& range,
                                      const QString& role) const;
    bool verifiedBasicProsePlainSpliceAllowed() const { return surfaceKind == EditableSurfaceKind::codexComposer; }
    bool isGoogleDocs() const;
    bool supportsWholeFieldSplice() const { return (wholeFieldPlainAllowed || wholeFieldRichAllowed) && !isTerminal; }
    bool canProveCanonicalEmptyFieldAuthorship() const;
};

} // namespace vesk
