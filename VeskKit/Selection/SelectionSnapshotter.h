#pragma once

#include "Platform/Accessibility.h"
#include "Platform/Workspace.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Paste/PrePasteSnapshot.h"
#include "VeskKit/Paste/SurfaceProfile.h"
#include "VeskKit/Selection/EOSSnapshotReuse.h"
#include "VeskKit/Selection/RichSelectionCapture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace vesk {

struct EOSFocusedEditableSnapshotCapture {
    std::optional<PrePasteSnapshot> snapshot;
    std::optional<QString> traceID;
};

// Reads the fields of other applications through accessibility. Every
// reader is synchronous and blocks on cross-process reads: call from a
// worker. A failed or unusable read answers an absent value, never an error.
class SelectionSnapshotter {
public:
    using Accessibility = platform::Accessibility;
    using Workspace = platform::Workspace;
    using AXElement = platform::AXElement;

    // One captured selection.
    struct CapturedSelectionText {
        QString text;
        bool wasTruncated = false;
        QString method;
        QStringList richTextTypes;
        bool hasAttributedString = false;
        bool hasRTF = false;
        bool hasHTML = false;
        QStringList appSpecificTypes;
        std::vector<AppSpecificPasteboardPayload> appSpecificPayloads;
        std::optional<QString> sourceIntegration;
        std::optional<QString> html;
        std::optional<QString> rtfBase64;
        std::optional<QString> copiedPlainText;

        bool operator==(const CapturedSelectionText&) const = default;
        // The text cut to its first `maxCharacters` grapheme clusters.
        CapturedSelectionText clipped(qsizetype maxCharacters) const;
    };

    struct StringForRangeResult {
        std::optional<QString> text;
        std::int32_t error = 0;
    };

    static constexpr qsizetype maxValueUTF8Bytes = 40000;

    // MARK: Attribute readers

    // Text, URLs (absolute), Booleans ("true"/"false") and numbers (decimal).
    static std::optional<QString> string(Accessibility& ax, const AXElement& element, const QString& attribute);
    // Only the members that are elements, in order.
    static std::vector<AXElement> elementArray(Accessibility& ax, const AXElement& element, const QString& attribute);
    static std::optional<AXElement> copyElement(Accessibility& ax, const AXElement& element, const QString& attribute);
    // Keeps the error so callers can tell a range past the end (-25212).
    static StringForRangeResult stringForRangeResult(Accessibility& ax, const AXElement& element,
                                                     const TextRange& range);
    static std::optional<platform::AXAttributedString> attributedStringForRange(Accessibility& ax,
                                                                                const AXElement& element,
                                                                                const TextRange& range);
    static std::optional<QByteArray> rtfForRange(Accessibility& ax, const AXElement& element, const TextRange& range);
    static std::optional<std::int64_t> characterCount(Accessibility& ax, const AXElement& element);
    static bool isSecure(const QString& role, const std::optional<QString>& subrole);
    // What the chat composer reports as the selected text of a whole-field
    // selection: consecutive list rows run together, other rows kept apart.
    static QString slackFlattenedAXWholeFieldSelection(const QString& fullValue);
    // The first `maxLength` grapheme clusters; an empty value survives only
    // with `preserveEmpty`.
    static std::optional<QString> boundedAXFieldValue(const std::optional<QString>& value, qsizetype maxLength,
                                                      bool preserveEmpty);

    // MARK: Surface of a field

    static SurfaceProfile surfaceProfile(const HostFieldSignature& fieldSignature,
                                         const std::optional<QString>& editableValue);
    // As `surfaceProfile`, without the window title, so a retitled window
    // never changes a proof.
    static SurfaceProfile proofSurfaceProfile(const HostFieldSignature& fieldSignature,
                                              const std::optional<QString>& editableValue);
    static PasteIntegrityAdapter richCopyProofAdapter(const HostFieldSignature& fieldSignature,
                                                      const std::optional<QString>& fullValue);

    // MARK: Composer values

    static std::optional<QString> normalizedComposerAXValue(const std::optional<QString>& value,
                                                            const std::optional<QString>& placeholderValue,
                                                            const QString& appBundleID,
                                                            std::optional<EditableSurfaceKind> surfaceKind,
                                                            std::optional<std::int64_t> characterCount);
    static std::optional<QString> normalizedComposerAXValue(Accessibility& ax, const std::optional<QString>& value,
                                                            const AXElement& element,
                                                            const HostFieldSignature& fieldSignature);

    // MARK: Bounded value

    // The value within the byte budget; the empty text only for a field
    // that is really empty; none when unreadable or too large.
    static std::optional<QString> readValueIncludingEmpty(Accessibility& ax, Workspace& workspace,
                                                          const AXElement& element, qsizetype maxUTF8Bytes);

    // MARK: Marker documents

