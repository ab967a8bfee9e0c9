#include "App/Environment/AppEnvironment.h"

#include "Orb/Engine/FlowServices.h"
#include "Orb/Runtime/FlowRuntime.h"
#include "VeskKit/Audio/TakeAudioStore.h"
#include "VeskKit/Auth/AuthController.h"
#include "VeskKit/Auth/OrganisationTokenManager.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Dictation/DictationCoordinator.h"
#include "VeskKit/Dictation/LiveDictationService.h"
#include "VeskKit/Network/ConnectivityMonitor.h"
#include "VeskKit/Persistence/CaptureWriteQueue.h"
#include "VeskKit/Persistence/TakeLedger.h"
#include "VeskKit/Service/ClientIdentity.h"
#include "VeskKit/Service/HTTPTransport.h"
#include "VeskKit/Service/VeskRESTClient.h"
#include "VeskKit/Settings/SettingsStore.h"
#include "VeskKit/Styles/StyleCatalog.h"

#include <QPointer>

namespace vesk::app {

namespace {

// Phases in which a runtime's take still runs.
bool isRunningPhase(FlowPhase phase) {
    return VoiceSessionStore::isActivePhase(phase);
}

} // namespace

bool AppEnvironment::retainFailedTakeAudio() const {
    return m_settings.orbDefaults().boolValue(retainFailedTakeAudioKey).value_or(true);
}

void AppEnvironment::enableLiveServices() {
    if (m_deps.testHost || m_sharedCoordinator) return;
    const VeskEndpoint endpoint = m_settings.endpoint();

    // The token source: the signed-in account, else the development identity
    // of a loopback endpoint, else the organisation token left in the keychain.
    std::optional<TokenProvider> tokenProvider;
    std::optional<TokenInvalidator> tokenInvalidator;
    if (m_authController) {
        tokenProvider = m_authController->tokenProvider();
        QPointer<AuthController> weakAuth(m_authController.get());
        tokenInvalidator = [weakAuth]() -> QCoro::Task<void> {
            if (weakAuth) co_await weakAuth->invalidateAccessToken();
        };
    } else if (endpoint.allowsAnonymous()) {
        if (localIdentity()) tokenProvider = LocalDevIdentity::tokenProvider(endpoint);
    } else {
        tokenProvider = m_fallbackTokenManager->provider();
        std::weak_ptr<TokenManagerLite> weakManager = m_fallbackTokenManager;
        tokenInvalidator = [weakManager]() -> QCoro::Task<void> {
            if (auto manager = weakManager.lock()) co_await manager->invalidate();
        };
    }

    auto rest = std::make_shared<VeskRESTClient>(endpoint, tokenProvider, tokenInvalidator,
                                                 std::make_shared<QtHTTPPerformer>(m_network, m_clock),
                                                 ClientIdentity::current(), m_bus);
    configureFeatureFlags(rest, endpoint);
    auto catalog = std::make_shared<StyleCatalog>();

    if (!m_processAudioStore) {
        m_processAudioStore = std::make_shared<TakeAudioStore>(
            TakeAudioStore::directoryURL(), TakeAudioStore::legacyDirectoryURL(), retainedAudioMaxTotalBytes,
            retainedAudioMaxTakes, m_clock, retainedAudioMaxPendingWriteBytes, TakeAudioStore::BeforeQueuedWrite{},
            m_bus);
        m_processAudioStore->scheduleLaunchPreparation();
    }
    auto ledger = std::make_shared<TakeLedger>(userIDProvider);

    DictationCoordinator::Dependencies deps;
    deps.endpoint = endpoint;
    deps.styleCatalog = catalog;
    deps.settings = &m_settings;
    deps.tokenProvider = tokenProvider;
    deps.tokenInvalidator = tokenInvalidator;
    deps.ownerUserIDProvider = userIDProvider;
    QPointer<AppEnvironment> weakSelf(this);
    deps.tenantScopeProvider = [weakSelf]() -> std::optional<CaptureTenantScope> {
        if (!weakSelf) return std::nullopt;
        return weakSelf->tenantScope();
    };
    deps.requiresTenantContext = m_authController && !endpoint.allowsAnonymous();
    deps.makeAudioSource = m_deps.makeAudioSource;
    deps.requestMicPermission = m_deps.requestMicPermission;
    deps.clock = &m_clock;
    deps.ledger = ledger;
    ConnectivityMonitor* connectivity = m_connectivity.get();
    deps.isLikelyOffline = [connectivity] { return connectivity->isLikelyOfflineNow(); };
    deps.audioStore = m_processAudioStore;
    deps.retainFailedTakeAudio = [weakSelf] { return !weakSelf || weakSelf->retainFailedTakeAudio(); };
    ServiceAvailabilityGate* gate = &m_serviceAvailability;
    deps.reportServiceAvailability = [gate](bool reachable, std::optional<QString> trigger,
                                            std::optional<QString> priorTraceID) {
        if (reachable) {
            gate->recordReachable();
        } else {
            gate->recordUnavailable(trigger.value_or(QStringLiteral("transport_failure")), priorTraceID);
        }
    };
    auto coordinator = DictationCoordinator::create(std::move(deps));
    coordinator->onCapture = [weakSelf](const CaptureDraft& draft) -> std::shared_ptr<CapturePersistenceReceipt> {
        if (!weakSelf) {
            return CapturePersistenceReceipt::resolved(
                CapturePersistenceResult::failed(draft.takeID.value_or(QUuid::createUuid())));
        }
        return weakSelf->persistCapture(draft);
    };

    // Published in one pass, so nobody sees a coordinator without its client.
    m_rest = rest;
    m_styleCatalog = catalog;
    m_sharedAudioStore = m_processAudioStore;
    m_takeLedger = ledger;
    m_sharedCoordinator = coordinator;
    m_liveEndpoint = endpoint;
    m_livePersonalizationScope = personalizationCacheScope();
    emit liveServicesChanged();

    // Retained audio of a user who turned retention off does not outlive the launch.
    if (!retainFailedTakeAudio()) {
        spawn([store = m_processAudioStore](CancellationToken) -> QCoro::Task<void> {
            co_await store->drainAudioOperations();
            co_await store->purgeAllRetainedAudio();
        });
    }
    if (m_clipboardStore) {
        spawn([weakSelf](CancellationToken) -> QCoro::Task<void> {
            if (weakSelf && !weakSelf->m_atRestBoundaryTask.isFinished()) {
                TaskHandle boundary = weakSelf->m_atRestBoundaryTask;
                co_await boundary.finished();
            }
            if (weakSelf) weakSelf->m_clipboardStore->rearmAfterAccountBoundary();
        });
    }
    reinstallLiveServicesOnTrackedRuntimes();
}

std::shared_ptr<CapturePersistenceReceipt> AppEnvironment::persistCapture(const CaptureDraft& draft) {
    const QUuid takeID = draft.takeID.value_or(QUuid::createUuid());
    const QString clipboardText = draft.formattedText.trimmed().isEmpty() ? draft.rawText : draft.formattedText;
    if (m_settings.incognitoMode()) {
        // Incognito: nothing reaches the store, user defaults or a file.
        setLastSessionCaptureID(std::nullopt);
        m_veskClipboardStore->recordLastOnly(clipboardText);
        return CapturePersistenceReceipt::resolved(CapturePersistenceResult::suppressed(takeID));
    }
    const int generation = m_accountGeneration;
    const std::optional<QString> owner =
        draft.ownerUserId ? std::optional<QString>(draft.ownerUserId->toLower()) : std::nullopt;
    AppEventBus* bus = &m_bus;
    auto receipt = m_captureWrites->submitPersist(draft, owner, [bus](QUuid id) {
        bus->publish(AppEvent::Category::persistence, AppEvent::Severity::info, QStringLiteral("capture.persisted"),
                     QStringLiteral("take=") + id.toString(QUuid::WithoutBraces));
    });
    QPointer<AppEnvironment> weakSelf(this);
    spawn([weakSelf, receipt, generation, owner, clipboardText](CancellationToken) -> QCoro::Task<void> {
        const CapturePersistenceResult result = co_await receipt->value();
        if (result.kind != CapturePersistenceResult::Kind::committed || !weakSelf) co_return;
        // A capture committed after the account moved on is not this session's.
        if (weakSelf->m_accountGeneration != generation) co_return;
        auto current = weakSelf->userIDProvider ? weakSelf->userIDProvider() : std::nullopt;
        if (current) current = current->toLower();
        if (current != owner) co_return;
        weakSelf->setLastSessionCaptureID(result.captureID);
        weakSelf->m_veskClipboardStore->record(clipboardText);
    });
    return receipt;
}

void AppEnvironment::tearDownLiveServices(TakeCancelReason reason) {
    if (m_sharedCoordinator) m_sharedCoordinator->cancel(reason);
    m_sharedCoordinator.reset();
    m_rest.reset();
    m_styleCatalog.reset();
    m_takeLedger.reset();
    m_liveEndpoint.reset();
    m_livePersonalizationScope.reset();
    emit liveServicesChanged();
}

// MARK: Runtimes

bool AppEnvironment::installOrbServices(FlowRuntime& runtime,
                                        std::function<std::optional<AppContextWire>()> appContext,
                                        bool heyVeskSessionsEnabled) {
    TrackedRuntime entry{QPointer<FlowRuntime>(&runtime), std::move(appContext), heyVeskSessionsEnabled};
    std::erase_if(m_trackedRuntimes, [&](const TrackedRuntime& t) { return !t.runtime || t.runtime == &runtime; });
    m_trackedRuntimes.push_back(entry);
    if (!m_sharedCoordinator || !m_rest || !m_styleCatalog) return false;
    installLiveServices(entry);
    return true;
}

void AppEnvironment::reinstallLiveServicesOnTrackedRuntimes() {
    if (!m_sharedCoordinator || !m_rest || !m_styleCatalog) return;
    std::erase_if(m_trackedRuntimes, [](const TrackedRuntime& t) { return !t.runtime; });
    for (const TrackedRuntime& entry : m_trackedRuntimes) installLiveServices(entry);
}

void AppEnvironment::installLiveServices(const TrackedRuntime& entry) {
    FlowRuntime* runtime = entry.runtime;
    if (!runtime) return;
    runtime->dictationCoordinator = m_sharedCoordinator;
    ConnectivityMonitor* connectivity = m_connectivity.get();
    runtime->engine().isLikelyOffline = [connectivity] { return connectivity->isLikelyOfflineNow(); };
    SettingsStore* settings = &m_settings;
    auto dictation = std::make_shared<LiveDictationService>(
        m_sharedCoordinator, DictationCoordinator::SessionSource::orb, DictationCoordinator::SessionSink::hostApp,
        [settings] { return settings->autoEditAfterDictation(); },
        [settings]() -> std::optional<QString> {
            // Spaces and tabs only: a line break is part of the hint.
            QString hint = settings->languageHint();
            qsizetype start = 0, end = hint.size();
            while (start < end && (hint[start] == u' ' || hint[start] == u'\t')) ++start;
            while (end > start && (hint[end - 1] == u' ' || hint[end - 1] == u'\t')) --end;
            hint = hint.mid(start, end - start);
            if (hint.isEmpty()) return std::nullopt;
            return hint;
        },
        entry.appContext);
    runtime->engine().setServices(dictation, std::make_shared<UnavailableEditService>());
}

// MARK: Reload

bool AppEnvironment::isTakeRunning() const {
    for (const TrackedRuntime& entry : m_trackedRuntimes) {
        if (entry.runtime && isRunningPhase(entry.runtime->engine().phase())) return true;
    }
    return m_sharedCoordinator && m_sharedCoordinator->isBusy();
}

void AppEnvironment::reloadLiveServices() {
    if (m_deps.testHost) return;
    if (isTakeRunning()) {
        if (!m_deferredReloadTask.isFinished()) return;
        m_bus.publish(AppEvent::Category::app, AppEvent::Severity::info, QStringLiteral("liveServices.reloadDeferred"),
                      QStringLiteral("active_take"));
        QPointer<AppEnvironment> weakSelf(this);
        Clock* clock = &m_clock;
        m_deferredReloadTask = spawn([weakSelf, clock](CancellationToken token) -> QCoro::Task<void> {
            while (weakSelf && weakSelf->isTakeRunning()) co_await clock->sleep(deferredReloadPoll, token);
            if (!weakSelf || token.isCancelled()) co_return;
            weakSelf->m_deferredReloadTask = TaskHandle();
            weakSelf->reloadLiveServices();
        });
        return;
    }
    m_deferredReloadTask.cancel();
    m_deferredReloadTask = TaskHandle();
    m_serviceAvailability.reset();
    tearDownLiveServices(TakeCancelReason::user);
    if (m_authController && m_authController->isSignedIn()) {
        handleSignInChange(true);
    } else {
        enableLiveServices();
    }
}

} // namespace vesk::app
