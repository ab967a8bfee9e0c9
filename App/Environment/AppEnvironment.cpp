#include "App/Environment/AppEnvironment.h"

#include "Orb/Runtime/FlowRuntime.h"
#include "Platform/Linux/QtNetworkPath.h"
#include "VeskKit/Audio/TakeAudioStore.h"
#include "VeskKit/Auth/AuthController.h"
#include "VeskKit/Auth/ClientCertificate.h"
#include "VeskKit/Auth/EncryptedUserDataStore.h"
#include "VeskKit/Auth/KeychainStore.h"
#include "VeskKit/Auth/OrganisationTokenManager.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Dictation/DictationCoordinator.h"
#include "VeskKit/Dictation/FrontmostAppResolver.h"
#include "VeskKit/Flags/FeatureFlagStore.h"
#include "VeskKit/Network/ConnectivityMonitor.h"
#include "VeskKit/Persistence/CaptureJournal.h"
#include "VeskKit/Persistence/CapturePersister.h"
#include "VeskKit/Persistence/CaptureWriteQueue.h"
#include "VeskKit/Persistence/LocalMemoryStore.h"
#include "VeskKit/Persistence/PersistenceController.h"
#include "VeskKit/Persistence/TakeLedger.h"
#include "VeskKit/Service/HTTPTransport.h"
#include "VeskKit/Service/VeskRESTClient.h"
#include "VeskKit/Settings/SettingsStore.h"
#include "VeskKit/Styles/StyleCatalog.h"
#include "VeskKit/Telemetry/KeychainTelemetry.h"

#include <QPointer>

