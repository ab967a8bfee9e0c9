#pragma once

#include "Platform/Accessibility.h"
#include "Platform/Clock.h"
#include "Platform/Input.h"
#include "Platform/Pasteboard.h"
#include "Platform/Workspace.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Paste/KeyboardTyper.h"
#include "VeskKit/Paste/PasteContext.h"
#include "VeskKit/Paste/PasteTransaction.h"
#include "VeskKit/Paste/PasteboardSnapshot.h"
#include "VeskKit/Paste/PasterError.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace vesk {

class PasteKeyCodes;
class SecureInputOwner;

// How the post step re-checks the target after a selection was prepared.
enum class PostPreparationTargetPolicy { expectedField, sameAppEditableFieldInExpectedWindow };

QString rawValue(PostPreparationTargetPolicy policy);
template <>
std::optional<PostPreparationTargetPolicy> fromRaw<PostPreparationTargetPolicy>(QStringView raw);

// The one actor that writes prepared content into another application's
// focused field through the general pasteboard and a synthetic paste
// shortcut. This part holds its providers, its target checks and the
// transport validation; every check reads the target only through the
// providers, so injected providers replace every platform read. Its work
// runs on its own serial executor, never on the main thread.
class Paster {
public:
    struct Providers {
        // Whether synthetic input may be posted.
        std::function<bool()> axTrusted;
        std::function<void(const platform::InputEvent&)> postKeyEvent;
        // Kept for injection; no delivery step calls it.
        std::function<bool(const PasteboardSnapshot&, const QString&)> restoreSnapshot;
        // Front application as the workspace sees it, and as accessibility does.
        std::function<std::optional<QString>()> focusedApplicationBundleIDProvider;
        std::function<std::optional<QString>()> axFocusedApplicationBundleIDProvider;
        std::function<std::optional<HostFieldSignature>()> focusedFieldSignatureProvider;
        std::function<std::optional<std::uint64_t>()> focusedFieldElementIdentityProvider;
        std::function<std::optional<std::uint64_t>()> focusedFieldWindowIdentityProvider;
        std::function<std::vector<platform::RunningApplication>(const QString& bundleID)> runningAppsProvider;
        // Asks an application to come forward; false when it refuses.
        std::function<bool(std::int32_t pid)> activate;
    };

    // The providers over the platform's own services.
    static Providers defaultProviders(platform::Accessibility& accessibility, platform::Workspace& workspace,
                                      platform::Input& input);

    enum class ClipboardRestorationOutcome { restored, ownershipChanged, probeStillActive, writeFailed, publicationUnproven };

    // A pending restoration worker; `value()` awaits its outcome and must be
    // awaited on the thread that scheduled it.
    struct ClipboardRestorationHandle {
        QUuid id;
        TaskHandle task;
        std::shared_ptr<std::optional<ClipboardRestorationOutcome>> outcome;
        QCoro::Task<ClipboardRestorationOutcome> value() const;
    };
    // A scheduled worker, or the outcome that kept one from being scheduled.
    using ClipboardRestorationScheduling = std::variant<ClipboardRestorationHandle, ClipboardRestorationOutcome>;

    // Whether a host would turn the text into an attachment, for the
    // resolved surface of (bundle, role, signature).
    using TransportLimit = std::function<bool(const QString& text, const QString& bundleID,
                                              const std::optional<QString>& role,
                                              const std::optional<HostFieldSignature>& signature)>;

    // What a paste writes through. `general`, `input` and `keyCodes` must be
    // set for `paste`; without `secureInput` nothing is observed.
    struct Delivery {
        platform::Pasteboard* general = nullptr;
        platform::Input* input = nullptr;
        PasteKeyCodes* keyCodes = nullptr;
        SecureInputOwner* secureInput = nullptr;
        TransportLimit transportLimit = surfaceTransportLimit();
    };