    static bool appleMailComposerWindowIsProven(Accessibility& ax, const std::optional<AXElement>& window);
    static bool usesAppleMailComposerMarkerDocument(const HostFieldSignature& fieldSignature,
                                                    bool composerWindowProven);
    static std::optional<QString> normalizedNativeMarkerDocument(const std::optional<QString>& document,
                                                                 const HostFieldSignature& fieldSignature,
                                                                 qsizetype maxUTF8Bytes);
    static bool provenMailMarkerElement(Accessibility& ax, Workspace& workspace, const AXElement& element);
    static std::optional<TextRange> mailMarkerSelectedRange(Accessibility& ax, Workspace& workspace,
                                                            const AXElement& element);
    // "AXSelectedTextRange", else the proven mail marker selection.
    static std::optional<TextRange> selectedRange(Accessibility& ax, Workspace& workspace, const AXElement& element);
    // True only when the selection was set and reads back exactly.
    static bool setMailMarkerSelectedRange(Accessibility& ax, Workspace& workspace, const TextRange& range,
                                           const AXElement& element);
    static std::optional<CapturedSelectionText> selectedTextFromMarkerRange(Accessibility& ax,
                                                                            const AXElement& element);
    static std::optional<QString> nativeMarkerDocumentForSelectionRelease(Accessibility& ax, const AXElement& element);

    // MARK: Focused editable value

    struct FocusedEditableValue {
        HostFieldSignature fieldSignature;
        std::uint64_t elementIdentity = 0;
        std::optional<std::uint64_t> windowIdentity;
        std::optional<QString> value;
        std::optional<TextRange> selectedRange; // positive length only
        std::optional<TextRange> caretRange;    // a zero-length selection
    };
    // The focused editable field of the frontmost application; none when
    // `trusted` is false, nothing editable has the focus, the field or an
    // ancestor is secure, or the application is `excludingBundleID`.
    static std::optional<FocusedEditableValue> captureFocusedEditableValue(
        Accessibility& ax, Workspace& workspace, bool trusted, const std::optional<QString>& excludingBundleID,
        bool includingEmptyValue, bool includeSettableValueFields);

    // The value of a field captured earlier, read whether or not it still
    // has the focus; none when untrusted or its process is gone.
    static std::optional<FocusedEditableValue> captureEditableValue(Accessibility& ax, Workspace& workspace,
                                                                    bool trusted, const AXElement& element,
                                                                    const HostFieldSignature& signature,
                                                                    bool includingEmptyValue);

    // MARK: Snapshots

    struct CaptureOptions {
        std::optional<QString> traceID;
        std::optional<QString> excludingBundleID;
        bool includeSettableValueFields = true;
        bool preserveEmptyValue = false;
        bool activelyPrimeAccessibility = false;
        std::optional<QString> primeTargetBundleID;
        bool allowUnknownPaste = false;
    };

    // None when no editable field has the focus, or when it is secure.
    static std::optional<EOSFocusedEditableSnapshotCapture> captureFocusedEditableSnapshotResult(
        platform::Accessibility& accessibility, platform::Workspace& workspace, const CaptureOptions& options);
    // The proof of a selection just read, from the host's text markers or
    // else from the value itself; none when the field moved while read.
    static std::optional<NativeSelectionReleaseWitness> selectionReleaseWitness(Accessibility& accessibility,
                                                                               const AXElement& element,
                                                                               const std::optional<QString>& value,
                                                                               TextRange range);

    // MARK: End-of-speech snapshot

    // The oldest end-of-speech capture a commit may reuse, and how long a
    // commit waits for one still running.
    static constexpr double eosSnapshotMaxAgeSeconds = 10;
    static constexpr double eosSnapshotCommitAwaitBudgetMs = 250;

    // Reuse only for the same take and target application (never this
    // application), with a snapshot younger than `maxAgeSeconds` and the
    // field still focused; anything else probes afresh.
    static EOSSnapshotReuseDecision eosSnapshotReuseDecision(const EOSSnapshotReuseFacts& facts,
                                                             double maxAgeSeconds);

    // Snapshots the focused editable field for the take of `traceID` on a
    // worker. The process keeps one entry, replaced by each start: pending
    // until the snapshot ends, then resolved (with no snapshot when nothing
    // editable had the focus). Accessibility and workspace must outlive it.
    static TaskHandle beginEOSFocusedEditableSnapshotCapture(Accessibility& accessibility, Workspace& workspace,
                                                             const QString& traceID,
                                                             const std::optional<QString>& excludingBundleID,
                                                             const std::optional<QString>& primeTargetBundleID);
    // The resolved entry when it belongs to `traceID`; none while it is
    // pending, for another take or when there is none. Never waits.
    static std::optional<EOSFocusedEditableSnapshotCapture> resolvedEOSFocusedEditableSnapshot(const QString& traceID);
};

} // namespace vesk
