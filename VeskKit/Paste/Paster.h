#pragma once

#include "Platform/Accessibility.h"
#include "Platform/Clock.h"
#include "Platform/Input.h"
#include "Platform/Pasteboard.h"
#include "Platform/Workspace.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Paste/PasteboardSnapshot.h"
#include "VeskKit/Paste/PasterError.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vesk {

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

    using WriteClipboard = std::function<QCoro::Task<void>(const QString& text, const QStringList& types)>;
    using WritePayloadClipboard = std::function<QCoro::Task<void>(const PastePayload& payload)>;
    using WriteClipboardWithCount =
        std::function<QCoro::Task<std::optional<std::int64_t>>(const QString& text, const QStringList& types)>;
    using WritePayloadClipboardWithCount =
        std::function<QCoro::Task<std::optional<std::int64_t>>(const PastePayload& payload)>;
    using RestoreCompleted = std::function<QCoro::Task<void>()>;
    using RestoreClipboard = std::function<QCoro::Task<void>(const QString& text)>;

    Paster(Providers providers, Clock& clock);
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

    // Throws PasterError(payloadWouldBecomeAttachment) when the target's
    // surface would turn the text into an attachment. `staysWithinLimit`
    // answers for the resolved surface of (bundle, role, signature).
    using TransportLimit = std::function<bool(const QString& text, const QString& bundleID,
                                              const std::optional<QString>& role,
                                              const std::optional<HostFieldSignature>& signature)>;
    static void validateTextTransport(const QString& text, const std::optional<QString>& targetBundleID,
                                      const std::optional<HostFieldSignature>& expectedFieldSignature,
                                      const TransportLimit& staysWithinLimit);

    static std::optional<QString> defaultFocusedApplicationBundleID(platform::Accessibility& accessibility,
                                                                    platform::Workspace& workspace);
    static std::optional<QString> defaultAXFocusedApplicationBundleID(platform::Accessibility& accessibility,
                                                                      platform::Workspace& workspace);

    const Providers& providers() const { return m_providers; }
    Clock& clock() const { return m_clock; }
    SerialExecutor& executor() { return m_executor; }

private:
    bool activateAppIfNeededOnExecutor(const QString& bundleID, std::optional<std::int32_t> expectedPID);
    bool verifyTargetAppFocusedOnExecutor(const QString& bundleID);

    const Providers m_providers;
    Clock& m_clock;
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
