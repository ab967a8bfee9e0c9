#pragma once

#include "App/Environment/AppNavigation.h"
#include "App/Environment/ClipboardHistoryStore.h"
#include "App/Environment/EnvironmentTypes.h"
#include "App/Environment/ProgramBundle.h"
#include "App/Environment/VeskClipboardStore.h"
#include "App/Environment/VoiceSessionStore.h"
#include "App/Organisation/OrgContextController.h"
#include "Orb/Models/FlowSettings.h"
#include "Orb/Runtime/FlowRuntime.h"
#include "Platform/BundleInfo.h"
#include "Platform/Clock.h"
#include "Platform/LaunchEnvironment.h"
#include "Platform/NetworkPath.h"
#include "VeskKit/Auth/AuthToken.h"
#include "VeskKit/Contracts/CaptureDraft.h"
#include "VeskKit/Contracts/CaptureTenantScope.h"
#include "VeskKit/Service/ContextMessage.h"
#include "VeskKit/Contracts/TakeCancelReason.h"
#include "VeskKit/Contracts/VeskSessionScope.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/NotificationCenter.h"
#include "VeskKit/Network/ServiceAvailabilityGate.h"
#include "VeskKit/Persistence/CapturePersistenceReceipt.h"
#include "VeskKit/Persistence/PersistenceHealth.h"
#include "VeskKit/Service/VeskEndpoint.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vesk {
class AppEventBus;
class AudioSource;
class AuthController;
class CaptureJournal;
class CaptureWriteQueue;
class ConnectivityMonitor;
class DictationCoordinator;
class EncryptedUserDataStore;
class FeatureFlagStore;
class FrontmostAppResolver;
class KeychainStore;
class LocalMemoryStore;
class ModelContainer;
class SettingsStore;
class StyleCatalog;
class TakeAudioStore;
class TakeLedger;
class TokenManagerLite;
class VeskRESTClient;
namespace platform {
class Workspace;
}
} // namespace vesk

namespace vesk::app {



// The application's one environment object: it owns the settings, every
// long-lived store and service, the live services that follow the account
// and endpoint (REST client, style catalog, take audio, take ledger, the one
// take driver), the hooks through which pages reach the orb and the windows,
// and the keys of every account-scoped cache. Main thread only. The program
// builds exactly one, over SettingsStore::shared(), so the process has one
// settings store.
class AppEnvironment : public QObject {
    Q_OBJECT
public:
    // Process seams. Everything left empty takes the program's own.
    struct Dependencies {
        // The in-memory graph without network, sign-in or disk store.
        bool testHost = isRunningTests();
        Clock* clock = nullptr;
        AppEventBus* bus = nullptr;
        platform::BundleInfo bundle = programBundle();
        platform::LaunchEnvironment launch = platform::LaunchEnvironment::fromProcess();
        KeychainStore* keychain = nullptr;
        // The one sealed-data store of the process; made over the installed
        // keychain when absent.
        std::shared_ptr<EncryptedUserDataStore> sealedData;
        std::shared_ptr<platform::NetworkPathMonitor> networkPath;
        // The frontmost-application resolver follows it when given.
        platform::Workspace* workspace = nullptr;
        // The take's microphone; required for takes.
        std::function<std::shared_ptr<AudioSource>()> makeAudioSource;
        std::function<QCoro::Task<bool>()> requestMicPermission;
    };

    // One runtime that carries the orb services, kept so that a rebuild of
    // the live services reaches it again.
    struct TrackedRuntime {
        QPointer<FlowRuntime> runtime;
        std::function<std::optional<AppContextWire>()> appContext;
        bool heyVeskSessionsEnabled = false;
    };

    static constexpr auto deferredReloadPoll = std::chrono::milliseconds(100);
    static constexpr auto featureFlagRefreshPeriod = std::chrono::seconds(900);
    static constexpr std::int64_t retainedAudioMaxTotalBytes = 1073741824;
    static constexpr int retainedAudioMaxTakes = 100;
    static constexpr std::int64_t retainedAudioMaxPendingWriteBytes = 1310720;
    static inline const QString retainFailedTakeAudioKey = QStringLiteral("vesk.retainFailedTakeAudio");
    static inline const QString flowPlaybackKey = QStringLiteral("veskFlowPlayback");
    // The owner of the last sign-in, kept across launches so that the next
    // user's sign-in after an expiry and a relaunch still clears residue.
    static inline const QString lastSignedInOwnerKey = QStringLiteral("vesk.account.lastSignedInOwner");
    static inline const QString usageRefreshNotification = QStringLiteral("dev.tarnel.vesk.usageShouldRefresh");
    static inline const QString productScopeResetNotification = QStringLiteral("dev.tarnel.vesk.productScopeDidReset");

    // Under a unit-test harness of the platform: the process environment
    // holds "XCTestConfigurationFilePath".
    static bool isRunningTests();

    // The live environment, set by its owner; empty once it is gone.
    static AppEnvironment* primary();
    static void setPrimary(AppEnvironment* environment);