    // Everything a caller says about one paste besides its content.
    struct PasteOptions {
        // None pastes into whatever is in front.
        std::optional<QString> targetBundleID{};
        std::optional<HostFieldSignature> expectedFieldSignature{};
        std::optional<std::uint64_t> expectedElementIdentity{};
        std::optional<std::uint64_t> expectedWindowIdentity{};
        // Accepted and not consulted by delivery.
        std::optional<PasteContext> context{};
        bool allowCursorFileTag = false;
        bool reactivate = false;
        bool selectAllFirst = false;
        std::optional<PasteboardSnapshot> preCapturedSnapshot{};
        // Places the selection right before the post; skips the field guard.
        std::function<void()> prepareSelectionBeforePost{};
        PostPreparationTargetPolicy postPreparationTargetPolicy = PostPreparationTargetPolicy::expectedField;
        // Owned by the caller; must outlive the call.
        PasteTransaction* transaction = nullptr;
        bool requiresTransaction = false;
        std::function<void()> onPosted{};
        CancellationToken cancellation{};
    };

    using WriteClipboard = std::function<QCoro::Task<void>(const QString& text, const QStringList& types)>;
    using WritePayloadClipboard = std::function<QCoro::Task<void>(const PastePayload& payload)>;
    using WriteClipboardWithCount =
        std::function<QCoro::Task<std::optional<std::int64_t>>(const QString& text, const QStringList& types)>;
    using WritePayloadClipboardWithCount =
        std::function<QCoro::Task<std::optional<std::int64_t>>(const PastePayload& payload)>;
    using RestoreCompleted = std::function<QCoro::Task<void>()>;
    using RestoreClipboard = std::function<QCoro::Task<void>(const QString& text)>;

    // Without delivery services the paster only checks targets.
    Paster(Providers providers, Clock& clock);
    Paster(Providers providers, Clock& clock, Delivery delivery);
    ~Paster();
    Paster(const Paster&) = delete;
    Paster& operator=(const Paster&) = delete;

    // At most one pair of write handlers is installed: each setter clears the other pair.
    void setClipboardHandlers(WriteClipboard write, WritePayloadClipboard writePayload = {},
                              RestoreCompleted snapshotRestoreCompleted = {});
    void setClipboardPublicationHandlers(WriteClipboardWithCount write, WritePayloadClipboardWithCount writePayload,
                                         RestoreCompleted snapshotRestoreCompleted = {});
    void setClipboardRestoreHandler(RestoreClipboard restore);

    // True when an activation was asked for, false when the target was
    // already in front. Throws PasterError(targetAppGone) when no matching
    // instance runs.
    QCoro::Task<bool> activateAppIfNeeded(const QString& bundleID, std::optional<std::int32_t> expectedPID);
    // In front now or after one re-check 100 ms later.
    QCoro::Task<bool> verifyTargetAppFocused(const QString& bundleID);
    bool targetIsStillFocused(const QString& bundleID) const;
    bool focusedFieldMatches(const HostFieldSignature& expected, std::optional<std::uint64_t> expectedElementIdentity,
                             std::optional<std::uint64_t> expectedWindowIdentity) const;

    // Returns once the paste shortcut was posted; a refusal of the
    // pre-flight is raised before the pasteboard is written. After any exit
    // that published, the user's pasteboard is restored in the background.
    // Empty content returns at once.
    QCoro::Task<void> paste(QString text, PasteOptions options);
    QCoro::Task<void> paste(PastePayload payload, PasteOptions options);

    // Publishes the content as this system's transient item; the receipt
    // proves the write, none when it cannot be proven.
    QCoro::Task<std::optional<PasteboardSnapshot::TransientPublicationReceipt>> publishTransientClipboard(QString text);
    QCoro::Task<std::optional<PasteboardSnapshot::TransientPublicationReceipt>> publishTransientClipboard(
        PastePayload payload);

    // None for a dictation: its post is never held back by the pasteboard.
    static std::optional<PasteboardSnapshot::TransientPublicationReceipt> publicationGuardBeforeCommandV(
        const std::optional<PasteboardSnapshot::TransientPublicationReceipt>& receipt,
        std::optional<PasteTransactionRequestKind> requestKind);
    // The payload as it will be published: only `omitsTransientPlainText`
    // changes. Throws PasterError(payloadWouldBecomeAttachment).
    static PastePayload payloadForNativeTransport(const PastePayload& payload,
                                                  const std::optional<QString>& targetBundleID,
                                                  const std::optional<HostFieldSignature>& expectedFieldSignature,
                                                  bool enforcesTransportLimit,
                                                  const TransportLimit& staysWithinLimit = surfaceTransportLimit());

