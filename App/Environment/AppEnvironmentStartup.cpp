#include "App/Environment/AppEnvironment.h"

#include "Orb/Core/OrbBoxV3.h"
#include "VeskKit/Audio/TakeAudioStore.h"
#include "VeskKit/Auth/AuthController.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Flags/FeatureFlagStore.h"
#include "VeskKit/Flags/PastePolicy.h"
#include "VeskKit/Flags/SlackAccessibilityPolicy.h"
#include "VeskKit/Network/ConnectivityMonitor.h"
#include "VeskKit/Persistence/CaptureJournal.h"
#include "VeskKit/Persistence/CapturePersister.h"
#include "VeskKit/Persistence/CaptureWriteQueue.h"
#include "VeskKit/Persistence/EmptyFailedCaptureSweep.h"
#include "VeskKit/Persistence/TakeLedger.h"
#include "VeskKit/Service/VeskRESTClient.h"
#include "VeskKit/Settings/SettingsStore.h"
#include "VeskKit/Styles/StylesPath.h"

#include <QPointer>

namespace vesk::app {

namespace {

// The box flag is consulted once per process, at the first configuration
// with a known owner; it can only switch the box off.
bool& boxFlagAdopted() {
    static bool adopted = false;
    return adopted;
}

void applyFlagSwitches(const FeatureFlagStore& flags) {
    PastePolicy::apply(flags.isEnabled(PastePolicy::flagName, false));
    SlackAccessibilityPolicy::apply(flags.isEnabled(SlackAccessibilityPolicy::flagName, false));
}

} // namespace

// MARK: Flags

void AppEnvironment::configureFeatureFlags(const std::shared_ptr<VeskRESTClient>& rest, const VeskEndpoint& endpoint) {
    // The loop of the store being replaced ends first.
    m_featureFlagRefreshTask.cancel();
    std::weak_ptr<VeskRESTClient> weakRest = rest;
    m_featureFlags = std::make_unique<FeatureFlagStore>(
        endpoint.storageValue(), FeatureFlagCacheStore(),
        [weakRest]() -> QCoro::Task<FeatureFlagSet> {
            auto client = weakRest.lock();
            if (!client) throw std::runtime_error("the live services were rebuilt");
            co_return co_await client->featureFlags();
        },
        m_clock);
    emit featureFlagsChanged();
    applyFlagSwitches(*m_featureFlags);
    applyStylesPath();

    const QString owner = userIDProvider ? userIDProvider().value_or(QString()) : QString();
    QPointer<AppEnvironment> weakSelf(this);
    FeatureFlagStore* flags = m_featureFlags.get();
    // The owner's cached flags first, then the refresh loop over them.
    m_featureFlagRefreshTask = spawn([weakSelf, flags, owner](CancellationToken token) -> QCoro::Task<void> {
        if (!owner.isEmpty()) {
            co_await flags->adopt(owner);
            if (!weakSelf || token.isCancelled()) co_return;
            applyFlagSwitches(*flags);
            if (!boxFlagAdopted()) {
                boxFlagAdopted() = true;
                if (!flags->isEnabled(OrbBoxV3::flagName, true)) OrbBoxV3::setOn(false);
            }
            weakSelf->applyStylesPath();
        }
        if (weakSelf) weakSelf->startFeatureFlagRefresh();
    });
}

void AppEnvironment::startFeatureFlagRefresh() {
    m_featureFlagRefreshTask.cancel();
    QPointer<AppEnvironment> weakSelf(this);
    Clock* clock = &m_clock;
    m_featureFlagRefreshTask = spawn([weakSelf, clock](CancellationToken token) -> QCoro::Task<void> {
        while (!token.isCancelled()) {
            if (weakSelf) {
                FeatureFlagStore* flags = weakSelf->m_featureFlags.get();
                co_await flags->refresh();
                if (weakSelf && weakSelf->m_featureFlags.get() == flags) {
                    applyFlagSwitches(*flags);
                    weakSelf->applyStylesPath();
                }
            }
            co_await clock->sleep(featureFlagRefreshPeriod, token);
        }
    });
}

void AppEnvironment::applyStylesPath() {
    StylesPath& path = StylesPath::shared();
    path.setPlatformStylesEnabled(!m_deps.testHost);
    // The styles page rollout decides who follows the platform route; until
    // it exists nobody does, and a previously applied owner is cleared.
    if (StylesPath::isOn()) path.applyOwner(std::nullopt);
}

QCoro::Task<void> AppEnvironment::refreshStyleCatalog(StyleWarmTrigger) {
    // The styles store fills the catalog; until it exists there is nothing to warm.
    co_return;
}

// MARK: Start-up jobs

void AppEnvironment::submitRecoveryJob() {
    auto journal = m_captureJournal;
    auto defaults = std::shared_ptr<platform::UserDefaults>(&m_settings.orbDefaults(), [](platform::UserDefaults*) {});
    QPointer<AppEnvironment> weakSelf(this);
    m_captureWrites->submit([journal, defaults, weakSelf](CaptureWriteQueue::Deps& deps) {
        if (journal->hasEntries()) journal->replayIntoStore(deps.context);
        TakeLedgerRecovery::recover(TakeLedger::directoryURL(), deps.persister);
        const auto swept = EmptyFailedCaptureSweep::sweepIfNeeded(
            deps.context, *defaults, [](ModelContext& context) { context.save(); });
        if (swept && !swept->empty()) {
            std::vector<QUuid> takes = *swept;
            // The environment is only ever touched on the main thread.
            postToMain([weakSelf, takes] {
                if (!weakSelf || !weakSelf->m_sharedAudioStore) return;
                spawn([store = weakSelf->m_sharedAudioStore, takes](CancellationToken) -> QCoro::Task<void> {
                    co_await EmptyFailedCaptureSweep::discardRetainedAudio(takes, *store);
                });
            });
        }
    });
}

void AppEnvironment::startConnectivityWatch() {
    QPointer<AppEnvironment> weakSelf(this);
    auto snapshots = std::make_shared<AsyncStream<ConnectivityMonitor::Snapshot>>(m_connectivity->snapshots());
    m_connectivityBannerTask = spawn([weakSelf, snapshots](CancellationToken) -> QCoro::Task<void> {
        bool previousOffline = false;
        while (auto snapshot = co_await snapshots->next()) {
            if (!weakSelf) co_return;
            const bool offline = !snapshot->satisfied;
            if (weakSelf->m_isNetworkOffline != offline) {
                weakSelf->m_isNetworkOffline = offline;
                emit weakSelf->isNetworkOfflineChanged();
            }
            // The path came back: the session's access may have lapsed meanwhile.
            if (previousOffline && !offline && weakSelf->m_authController) {
                QPointer<AuthController> auth(weakSelf->m_authController.get());
                spawn([auth](CancellationToken) -> QCoro::Task<void> {
                    if (auth) co_await auth->refreshAccessNow(KratosAuthService::RefreshTrigger::networkRestored);
                });
            }
            previousOffline = offline;
        }
    });
}

} // namespace vesk::app