    explicit AppEnvironment(SettingsStore& settings);
    AppEnvironment(SettingsStore& settings, Dependencies dependencies, QObject* parent = nullptr);
    ~AppEnvironment() override;

    // MARK: Stores and services

    SettingsStore& settings() const { return m_settings; }
    VoiceSessionStore& voiceSessions() { return m_voiceSessions; }
    AppNavigation& navigation() { return m_navigation; }
    ClipboardHistoryStore& clipboardStore() { return *m_clipboardStore; }
    VeskClipboardStore& veskClipboardStore() { return *m_veskClipboardStore; }
    AuthController* authController() const { return m_authController.get(); }
    OrgContextController& orgContext() { return m_orgContext; }
    ConnectivityMonitor& connectivity() { return *m_connectivity; }
    FeatureFlagStore& featureFlags() { return *m_featureFlags; }
    ServiceAvailabilityGate& serviceAvailability() { return m_serviceAvailability; }
    FrontmostAppResolver* frontmostResolver() const { return m_frontmostResolver.get(); }
    const std::shared_ptr<ModelContainer>& modelContainer() const { return m_modelContainer; }
    CaptureWriteQueue& captureWrites() { return *m_captureWrites; }
    const std::shared_ptr<CaptureJournal>& captureJournal() const { return m_captureJournal; }
    const PersistenceHealth& persistenceHealth() const { return m_persistenceHealth; }
    const std::shared_ptr<TokenManagerLite>& fallbackTokenManager() const { return m_fallbackTokenManager; }
    const std::shared_ptr<EncryptedUserDataStore>& sealedData() const { return m_sealedData; }
    LocalMemoryStore* localMemory() const { return m_localMemory.get(); }
    bool isNetworkOffline() const { return m_isNetworkOffline; }

    // MARK: Live services (none until enabled)

    const std::shared_ptr<DictationCoordinator>& sharedCoordinator() const { return m_sharedCoordinator; }
    const std::shared_ptr<VeskRESTClient>& rest() const { return m_rest; }
    const std::shared_ptr<StyleCatalog>& styleCatalog() const { return m_styleCatalog; }
    const std::shared_ptr<TakeAudioStore>& sharedAudioStore() const { return m_sharedAudioStore; }
    const std::shared_ptr<TakeLedger>& takeLedger() const { return m_takeLedger; }
    const std::optional<VeskEndpoint>& liveEndpoint() const { return m_liveEndpoint; }
    const std::optional<QString>& livePersonalizationScope() const { return m_livePersonalizationScope; }
    const std::optional<QUuid>& lastSessionCaptureID() const { return m_lastSessionCaptureID; }

    // Builds the live services for the current endpoint and account; does
    // nothing while they exist or in the test host.
    void enableLiveServices();
    // Tears the live services down and builds them again; deferred, polling
    // every 0.1 s, while a take runs.
    void reloadLiveServices();
    bool hasDeferredReload() const { return !m_deferredReloadTask.isFinished(); }
    // Installs the live dictation service on `runtime` and keeps it for
    // later rebuilds. False when the live services do not exist yet.
    bool installOrbServices(FlowRuntime& runtime, std::function<std::optional<AppContextWire>()> appContext,
                            bool heyVeskSessionsEnabled);

    // MARK: Accounts

    void handleSignInChange(bool signedIn, std::optional<bool> sessionEndedBecauseExpired = std::nullopt);
    void handleAuthenticatedTenantScopeChange(const std::optional<CaptureTenantScope>& scope);
    int accountGeneration() const { return m_accountGeneration; }
    // Aggressive boundary work still running on disk; quit waits for it.
    int atRestBoundariesPending() const { return m_atRestBoundariesPending; }
    QCoro::Task<void> awaitAtRestBoundaries();

    // MARK: Scopes

    std::function<std::optional<QString>()> userIDProvider;
    QString personalStyleCacheScope() const;
    QString personalizationCacheScope() const;
    std::optional<VeskSessionScope> currentVeskSessionScope() const;
    std::optional<QString> onboardingAccountID() const;

    // MARK: Flags

    void configureFeatureFlags(const std::shared_ptr<VeskRESTClient>& rest, const VeskEndpoint& endpoint);
    void applyStylesPath();
    QCoro::Task<void> refreshStyleCatalog(StyleWarmTrigger trigger);

    // MARK: Accessibility re-entry

    bool accessibilityReentryActive() const { return m_accessibilityReentryActive; }
    void presentAccessibilityReentry();
    void dismissAccessibilityReentry();
    void completeAccessibilityReentry();
    void clearStaleAccessibilityReentryAfterOnboarding();

    // MARK: Host hooks (installed by the delegate and the root view; absent
    // until then, and a caller that finds one absent does nothing)