    // Restoration of the user's pasteboard after a publication.
    using RestorationDelay = std::function<QCoro::Task<void>(Duration)>;
    using RestoreAttempt =
        std::function<PasteboardSnapshot::ConditionalRestoreResult(const PasteboardSnapshot::TransientPublicationReceipt&)>;
    using DictationRestoreAttempt = std::function<PasteboardSnapshot::ConditionalRestoreResult()>;
    ClipboardRestorationScheduling scheduleClipboardRestoration(
        const std::optional<PasteboardSnapshot::TransientPublicationReceipt>& publication, RestorationDelay delay,
        RestoreAttempt restore, DictationRestoreAttempt dictationRestore, RestoreCompleted restored);
    // The workers that have not finished; awaiting each one's value drains them.
    std::vector<ClipboardRestorationHandle> clipboardRestorationDrainSnapshot() const;

    // Throws PasterError(payloadWouldBecomeAttachment) when the target's
    // surface would turn the text into an attachment.
    static void validateTextTransport(const QString& text, const std::optional<QString>& targetBundleID,
                                      const std::optional<HostFieldSignature>& expectedFieldSignature,
                                      const TransportLimit& staysWithinLimit = surfaceTransportLimit());
    // The surface rules: 4,096 UTF-8 bytes into the ProseMirror composer,
    // 2,000 UTF-16 units into the Discord-style composer.
    static TransportLimit surfaceTransportLimit();

    static std::optional<QString> defaultFocusedApplicationBundleID(platform::Accessibility& accessibility,
                                                                    platform::Workspace& workspace);
    static std::optional<QString> defaultAXFocusedApplicationBundleID(platform::Accessibility& accessibility,
                                                                      platform::Workspace& workspace);

    const Providers& providers() const { return m_providers; }
    Clock& clock() const { return m_clock; }
    SerialExecutor& executor() { return m_executor; }

private:
    struct RestorationRegistry {
        mutable std::mutex lock;
        std::map<QUuid, ClipboardRestorationHandle> workers;
    };
    using Receipt = PasteboardSnapshot::TransientPublicationReceipt;

    QCoro::Task<PasteboardSnapshot> preflight(const PasteOptions& options, bool payloadForm);
    PasteboardSnapshot preflightFinalChecks(const PasteOptions& options, bool payloadForm);
    QCoro::Task<void> macClipboardPaste(PastePayload content, bool payloadForm, PasteboardSnapshot savedPasteboard,
                                        const PasteOptions& options);
    void post(const PastePayload& content, bool payloadForm, const std::optional<Receipt>& receipt,
              const PasteOptions& options);
    void heyVeskFieldGuard(const PasteOptions& options) const;
    bool usesPlainTextShortcut(const PastePayload& content, bool payloadForm, const PasteOptions& options) const;
    void scheduleSnapshotRestore(const PasteboardSnapshot& snapshot, const std::optional<Receipt>& publication,
                                 const std::optional<QString>& dictationText);
    ClipboardRestorationHandle retainClipboardRestorationWorker(
        std::function<QCoro::Task<ClipboardRestorationOutcome>()> operation);
    platform::Pasteboard& general() const;

    bool activateAppIfNeededOnExecutor(const QString& bundleID, std::optional<std::int32_t> expectedPID);
    bool verifyTargetAppFocusedOnExecutor(const QString& bundleID);

    const Providers m_providers;
    Clock& m_clock;
    const Delivery m_delivery;
    std::optional<KeyboardTyper> m_typer;
    std::shared_ptr<RestorationRegistry> m_restorations = std::make_shared<RestorationRegistry>();
    SerialExecutor m_executor{QStringLiteral("dev.tarnel.vesk.paster")};

    std::mutex m_handlersLock;
    WriteClipboard m_onWriteClipboard;
    WritePayloadClipboard m_onWritePayloadClipboard;
    RestoreCompleted m_onSnapshotRestoreCompleted;
    RestoreClipboard m_onRestoreClipboard;
    WriteClipboardWithCount m_onWriteClipboardWithCount;
    WritePayloadClipboardWithCount m_onWritePayloadClipboardWithCount;
};

QString rawValue(Paster::ClipboardRestorationOutcome outcome);
template <>
std::optional<Paster::ClipboardRestorationOutcome> fromRaw<Paster::ClipboardRestorationOutcome>(QStringView raw);

} // namespace vesk