namespace vesk::app {

namespace {

QPointer<AppEnvironment>& primarySlot() {
    static QPointer<AppEnvironment> slot;
    return slot;
}

// The installed keychain as a platform keychain, for the sealed-data store.
std::shared_ptr<EncryptedUserDataStore> makeSealedData(AppEventBus& bus) {
    return std::make_shared<EncryptedUserDataStore>(KeychainStore::installedKeychain(), bus,
                                                    KeychainTelemetry::shared());
}

} // namespace

bool AppEnvironment::isRunningTests() {
    static const bool value = qEnvironmentVariableIsSet("XCTestConfigurationFilePath");
    return value;
}

AppEnvironment* AppEnvironment::primary() {
    return primarySlot().data();
}

void AppEnvironment::setPrimary(AppEnvironment* environment) {
    primarySlot() = environment;
}

AppEnvironment::AppEnvironment(SettingsStore& settings) : AppEnvironment(settings, Dependencies()) {}

AppEnvironment::AppEnvironment(SettingsStore& settings, Dependencies dependencies, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_deps(std::move(dependencies)),
      m_clock(m_deps.clock ? *m_deps.clock : Clock::system()),
      m_bus(m_deps.bus ? *m_deps.bus : AppEventBus::shared()),
      m_keychain(m_deps.keychain ? *m_deps.keychain : KeychainStore::shared()),
      m_serviceAvailability(0, 0, m_clock) {
    // Members that exist in both branches, in the order the rest relies on.
    auto path = m_deps.networkPath ? m_deps.networkPath : std::make_shared<platform::QtNetworkPathMonitor>();
    m_connectivity = std::make_unique<ConnectivityMonitor>(m_bus, std::move(path), m_clock);
    m_featureFlags = std::make_unique<FeatureFlagStore>(
        QStringLiteral("unconfigured"), FeatureFlagCacheStore(),
        []() -> QCoro::Task<FeatureFlagSet> { co_return FeatureFlagSet::empty(); }, m_clock);
    if (m_deps.workspace) {
        m_frontmostResolver = std::make_unique<FrontmostAppResolver>(*m_deps.workspace, m_deps.bundle.identifier());
    }

    if (!m_deps.testHost) m_settings.normalizeLanguagePreference();
    m_captureJournal = std::make_shared<CaptureJournal>();
    // The organisation service is an identity host: it sees the client certificate.
    m_fallbackTokenManager = std::make_shared<TokenManagerLite>(
        TokenManagerLite::defaultOrgServiceURL(), m_keychain,
        std::make_shared<QtHTTPPerformer>(m_network, m_clock, VeskClientIdentity::shared()), m_bus, m_clock);
    m_sealedData = m_deps.sealedData ? m_deps.sealedData : makeSealedData(m_bus);

    if (m_deps.testHost) {
        buildTestHost();
    } else {
        buildApplication();
    }
}

AppEnvironment::~AppEnvironment() {
    m_observers.clear();
    m_deferredReloadTask.cancel();
    m_featureFlagRefreshTask.cancel();
    m_connectivityBannerTask.cancel();
    m_authTransitionTask.cancel();
    if (m_sharedCoordinator) m_sharedCoordinator->cancel(TakeCancelReason::appQuit);
    // Writes still queued reach the store before it closes.
    if (m_captureWrites) m_captureWrites->drainBlocking();
}

void AppEnvironment::buildTestHost() {
    try {
        m_modelContainer = PersistenceController::makeInMemoryContainer();
    } catch (const std::exception&) {
        m_modelContainer = PersistenceController::makeInMemoryContainer();
    }
    m_captureWrites = std::make_unique<CaptureWriteQueue>(m_modelContainer, [journal = m_captureJournal](ModelContext& context) {
        CapturePersister::Options options;
        options.journal = journal;
        options.journalAllWrites = false;
        return std::make_unique<CapturePersister>(context, std::move(options));
    });
    userIDProvider = [] { return std::optional<QString>(); };
    m_clipboardStore = std::make_unique<ClipboardHistoryStore>(false);
    m_veskClipboardStore = std::make_unique<VeskClipboardStore>(
        std::shared_ptr<platform::UserDefaults>(&m_settings.orbDefaults(), [](platform::UserDefaults*) {}),
        VeskClipboardStore::defaultKey, VeskClipboardStore::defaultCap, false);
}

void AppEnvironment::buildApplication() {
    m_connectivity->start();
    const auto identity = LocalDevIdentity::fromBundle(m_deps.bundle);
    const VeskEndpoint endpoint = m_settings.endpoint();
    // A loopback endpoint with a development identity needs no sign-in.
    if (!(endpoint.allowsAnonymous() && identity)) {
        m_authController = AuthController::factory(m_deps.bundle, m_keychain, endpoint, m_sealedData);
    }
    if (m_authController) m_orgContext.adoptAuthenticatedTenantScope(m_authController->authenticatedTenantScope());

    openStore();

    m_clipboardStore = std::make_unique<ClipboardHistoryStore>(m_settings.clipboardHistoryEnabled());
    m_veskClipboardStore = std::make_unique<VeskClipboardStore>(
        std::shared_ptr<platform::UserDefaults>(&m_settings.orbDefaults(), [](platform::UserDefaults*) {}),
        VeskClipboardStore::defaultKey, VeskClipboardStore::defaultCap, true);

    // The owner of local captures: the signed-in user, else the development
    // identity of a loopback endpoint.
    userIDProvider = [this]() -> std::optional<QString> {
        if (m_authController) {
            if (const auto& id = m_authController->userID()) return id->toString(QUuid::WithoutBraces).toLower();
        }
        if (m_settings.endpoint().allowsAnonymous()) {
            if (const auto local = localIdentity()) return local->userID;
        }
        return std::nullopt;
    };
    m_localMemory = std::make_unique<LocalMemoryStore>(m_modelContainer, m_sealedData, userIDProvider, m_clock);

    const bool liveAllowed = FlowRuntime::shouldUseLiveServices(m_settings, false, SettingsStore::lockedEndpoint(),
                                                                m_deps.launch);
    if (liveAllowed && (endpoint.allowsAnonymous() || (m_authController && m_authController->isSignedIn()))) {
        enableLiveServices();
    }
    if (m_persistenceHealth.kind == PersistenceHealth::Kind::healthy) submitRecoveryJob();
    startConnectivityWatch();
}

void AppEnvironment::openStore() {
    CaptureStoreFile::LaunchStore launch = CaptureStoreFile::openAtLaunch(PersistenceController::storeURL());
    m_modelContainer = launch.container;
    PersistenceController::shared().register_(m_modelContainer);
    m_captureWrites = std::make_unique<CaptureWriteQueue>(
        m_modelContainer, [journal = m_captureJournal, all = launch.journalAllWrites](ModelContext& context) {
            CapturePersister::Options options;
            options.journal = journal;
            options.journalAllWrites = all;
            return std::make_unique<CapturePersister>(context, std::move(options));
        });
    m_persistenceHealth = launch.health;
}

std::optional<LocalDevIdentity> AppEnvironment::localIdentity() const {
    return LocalDevIdentity::fromBundle(m_deps.bundle);
}

std::optional<CaptureTenantScope> AppEnvironment::tenantScope() const {
    if (m_authController && m_authController->authenticatedTenantScope()) {
        return m_authController->authenticatedTenantScope();
    }
    return m_orgContext.activeTenantScope();
}

void AppEnvironment::setLastSessionCaptureID(std::optional<QUuid> id) {
    if (id == m_lastSessionCaptureID) return;
    m_lastSessionCaptureID = id;
    emit lastSessionCaptureIDChanged();
}

// MARK: Scopes

QString AppEnvironment::personalStyleCacheScope() const {
    const VeskEndpoint endpoint = m_settings.endpoint();
    const QString base = endpoint.httpBaseURL().toString().toLower();
    if (endpoint.allowsAnonymous()) {
        if (const auto local = localIdentity()) return base + QStringLiteral("-local-user-") + local->userID;
        return base + QStringLiteral("-anonymous");
    }
    const QString owner = userIDProvider ? userIDProvider().value_or(QString()).toLower() : QString();
    if (!owner.isEmpty()) return base + QStringLiteral("-user-") + owner + QStringLiteral("-personal");
    return base + QStringLiteral("-signed-out");
}

QString AppEnvironment::personalizationCacheScope() const {
    const QString start = personalStyleCacheScope();
    if (m_settings.endpoint().allowsAnonymous()) {
        const auto local = localIdentity();
        if (local && local->orgID && local->workspaceID) {
            return start + QStringLiteral("-org-") + *local->orgID + QStringLiteral("-workspace-") + *local->workspaceID;
        }
    }
    if (const auto scope = tenantScope()) {
        return start + QStringLiteral("-org-") + scope->orgId.toString(QUuid::WithoutBraces).toLower() +
               QStringLiteral("-workspace-") + scope->workspaceId.toString(QUuid::WithoutBraces).toLower();
    }
    return start;
}

std::optional<VeskSessionScope> AppEnvironment::currentVeskSessionScope() const {
    const VeskEndpoint endpoint = m_settings.endpoint();
    if (endpoint.allowsAnonymous()) {
        const auto local = localIdentity();
        if (local && local->orgID && local->workspaceID) {
            const QUuid org(*local->orgID), workspace(*local->workspaceID);
            if (!org.isNull() && !workspace.isNull()) return VeskSessionScope{endpoint.storageValue(), local->userID, org, workspace};
        }
    }
    const auto owner = userIDProvider ? userIDProvider() : std::nullopt;
    if (!owner) return std::nullopt;
    const auto scope = tenantScope();
    if (!scope) return std::nullopt;
    return VeskSessionScope{endpoint.storageValue(), owner->toLower(), scope->orgId, scope->workspaceId};
}

std::optional<QString> AppEnvironment::onboardingAccountID() const {
    if (!m_authController || !m_authController->isSignedIn() || m_settings.endpoint().allowsAnonymous()) {
        return std::nullopt;
    }
    const auto& id = m_authController->userID();
    if (!id) return std::nullopt;
    return id->toString(QUuid::WithoutBraces).toLower();
}

// MARK: Accessibility re-entry

void AppEnvironment::presentAccessibilityReentry() {
    const Duration now = m_clock.uptime();
    // Onboarding keeps no state of its own yet: without the hook nobody counts as onboarded.
    const bool onboarded = isOnboarded && isOnboarded();
    const bool recent = m_lastReentryActivationAt && now - *m_lastReentryActivationAt < std::chrono::seconds(5);
    if (onboarded) {
        if (m_accessibilityReentryActive && recent) return;
        if (!m_accessibilityReentryActive) {
            m_accessibilityReentryActive = true;
            emit accessibilityReentryActiveChanged();
        }
    } else if (recent) {
        return;
    }
    m_lastReentryActivationAt = now;
    if (openMainWindow) openMainWindow();
}

void AppEnvironment::dismissAccessibilityReentry() {
    if (!m_accessibilityReentryActive) return;
    m_accessibilityReentryActive = false;
    emit accessibilityReentryActiveChanged();
}

void AppEnvironment::completeAccessibilityReentry() {
    if (!m_accessibilityReentryActive) return;
    m_accessibilityReentryActive = false;
    emit accessibilityReentryActiveChanged();
    if (rearmHotkeysAfterGrant) rearmHotkeysAfterGrant();
    if (reapplyOrbVisibility) reapplyOrbVisibility();
}

void AppEnvironment::clearStaleAccessibilityReentryAfterOnboarding() {
    dismissAccessibilityReentry();
}

} // namespace vesk::app