    std::function<void(const std::function<void(FlowSettings&)>&)> applyOrbAppearance;
    std::function<void(bool)> setOrbVisible;
    std::function<void(const QString& visibility)> setOrbVisibility;
    std::function<void(bool)> setOrbInputIsolated;
    std::function<void(FlowRuntime*)> activateOnboardingInput;
    std::function<void(bool)> suppressVeskDuringOnboarding;
    std::function<void(const QString& hotkey)> applyHotkey;
    std::function<void(bool)> applyReduceMotion;
    std::function<void()> reapplyOrbVisibility;
    std::function<void()> revealOrbForTake;
    std::function<bool()> orbIsOnScreen;
    std::function<void()> rearmHotkeysAfterGrant;
    std::function<void()> replayOnboarding;
    std::function<void()> checkForUpdates;
    std::function<void()> openMainWindow;
    std::function<bool()> isOnboarded;
    std::function<FlowRuntime*()> hotkeyTakeRuntime;
    std::function<void(bool)> onMainWindowChange;
    std::function<bool(QObject* window)> hideMainWindowAtLaunch;
    bool mainWindowOpenActionCaptured = false;
    std::optional<QDateTime> lastVoiceAttemptAt;
    std::function<void()> onRetainedAudioPurged;
    std::function<void(QUuid)> onRetainedAudioReady;
    std::function<void()> onHeyVeskScopeInvalidated;

signals:
    void liveServicesChanged();
    void featureFlagsChanged();
    void isNetworkOfflineChanged();
    void accessibilityReentryActiveChanged();
    void lastSessionCaptureIDChanged();

private:
    void buildTestHost();
    void buildApplication();
    void openStore();
    std::shared_ptr<CapturePersistenceReceipt> persistCapture(const CaptureDraft& draft);
    void tearDownLiveServices(TakeCancelReason reason);
    bool isTakeRunning() const;
    void reinstallLiveServicesOnTrackedRuntimes();
    void installLiveServices(const TrackedRuntime& entry);
    void clearAccountResidue(const AccountBoundary& boundary);
    void startFeatureFlagRefresh();
    void submitRecoveryJob();
    void startConnectivityWatch();
    void setLastSessionCaptureID(std::optional<QUuid> id);
    std::optional<CaptureTenantScope> tenantScope() const;
    std::optional<LocalDevIdentity> localIdentity() const;
    std::optional<QString> storedSignedInOwner() const;
    void storeSignedInOwner(const std::optional<QString>& owner);
    bool retainFailedTakeAudio() const;

    SettingsStore& m_settings;
    Dependencies m_deps;
    Clock& m_clock;
    AppEventBus& m_bus;
    KeychainStore& m_keychain;
    QNetworkAccessManager m_network;

    VoiceSessionStore m_voiceSessions;
    AppNavigation m_navigation;
    OrgContextController m_orgContext;
    std::unique_ptr<ConnectivityMonitor> m_connectivity;
    std::unique_ptr<FeatureFlagStore> m_featureFlags;
    ServiceAvailabilityGate m_serviceAvailability;
    std::unique_ptr<FrontmostAppResolver> m_frontmostResolver;

    std::shared_ptr<CaptureJournal> m_captureJournal;
    std::shared_ptr<TokenManagerLite> m_fallbackTokenManager;
    std::shared_ptr<EncryptedUserDataStore> m_sealedData;
    std::unique_ptr<AuthController> m_authController;
    std::shared_ptr<ModelContainer> m_modelContainer;
    std::unique_ptr<CaptureWriteQueue> m_captureWrites;
    std::unique_ptr<LocalMemoryStore> m_localMemory;
    PersistenceHealth m_persistenceHealth = PersistenceHealth::healthy();
    std::unique_ptr<ClipboardHistoryStore> m_clipboardStore;
    std::unique_ptr<VeskClipboardStore> m_veskClipboardStore;

    std::shared_ptr<DictationCoordinator> m_sharedCoordinator;
    std::shared_ptr<VeskRESTClient> m_rest;
    std::shared_ptr<StyleCatalog> m_styleCatalog;
    std::shared_ptr<TakeAudioStore> m_sharedAudioStore;
    std::shared_ptr<TakeAudioStore> m_processAudioStore;
    std::shared_ptr<TakeLedger> m_takeLedger;
    std::optional<VeskEndpoint> m_liveEndpoint;
    std::optional<QString> m_livePersonalizationScope;
    std::optional<QUuid> m_lastSessionCaptureID;
    std::vector<TrackedRuntime> m_trackedRuntimes;

    std::optional<QString> m_lastKnownSignedInUserID;
    bool m_didTearDownForSignOut = false;
    int m_accountGeneration = 0;
    TaskHandle m_authTransitionTask;
    TaskHandle m_atRestBoundaryTask;
    int m_atRestBoundariesPending = 0;
    std::map<QUuid, TaskHandle> m_retainedRecoveryCleanupTasks;
    TaskHandle m_deferredReloadTask;
    TaskHandle m_featureFlagRefreshTask;
    TaskHandle m_connectivityBannerTask;
    std::vector<NotificationObservation> m_observers;

    bool m_isNetworkOffline = false;
    bool m_accessibilityReentryActive = false;
    std::optional<Duration> m_lastReentryActivationAt;
};

} // namespace vesk::app
