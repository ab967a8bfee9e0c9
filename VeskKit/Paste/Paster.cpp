#include "VeskKit/Paste/Paster.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Flags/PastePolicy.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"
#include "VeskKit/ScreenContext/HostAppIdentity.h"
#include "VeskKit/Selection/SelectionSnapshotter.h"

#include <algorithm>

namespace vesk {

VESK_LOGGING_CATEGORY(lcPaster, "Paster")

namespace {

constexpr detail::RawTable<PostPreparationTargetPolicy, 2> kPolicies{{
    {PostPreparationTargetPolicy::expectedField, "expectedField"},
    {PostPreparationTargetPolicy::sameAppEditableFieldInExpectedWindow, "sameAppEditableFieldInExpectedWindow"},
}};

using RO = Paster::ClipboardRestorationOutcome;
constexpr detail::RawTable<RO, 5> kRestorationOutcomes{{
    {RO::restored, "restored"},
    {RO::ownershipChanged, "skipped_ownership_changed"},
    {RO::probeStillActive, "skipped_probe_still_active"},
    {RO::writeFailed, "restore_write_failed"},
    {RO::publicationUnproven, "not_scheduled_publication_unproven"},
}};

constexpr auto kFocusRecheckDelay = std::chrono::milliseconds(100);

// The process behind the system-wide "AXFocusedApplication", or none.
std::optional<std::int32_t> axFocusedApplicationPID(platform::Accessibility& accessibility) {
    const auto focused = accessibility.copyAttributeValue(accessibility.systemWideElement(),
                                                          QString::fromLatin1(platform::ax::focusedApplication));
    if (!focused.ok()) return std::nullopt;
    const auto element = focused.value.toElement();
    if (!element || element->isNull()) return std::nullopt;
    const auto pid = accessibility.pid(*element);
    if (!pid.ok()) return std::nullopt;
    return pid.value;
}

std::optional<QString> frontmostIdentity(platform::Workspace& workspace) {
    const auto front = workspace.frontmostApplication();
    return front ? hostAppIdentity(*front) : std::nullopt;
}

std::optional<PrePasteSnapshot> freshFocusedSnapshot(platform::Accessibility& accessibility,
                                                     platform::Workspace& workspace) {
    SelectionSnapshotter::CaptureOptions options;
    options.includeSettableValueFields = true;
    const auto capture = SelectionSnapshotter::captureFocusedEditableSnapshotResult(accessibility, workspace, options);
    return capture ? capture->snapshot : std::nullopt;
}

} // namespace

QString rawValue(PostPreparationTargetPolicy policy) {
    return detail::rawOf(kPolicies, policy);
}

template <>
std::optional<PostPreparationTargetPolicy> fromRaw<PostPreparationTargetPolicy>(QStringView raw) {
    return detail::parseRaw(kPolicies, raw);
}

QString rawValue(Paster::ClipboardRestorationOutcome outcome) {
    return detail::rawOf(kRestorationOutcomes, outcome);
}

template <>
std::optional<Paster::ClipboardRestorationOutcome> fromRaw<Paster::ClipboardRestorationOutcome>(QStringView raw) {
    return detail::parseRaw(kRestorationOutcomes, raw);
}

// MARK: Providers

Paster::Providers Paster::defaultProviders(platform::Accessibility& accessibility, platform::Workspace& workspace,
                                           platform::Input& input) {
    Providers providers;
    // The system's trust answer; the paster never runs on the main thread,
    // where the observed availability would decide instead.
    providers.axTrusted = [&accessibility] { return accessibility.isProcessTrusted(false); };
    providers.postKeyEvent = [&input](const platform::InputEvent& event) {
        input.post(platform::EventTapLocation::annotatedSession, event);
    };
    providers.restoreSnapshot = [](const PasteboardSnapshot&, const QString&) { return false; };
    providers.focusedApplicationBundleIDProvider = [&accessibility, &workspace] {
        return defaultFocusedApplicationBundleID(accessibility, workspace);
    };
    providers.axFocusedApplicationBundleIDProvider = [&accessibility, &workspace] {
        return defaultAXFocusedApplicationBundleID(accessibility, workspace);
    };
    // Each field provider takes its own fresh snapshot.
    providers.focusedFieldSignatureProvider = [&accessibility, &workspace]() -> std::optional<HostFieldSignature> {
        const auto snapshot = freshFocusedSnapshot(accessibility, workspace);
        return snapshot ? std::optional(snapshot->fieldSignature) : std::nullopt;
    };
    providers.focusedFieldElementIdentityProvider = [&accessibility, &workspace]() -> std::optional<std::uint64_t> {
        const auto snapshot = freshFocusedSnapshot(accessibility, workspace);
        return snapshot ? snapshot->elementIdentity : std::nullopt;
    };
    providers.focusedFieldWindowIdentityProvider = [&accessibility, &workspace]() -> std::optional<std::uint64_t> {
        const auto snapshot = freshFocusedSnapshot(accessibility, workspace);
        return snapshot ? snapshot->windowIdentity : std::nullopt;
    };
    providers.runningAppsProvider = [&workspace](const QString& bundleID) { return workspace.applications(bundleID); };
    providers.activate = [&workspace](std::int32_t pid) { return workspace.activate(pid); };
    return providers;
}

std::optional<QString> Paster::defaultFocusedApplicationBundleID(platform::Accessibility& accessibility,
                                                                 platform::Workspace& workspace) {
    const auto pid = axFocusedApplicationPID(accessibility);
    if (!pid) return frontmostIdentity(workspace);
    if (*pid == workspace.ownPid()) return workspace.ownBundleIdentifier();
    if (PastePolicy::v2Enabled() || *pid <= 0) return frontmostIdentity(workspace);
    if (const auto app = workspace.application(*pid); app && app->bundleIdentifier) return app->bundleIdentifier;
    const auto front = workspace.frontmostApplication();
    return front ? front->bundleIdentifier : std::nullopt;
}

std::optional<QString> Paster::defaultAXFocusedApplicationBundleID(platform::Accessibility& accessibility,
                                                                   platform::Workspace& workspace) {
    const auto pid = axFocusedApplicationPID(accessibility);
    if (!pid || *pid < 1) return std::nullopt;
    const auto app = workspace.application(*pid);
    return app ? hostAppIdentity(*app) : std::nullopt;
}

// MARK: Construction and handlers

Paster::Paster(Providers providers, Clock& clock) : Paster(std::move(providers), clock, Delivery{}) {}

Paster::Paster(Providers providers, Clock& clock, Delivery delivery)
    : m_providers(std::move(providers)), m_clock(clock), m_delivery(std::move(delivery)) {
    if (m_delivery.input && m_delivery.keyCodes) m_typer.emplace(*m_delivery.input, m_clock, *m_delivery.keyCodes);
}

// Pending restorations keep running: they hold the registry weakly.
Paster::~Paster() = default;

void Paster::setClipboardHandlers(WriteClipboard write, WritePayloadClipboard writePayload,
                                  RestoreCompleted snapshotRestoreCompleted) {
    std::lock_guard guard(m_handlersLock);
    m_onWriteClipboard = std::move(write);
    m_onWritePayloadClipboard = std::move(writePayload);
    m_onSnapshotRestoreCompleted = std::move(snapshotRestoreCompleted);
    m_onWriteClipboardWithCount = {};
    m_onWritePayloadClipboardWithCount = {};
}

void Paster::setClipboardPublicationHandlers(WriteClipboardWithCount write, WritePayloadClipboardWithCount writePayload,
                                             RestoreCompleted snapshotRestoreCompleted) {
    std::lock_guard guard(m_handlersLock);
    m_onWriteClipboardWithCount = std::move(write);
    m_onWritePayloadClipboardWithCount = std::move(writePayload);
    m_onSnapshotRestoreCompleted = std::move(snapshotRestoreCompleted);
    m_onWriteClipboard = {};
    m_onWritePayloadClipboard = {};
}

void Paster::setClipboardRestoreHandler(RestoreClipboard restore) {
    std::lock_guard guard(m_handlersLock);
    m_onRestoreClipboard = std::move(restore);
}

// MARK: Target checks

QCoro::Task<bool> Paster::activateAppIfNeeded(const QString& bundleID, std::optional<std::int32_t> expectedPID) {
    auto job = [this, bundleID, expectedPID] { return activateAppIfNeededOnExecutor(bundleID, expectedPID); };
    auto task = m_executor.run(std::move(job));
    const bool attempted = co_await std::move(task);
    co_return attempted;
}

bool Paster::activateAppIfNeededOnExecutor(const QString& bundleID, std::optional<std::int32_t> expectedPID) {
    const auto running = m_providers.runningAppsProvider(bundleID);
    const auto chosen = std::find_if(running.begin(), running.end(), [&](const platform::RunningApplication& app) {
        return !expectedPID || app.pid == *expectedPID;
    });
    if (chosen == running.end()) {
        qCCritical(lcPaster).nospace() << "Target app " << bundleID << " with pid "
                                       << (expectedPID ? QString::number(*expectedPID) : QStringLiteral("nil"))
                                       << " is not running — refusing paste (would land in the wrong app)";
        throw PasterError::targetAppGone(bundleID);
    }
    if (m_providers.focusedApplicationBundleIDProvider() == bundleID) {
        qCInfo(lcPaster).nospace() << "Target " << bundleID << " already focused; skipping redundant activation settle";
        return false;
    }
    if (m_providers.activate(chosen->pid)) {
        qCInfo(lcPaster).nospace() << "Activated " << bundleID << " for paste";
    } else {
        qCCritical(lcPaster).nospace() << "activate returned false for " << bundleID;
    }
    return true;
}

QCoro::Task<bool> Paster::verifyTargetAppFocused(const QString& bundleID) {
    auto job = [this, bundleID] { return verifyTargetAppFocusedOnExecutor(bundleID); };
    auto task = m_executor.run(std::move(job));
    const bool focused = co_await std::move(task);
    co_return focused;
}

bool Paster::verifyTargetAppFocusedOnExecutor(const QString& bundleID) {
    if (targetIsStillFocused(bundleID)) return true;
    // Nothing cancels this wait: the second check always runs.
    m_clock.sleepBlocking(kFocusRecheckDelay);
    return targetIsStillFocused(bundleID);
}

bool Paster::targetIsStillFocused(const QString& bundleID) const {
    if (m_providers.focusedApplicationBundleIDProvider() == bundleID) return true;
    if (!PastePolicy::v2Enabled()) return false;
    return m_providers.axFocusedApplicationBundleIDProvider() == bundleID;
}

bool Paster::focusedFieldMatches(const HostFieldSignature& expected,
                                 std::optional<std::uint64_t> expectedElementIdentity,
                                 std::optional<std::uint64_t> expectedWindowIdentity) const {
    const auto current = m_providers.focusedFieldSignatureProvider();
    if (!current || !expected.matches(*current)) return false;
    if (expectedWindowIdentity) {
        const auto window = m_providers.focusedFieldWindowIdentityProvider();
        if (!window || *window != *expectedWindowIdentity) return false;
        if (!expectedElementIdentity) return true;
    }
    if (!expectedElementIdentity) return true;
    const auto element = m_providers.focusedFieldElementIdentityProvider();
    return element && *element == *expectedElementIdentity;
}

void Paster::validateTextTransport(const QString& text, const std::optional<QString>& targetBundleID,
                                   const std::optional<HostFieldSignature>& expectedFieldSignature,
                                   const TransportLimit& staysWithinLimit) {
    std::optional<QString> bundleID = targetBundleID;
    if (!bundleID && expectedFieldSignature) bundleID = expectedFieldSignature->appBundleID;
    if (!bundleID || !staysWithinLimit) return;
    const std::optional<QString> role =
        expectedFieldSignature ? std::optional<QString>(expectedFieldSignature->role) : std::nullopt;
    if (!staysWithinLimit(text, *bundleID, role, expectedFieldSignature)) {
        throw PasterError(PasterError::Kind::payloadWouldBecomeAttachment);
    }
}

Paster::TransportLimit Paster::surfaceTransportLimit() {
    return [](const QString& text, const QString& bundleID, const std::optional<QString>& role,
              const std::optional<HostFieldSignature>& signature) {
        SurfaceSignals observed;
        observed.bundleID = bundleID;
        observed.axRole = role;
        observed.fieldSignature = signature;
        return SurfaceProfileResolver::resolve(observed).textPasteStaysWithinTransportLimit(text);
    };
}

} // namespace vesk
