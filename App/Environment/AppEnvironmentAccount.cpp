#include "App/Environment/AppEnvironment.h"

#include "VeskKit/Audio/TakeAudioStore.h"
#include "VeskKit/Auth/AuthController.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Dictation/DictationCoordinator.h"
#include "VeskKit/Flags/FeatureFlagStore.h"
#include "VeskKit/Flags/PastePolicy.h"
#include "VeskKit/Flags/SlackAccessibilityPolicy.h"
#include "VeskKit/Persistence/LocalMemoryStore.h"
#include "VeskKit/Settings/SettingsStore.h"

#include <QPointer>

namespace vesk::app {

std::optional<QString> AppEnvironment::storedSignedInOwner() const {
    auto owner = m_settings.orbDefaults().string(lastSignedInOwnerKey);
    if (!owner || owner->isEmpty()) return std::nullopt;
    return owner;
}

void AppEnvironment::storeSignedInOwner(const std::optional<QString>& owner) {
    if (owner && !owner->isEmpty()) m_settings.orbDefaults().setString(lastSignedInOwnerKey, *owner);
}

void AppEnvironment::handleSignInChange(bool signedIn, std::optional<bool> sessionEndedBecauseExpired) {
    QPointer<AppEnvironment> weakSelf(this);
    if (signedIn) {
        // The previous owner outlives the process, so a sign-in after an
        // expiry and a relaunch still sees who was here before.
        const std::optional<QString> previous =
            m_lastKnownSignedInUserID ? m_lastKnownSignedInUserID : storedSignedInOwner();
        const std::optional<QString> current = userIDProvider ? userIDProvider() : std::nullopt;
        m_lastKnownSignedInUserID = current;
        storeSignedInOwner(current);
        if (current && !current->isEmpty()) {
            FeatureFlagStore* flags = m_featureFlags.get();
            spawn([weakSelf, flags, identity = *current](CancellationToken) -> QCoro::Task<void> {
                co_await flags->adopt(identity);
                if (!weakSelf || weakSelf->m_featureFlags.get() != flags) co_return;
                weakSelf->applyStylesPath();
                co_await flags->refresh();
                if (weakSelf && weakSelf->m_featureFlags.get() == flags) weakSelf->applyStylesPath();
            });
        }
        m_didTearDownForSignOut = false;
        if (previous && current && previous->compare(*current, Qt::CaseInsensitive) != 0) {
            clearAccountResidue(AccountBoundary::switchedUser(previous, current));
        }
        if (m_sharedCoordinator && m_livePersonalizationScope != personalizationCacheScope()) {
            tearDownLiveServices(TakeCancelReason::user);
        }
        enableLiveServices();

        m_authTransitionTask.cancel();
        TaskHandle previousTransition = m_authTransitionTask;
        const int generation = m_accountGeneration;
        m_authTransitionTask = spawn([weakSelf, previousTransition, generation](CancellationToken token) -> QCoro::Task<void> {
            const auto current = [&] {
                return weakSelf && !token.isCancelled() && weakSelf->m_accountGeneration == generation;
            };
            co_await previousTransition.finished();
            if (!current()) co_return;
            // Residue clearing must finish before account data is touched again.
            if (!weakSelf->m_atRestBoundaryTask.isFinished()) {
                TaskHandle boundary = weakSelf->m_atRestBoundaryTask;
                co_await boundary.finished();
                if (!current()) co_return;
            }
            co_await weakSelf->m_orgContext.refresh();
            if (!current()) co_return;
            // The workspace resolved differently from what the services were built for.
            if (weakSelf->m_livePersonalizationScope != weakSelf->personalizationCacheScope()) {
                weakSelf->reloadLiveServices();
                co_return;
            }
            if (const auto owner = weakSelf->userIDProvider(); owner && weakSelf->m_localMemory) {
                const int fenced = co_await weakSelf->m_localMemory->fenceToOwner(*owner);
                if (!current()) co_return;
                if (fenced > 0) {
                    weakSelf->m_bus.publish(AppEvent::Category::persistence, AppEvent::Severity::info,
                                            QStringLiteral("memory.ownerFenced"),
                                            QStringLiteral("quarantined=%1").arg(fenced));
                }
            }
            co_await weakSelf->refreshStyleCatalog(StyleWarmTrigger::signin);
        });
        return;
    }

    const bool expired = sessionEndedBecauseExpired.value_or(m_authController && m_authController->sessionEndedBecauseExpired());
    if (m_didTearDownForSignOut) return;
    m_didTearDownForSignOut = true;
    const std::optional<QString> owner = m_lastKnownSignedInUserID;
    m_deferredReloadTask.cancel();
    m_deferredReloadTask = TaskHandle();
    m_orgContext.reset();
    if (onRetainedAudioPurged) onRetainedAudioPurged();
    const std::shared_ptr<TakeAudioStore> audioStore = m_sharedAudioStore;
    if (expired) {
        if (m_sharedCoordinator) m_sharedCoordinator->cancel(TakeCancelReason::authExpiry);
        m_bus.publish(AppEvent::Category::auth, AppEvent::Severity::warning,
                      QStringLiteral("auth.expiredRecoveryPreserved"));
    } else if (m_sharedCoordinator) {
        m_sharedCoordinator->cancel(TakeCancelReason::user);
    }
    m_sharedAudioStore.reset();
    tearDownLiveServices(TakeCancelReason::user);
    clearAccountResidue(AccountBoundary::signedOut(!expired, owner));

    // An explicit sign-out deletes the owner's retained take audio; an
    // expiry keeps it so that failed takes can be recovered after signing in.
    if (!expired && audioStore && owner) {
        const QUuid id = QUuid::createUuid();
        m_retainedRecoveryCleanupTasks[id] = spawn([weakSelf, audioStore, owner, id](CancellationToken) -> QCoro::Task<void> {
            co_await audioStore->purgeRetainedAudio(owner);
            if (weakSelf) weakSelf->m_retainedRecoveryCleanupTasks.erase(id);
        });
    }

    TaskHandle previousTransition = m_authTransitionTask;
    m_authTransitionTask = spawn([weakSelf, previousTransition](CancellationToken) -> QCoro::Task<void> {
        co_await previousTransition.finished();
        if (weakSelf) co_await weakSelf->m_orgContext.refresh();
    });
}

void AppEnvironment::handleAuthenticatedTenantScopeChange(const std::optional<CaptureTenantScope>& scope) {
    if (!m_authController || !m_authController->isSignedIn()) return;
    const bool changed = m_orgContext.adoptAuthenticatedTenantScope(scope);
    if (!changed && m_livePersonalizationScope && *m_livePersonalizationScope == personalizationCacheScope()) return;
    if (onHeyVeskScopeInvalidated) onHeyVeskScopeInvalidated();
    m_bus.publish(AppEvent::Category::auth, AppEvent::Severity::warning, QStringLiteral("auth.tenantScopeChanged"));
    reloadLiveServices();
}

void AppEnvironment::clearAccountResidue(const AccountBoundary& boundary) {
    // Every task that captured the old generation now drops its result.
    ++m_accountGeneration;
    m_authTransitionTask.cancel();
    m_featureFlagRefreshTask.cancel();
    m_featureFlagRefreshTask = TaskHandle();

    spawn([flags = m_featureFlags.get()](CancellationToken) -> QCoro::Task<void> { co_await flags->signOut(); });
    PastePolicy::apply(false);
    SlackAccessibilityPolicy::apply(false);
    applyStylesPath();

    if (onHeyVeskScopeInvalidated) onHeyVeskScopeInvalidated();
    m_veskClipboardStore->clear();
    m_voiceSessions.clearLastDictation();
    setLastSessionCaptureID(std::nullopt);
    std::erase_if(m_trackedRuntimes, [](const TrackedRuntime& t) { return !t.runtime; });
    m_settings.orbDefaults().remove(flowPlaybackKey);
    if (m_localMemory) {
        spawn([memory = m_localMemory.get()](CancellationToken) -> QCoro::Task<void> { co_await memory->clearAll(); });
    }

    const QString ownerKnown = boundary.residueOwner() ? QStringLiteral("true") : QStringLiteral("false");
    if (!boundary.isAggressive()) {
        m_bus.publish(AppEvent::Category::app, AppEvent::Severity::info, QStringLiteral("account.residueCleared"),
                      QStringLiteral("reason=") + boundary.description() + QStringLiteral(" aggressive=false owner=") +
                          ownerKnown);
        return;
    }

    // A switch or an explicit sign-out also clears what is at rest on disk.
    m_clipboardStore->clearHistory();
    m_clipboardStore->stop();
    ++m_atRestBoundariesPending;
    TaskHandle previous = m_atRestBoundaryTask;
    QPointer<AppEnvironment> weakSelf(this);
    AppEventBus* bus = &m_bus;
    const QString detail =
        QStringLiteral("reason=") + boundary.description() + QStringLiteral(" aggressive=true owner=") + ownerKnown;
    m_atRestBoundaryTask = spawn([weakSelf, previous, bus, detail](CancellationToken) -> QCoro::Task<void> {
        co_await previous.finished();
        // The clipboard history service, the dictionary caches and the
        // evidence outbox keep nothing at rest on this desktop yet, so
        // nothing can fail to clear.
        bus->publish(AppEvent::Category::app, AppEvent::Severity::info, QStringLiteral("account.residueCleared"), detail);
        if (weakSelf) --weakSelf->m_atRestBoundariesPending;
    });
}

QCoro::Task<void> AppEnvironment::awaitAtRestBoundaries() {
    TaskHandle boundary = m_atRestBoundaryTask;
    co_await boundary.finished();
    for (auto cleanups = m_retainedRecoveryCleanupTasks; auto& [id, task] : cleanups) co_await task.finished();
}

} // namespace vesk::app
