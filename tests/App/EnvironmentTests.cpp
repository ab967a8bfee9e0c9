#include "App/Environment/AppEnvironment.h"
#include "Dictation/CoordinatorFixture.h"
#include "Orb/Runtime/FlowRuntime.h"
#include "Platform/Sim/SimNetworkPath.h"
#include "VeskKit/Auth/AuthController.h"
#include "VeskKit/Auth/OrgServiceConfig.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Flags/FeatureFlagStore.h"
#include "VeskKit/Models/Capture.h"
#include "VeskKit/Persistence/CaptureJournal.h"
#include "VeskKit/Persistence/CaptureWriteQueue.h"
#include "VeskKit/Persistence/TakeLedger.h"
#include "VeskKit/Persistence/PersistenceController.h"
#include "devservice/IdentityServer.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vesk::app {
namespace {

using namespace std::chrono_literals;
using dictationtest::ScriptedAudioSource;
using test::runSync;

const QString localUser = QStringLiteral("6f1c2d3e-4a5b-4c6d-8e7f-901234567890");
const QString streamPath = QStringLiteral("/v1/dictate/stream");

// An environment over this test's own folders, settings suites, network
// path, event bus and clock, with the loopback service on real sockets.
class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        PersistenceController::setSupportDirectoryOverride(home.filePath(QStringLiteral("support")));
        ASSERT_TRUE(service.start());
        service.setAcceptedTokens("GET", streamPath, {LocalDevIdentity::bearer.toUtf8()});
    }

    void TearDown() override {
        // Retained-audio work of the last take reports on this test's bus and clock.
        if (environment && environment->sharedAudioStore()) runSync(environment->sharedAudioStore()->drainAudioOperations());
        environment.reset();
        PersistenceController::setSupportDirectoryOverride(std::nullopt);
    }

    VeskEndpoint loopback() { return VeskEndpoint::custom(service.webSocketUrl(streamPath)); }

    AppEnvironment::Dependencies dependencies(bool testHost = false) {
        AppEnvironment::Dependencies deps;
        deps.testHost = testHost;
        deps.clock = &clock;
        deps.bus = bus.get();
        deps.bundle = withBundleValues(platform::BundleInfo::forProgram(), bundleValues);
        deps.launch = platform::LaunchEnvironment({}, launchEnvironment);
        deps.networkPath = network;
        deps.makeAudioSource = [this] {
            source = std::make_shared<ScriptedAudioSource>();
            return source;
        };
        return deps;
    }

    AppEnvironment& make(bool testHost = false) {
        environment = std::make_unique<AppEnvironment>(settings, dependencies(testHost));
        return *environment;
    }

    std::vector<AppEvent> eventsLabelled(const QString& label) {
        std::vector<AppEvent> found;
        for (const AppEvent& event : bus->recent(AppEventBus::ringCapacity)) {
            if (event.label == label) found.insert(found.begin(), event);
        }
        return found;
    }

    std::unique_ptr<AppEventBus> freshBus() {
        return std::make_unique<AppEventBus>(std::make_shared<platform::InMemoryUserDefaults>(), clock);
    }

    bool pump(const std::function<bool()>& done, int steps = 4000) {
        for (int i = 0; i < steps; ++i) {
            if (done()) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (i % 4 == 3) clock.advance(5ms);
            QThread::usleep(100);
        }
        return done();
    }

    QTemporaryDir home;
    ManualClock clock;
    std::shared_ptr<platform::InMemoryUserDefaults> shared = std::make_shared<platform::InMemoryUserDefaults>();
    std::shared_ptr<platform::InMemoryUserDefaults> standard = std::make_shared<platform::InMemoryUserDefaults>();
    // Unlocked whatever the build says: the tests talk to loopback endpoints.
    SettingsStore settings{shared, standard, std::nullopt};
    std::unique_ptr<AppEventBus> bus = freshBus();
    std::shared_ptr<platform::SimNetworkPath> network = std::make_shared<platform::SimNetworkPath>();
    QHash<QString, QString> bundleValues{{LocalDevIdentity::bundleKey, localUser}};
    QHash<QString, QString> launchEnvironment{{QStringLiteral("VESK_LIVE"), QStringLiteral("1")}};
    devservice::DevService service{clock};
    devservice::DictationStreamService dictation{service, clock};
    std::shared_ptr<ScriptedAudioSource> source;
    std::unique_ptr<AppEnvironment> environment;
};

CaptureDraft draftOf(QString formatted, QString raw = QStringLiteral("raw words")) {
    CaptureDraft draft;
    draft.rawText = std::move(raw);
    draft.formattedText = std::move(formatted);
    draft.takeID = QUuid::createUuid();
    draft.ownerUserId = localUser;
    return draft;
}

TEST_F(EnvironmentTest, TheTestHostBuildsEverythingInMemoryWithoutLiveServices) {
    settings.setEndpoint(loopback());
    AppEnvironment& env = make(true);
    EXPECT_EQ(env.persistenceHealth(), PersistenceHealth::healthy());
    EXPECT_FALSE(env.authController());
    EXPECT_FALSE(env.sharedCoordinator());
    EXPECT_FALSE(env.rest());
    EXPECT_EQ(env.userIDProvider(), std::nullopt);
    EXPECT_FALSE(env.veskClipboardStore().persistenceEnabled());
    env.enableLiveServices();
    EXPECT_FALSE(env.sharedCoordinator());
    // No store file was opened: the capture folder stays empty.
    EXPECT_FALSE(QFileInfo::exists(PersistenceController::storeURL()));
}

TEST_F(EnvironmentTest, ScopesAreKeyedByEndpointAccountAndWorkspace) {
    const QUuid org = QUuid::fromString(QStringLiteral("{A1B2C3D4-0000-4000-8000-000000000001}"));
    const QUuid workspace = QUuid::fromString(QStringLiteral("{A1B2C3D4-0000-4000-8000-000000000002}"));
    const QString upperUser = QStringLiteral("ABCDEF01-2345-4678-9ABC-DEF012345678");
    const QString prodBase = VeskEndpoint::prod().httpBaseURL().toString().toLower();
    struct Case {
        const char* name;
        VeskEndpoint endpoint;
        QHash<QString, QString> bundle;
        std::optional<QString> user;
        std::optional<CaptureTenantScope> tenant;
        QString personalStyle;
        QString personalization;
        bool hasSessionScope;
    };
    const QString loopbackBase = loopback().httpBaseURL().toString().toLower();
    const std::vector<Case> cases{
        {"signed in, no tenant", VeskEndpoint::prod(), {}, upperUser, std::nullopt,
         prodBase + "-user-" + upperUser.toLower() + "-personal", prodBase + "-user-" + upperUser.toLower() + "-personal",
         false},
        {"signed in with a tenant", VeskEndpoint::prod(), {}, upperUser, CaptureTenantScope{org, workspace},
         prodBase + "-user-" + upperUser.toLower() + "-personal",
         prodBase + "-user-" + upperUser.toLower() + "-personal-org-" + org.toString(QUuid::WithoutBraces).toLower() +
             "-workspace-" + workspace.toString(QUuid::WithoutBraces).toLower(),
         true},
        {"signed out keeps the workspace", VeskEndpoint::prod(), {}, std::nullopt, CaptureTenantScope{org, workspace},
         prodBase + "-signed-out",
         prodBase + "-signed-out-org-" + org.toString(QUuid::WithoutBraces).toLower() + "-workspace-" +
             workspace.toString(QUuid::WithoutBraces).toLower(),
         false},
        {"loopback without a development identity", loopback(), {}, upperUser, std::nullopt,
         loopbackBase + "-anonymous", loopbackBase + "-anonymous", false},
        {"loopback with a development identity and workspace", loopback(),
         {{LocalDevIdentity::bundleKey, localUser},
          {LocalDevIdentity::orgBundleKey, org.toString(QUuid::WithoutBraces)},
          {LocalDevIdentity::workspaceBundleKey, workspace.toString(QUuid::WithoutBraces)}},
         std::nullopt, std::nullopt, loopbackBase + "-local-user-" + localUser,
         loopbackBase + "-local-user-" + localUser + "-org-" + org.toString(QUuid::WithoutBraces).toLower() +
             "-workspace-" + workspace.toString(QUuid::WithoutBraces).toLower(),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setEndpoint(c.endpoint);
        bundleValues = c.bundle;
        AppEnvironment& env = make(true);
        env.userIDProvider = [user = c.user] { return user; };
        env.orgContext().adoptAuthenticatedTenantScope(c.tenant);
        EXPECT_EQ(env.personalStyleCacheScope(), c.personalStyle);
        EXPECT_EQ(env.personalizationCacheScope(), c.personalization);
        EXPECT_EQ(env.currentVeskSessionScope().has_value(), c.hasSessionScope);
        if (auto scope = env.currentVeskSessionScope()) {
            EXPECT_EQ(scope->endpointKey, c.endpoint.storageValue());
        }
        EXPECT_EQ(env.onboardingAccountID(), std::nullopt);
    }
    // The base URL is lower-cased whatever the configured URL says.
    settings.setEndpoint(VeskEndpoint::custom(QUrl(QStringLiteral("wss://API.Example.COM/Stream"))));
    bundleValues = {};
    AppEnvironment& env = make(true);
    EXPECT_EQ(env.personalStyleCacheScope(), QStringLiteral("https://api.example.com-signed-out"));
}

TEST_F(EnvironmentTest, AccessibilityReentryLatchesDebouncesAndRearmsBeforeTheOrb) {
    AppEnvironment& env = make(true);
    std::vector<QString> calls;
    env.isOnboarded = [] { return true; };
    env.openMainWindow = [&] { calls.push_back(QStringLiteral("open")); };
    env.rearmHotkeysAfterGrant = [&] { calls.push_back(QStringLiteral("rearm")); };
    env.reapplyOrbVisibility = [&] { calls.push_back(QStringLiteral("orb")); };

    // Off: dismissing or completing does nothing.
    env.dismissAccessibilityReentry();
    env.completeAccessibilityReentry();
    EXPECT_TRUE(calls.empty());

    env.presentAccessibilityReentry();
    EXPECT_TRUE(env.accessibilityReentryActive());
    clock.advance(4s);
    env.presentAccessibilityReentry();
    EXPECT_EQ(calls, std::vector<QString>{"open"});
    clock.advance(2s);
    env.presentAccessibilityReentry();
    EXPECT_EQ(calls.size(), 2u);

    env.completeAccessibilityReentry();
    EXPECT_FALSE(env.accessibilityReentryActive());
    EXPECT_EQ(calls, (std::vector<QString>{"open", "open", "rearm", "orb"}));
    // Right after completing, a presentation shows the screen again at once.
    env.presentAccessibilityReentry();
    EXPECT_TRUE(env.accessibilityReentryActive());
    env.clearStaleAccessibilityReentryAfterOnboarding();
    EXPECT_FALSE(env.accessibilityReentryActive());
    EXPECT_EQ(calls.size(), 5u);
}

TEST_F(EnvironmentTest, ALoopbackEndpointGetsLiveServicesThatDictateIntoTheCaptureStore) {
    settings.setEndpoint(loopback());
    dictation.script().transcript = QStringLiteral("Hello from the environment.");
    AppEnvironment& env = make();
    ASSERT_EQ(env.persistenceHealth(), PersistenceHealth::healthy());
    ASSERT_TRUE(env.sharedCoordinator());
    ASSERT_TRUE(env.rest());
    EXPECT_FALSE(env.authController());
    EXPECT_EQ(env.liveEndpoint(), loopback());
    EXPECT_EQ(env.livePersonalizationScope(), env.personalizationCacheScope());
    EXPECT_EQ(env.userIDProvider(), localUser);

    // A second enabling builds nothing new.
    const auto coordinator = env.sharedCoordinator();
    env.enableLiveServices();
    EXPECT_EQ(env.sharedCoordinator(), coordinator);

    // The runtime's service drives the environment's coordinator.
    MemoryFlowStore store;
    FlowRuntime runtime(store, false, &clock, bus.get());
    ASSERT_TRUE(env.installOrbServices(runtime, [] { return std::nullopt; }, false));
    EXPECT_EQ(runtime.dictationCoordinator, coordinator);

    std::optional<TakeResult> final;
    coordinator->onFinal = [&](const TakeResult& result) { final = result; };
    coordinator->begin(DictationCoordinator::SessionRequest{}, [](const DictationEvent&) {});
    ASSERT_TRUE(pump([&] { return source && source->started() && !dictation.connections().isEmpty(); }));
    for (int i = 0; i < 10; ++i) source->feed(dictationtest::pcm(i));
    coordinator->requestStop({});
    ASSERT_TRUE(pump([&] { return final.has_value(); }));
    ASSERT_TRUE(pump([&] { return env.lastSessionCaptureID().has_value(); }));
    EXPECT_EQ(env.veskClipboardStore().entries().value(0), QStringLiteral("Hello from the environment."));
    EXPECT_EQ(standard->stringArray(VeskClipboardStore::defaultKey)->value(0),
              QStringLiteral("Hello from the environment."));
    EXPECT_EQ(eventsLabelled(QStringLiteral("capture.persisted")).size(), 1u);
}

TEST_F(EnvironmentTest, ALaunchRecoversJournaledCapturesAndTakesAKilledProcessLeftOpen) {
    const QUuid journaled = QUuid::createUuid();
    const QUuid orphan = QUuid::createUuid();
    {
        // What a killed process leaves: a journal entry and an open ledger.
        CaptureJournal journal;
        ASSERT_TRUE(journal.append(CaptureJournal::Entry::fromDraft(draftOf(QStringLiteral("journaled words")), journaled,
                                                                    clock.now(), localUser)));
        TakeLedger ledger(TakeLedger::directoryURL(), {});
        ledger.append(TakeLedger::Event::opened(QStringLiteral("orb"), TakeKind::dictation, std::nullopt, std::nullopt,
                                                localUser),
                      orphan);
        ledger.append(TakeLedger::Event::segment(0, QStringLiteral("words left behind")), orphan);
        ledger.drainBlocking();
    }
    settings.setEndpoint(loopback());
    AppEnvironment& env = make();
    ASSERT_EQ(env.persistenceHealth(), PersistenceHealth::healthy());
    runSync(env.captureWrites().drain());

    auto context = env.modelContainer()->newContext();
    const auto fromJournal = context->fetchFirst<Capture>(Predicate::equal("id", journaled));
    ASSERT_TRUE(fromJournal);
    EXPECT_EQ(fromJournal->formattedText, QStringLiteral("journaled words"));
    EXPECT_FALSE(CaptureJournal().hasEntries());
    const auto recovered = context->fetchFirst<Capture>(Predicate::equal("rawText", QStringLiteral("words left behind")));
    EXPECT_TRUE(recovered);
    EXPECT_TRUE(TakeLedger::openLedgers(TakeLedger::directoryURL()).empty());
}

TEST_F(EnvironmentTest, AStoreThatFailsToOpenServesInMemoryAndLeavesTheJournalForLater) {
    CaptureJournal journal;
    ASSERT_TRUE(journal.append(CaptureJournal::Entry::fromDraft(draftOf(QStringLiteral("kept for later")),
                                                                QUuid::createUuid(), clock.now(), localUser)));
    QFile store(PersistenceController::storeURL());
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write(QByteArray(4096, 'x'));
    store.close();

    settings.setEndpoint(loopback());
    AppEnvironment& env = make();
    EXPECT_EQ(env.persistenceHealth().kind, PersistenceHealth::Kind::degradedInMemory);
    runSync(env.captureWrites().drain());
    EXPECT_TRUE(journal.hasEntries());
}

TEST_F(EnvironmentTest, IncognitoTextNeverReachesTheStoreUserDefaultsOrFiles) {
    settings.setEndpoint(loopback());
    AppEnvironment& env = make();
    ASSERT_TRUE(env.sharedCoordinator());
    env.sharedCoordinator()->onCapture(draftOf(QStringLiteral("before")))->wait();
    ASSERT_TRUE(pump([&] { return !env.veskClipboardStore().entries().isEmpty(); }));

    settings.setIncognitoMode(true);
    const QString secret = QStringLiteral("incognito words 7f3a");
    const auto receipt = env.sharedCoordinator()->onCapture(draftOf(QStringLiteral(" \n"), secret));
    EXPECT_EQ(receipt->wait().kind, CapturePersistenceResult::Kind::suppressed);
    EXPECT_EQ(env.veskClipboardStore().entries(), QStringList{secret});
    EXPECT_EQ(env.lastSessionCaptureID(), std::nullopt);
    runSync(env.captureWrites().drain());

    for (const auto* suite : {shared.get(), standard.get()}) {
        for (const QString& key : suite->keys()) {
            EXPECT_FALSE(QVariant::fromStdVariant(*suite->value(key)).toString().contains(secret)) << key.toStdString();
            if (auto list = suite->stringArray(key)) {
                EXPECT_FALSE(list->contains(secret)) << key.toStdString();
            }
        }
    }
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(secret.toUtf8())) << file.fileName().toStdString();
    }
}

TEST_F(EnvironmentTest, AReloadWaitsForTheRunningTakeThenRebuilds) {
    settings.setEndpoint(loopback());
    AppEnvironment& env = make();
    const auto first = env.sharedCoordinator();
    ASSERT_TRUE(first);
    first->begin(DictationCoordinator::SessionRequest{}, [](const DictationEvent&) {});
    ASSERT_TRUE(first->isBusy());

    env.reloadLiveServices();
    env.reloadLiveServices();
    EXPECT_EQ(env.sharedCoordinator(), first);
    EXPECT_TRUE(env.hasDeferredReload());
    const auto deferred = eventsLabelled(QStringLiteral("liveServices.reloadDeferred"));
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0].detail, QStringLiteral("active_take"));

    clock.advance(1s);
    EXPECT_EQ(env.sharedCoordinator(), first);
    first->cancel(TakeCancelReason::user);
    clock.advance(AppEnvironment::deferredReloadPoll);
    QCoreApplication::processEvents();
    ASSERT_TRUE(env.sharedCoordinator());
    EXPECT_NE(env.sharedCoordinator(), first);
    EXPECT_FALSE(env.hasDeferredReload());

    // Without a take the reload runs at once.
    const auto second = env.sharedCoordinator();
    env.reloadLiveServices();
    EXPECT_NE(env.sharedCoordinator(), second);
    EXPECT_EQ(eventsLabelled(QStringLiteral("liveServices.reloadDeferred")).size(), 1u);
}

TEST_F(EnvironmentTest, FlagsRefreshEveryNineHundredSecondsOnTheClock) {
    settings.setEndpoint(loopback());
    service.respond("GET", QStringLiteral("/v1/flags"),
                    devservice::Response::json(200, {{"rev", "r1"}, {"flags", nlohmann::json::object()}}));
    const auto fetches = [&] {
        return std::count_if(service.requests().begin(), service.requests().end(),
                             [](const auto& request) { return request.path == QStringLiteral("/v1/flags"); });
    };
    AppEnvironment& env = make();
    ASSERT_TRUE(env.sharedCoordinator());
    // Each pass ends with the answer taken in, stamped with the clock's time.
    std::optional<QDateTime> seen;
    const auto fetched = [&](std::ptrdiff_t count) {
        const bool done = test::pumpUntil([&] {
            const auto at = env.featureFlags().lastFetchedAt();
            return fetches() == count && at && at != seen;
        });
        seen = env.featureFlags().lastFetchedAt();
        // The pass still writes its cache before the loop sleeps again.
        test::pumpUntil([] { return false; }, std::chrono::milliseconds(150));
        return done;
    };
    ASSERT_TRUE(fetched(1));
    clock.advance(AppEnvironment::featureFlagRefreshPeriod - 1s);
    test::pumpUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(fetches(), 1);
    clock.advance(1s);
    EXPECT_TRUE(fetched(2));

    // A rebuild restarts the loop rather than adding a second one.
    clock.advance(1s);
    env.reloadLiveServices();
    ASSERT_TRUE(fetched(3));
    clock.advance(AppEnvironment::featureFlagRefreshPeriod);
    EXPECT_TRUE(fetched(4));
    EXPECT_EQ(fetches(), 4);
}

TEST_F(EnvironmentTest, AccountChangesClearTheResidueTheirBoundaryCallsFor) {
    settings.setEndpoint(loopback());
    struct Case {
        const char* name;
        // Sign in as "a", then this.
        std::function<void(AppEnvironment&)> change;
        QString residueDetail;
        bool expiryAnnounced;
    };
    const std::vector<Case> cases{
        {"explicit sign-out", [](AppEnvironment& env) { env.handleSignInChange(false, false); },
         "reason=signedOut(explicit=true) aggressive=true owner=true", false},
        {"session expiry", [](AppEnvironment& env) { env.handleSignInChange(false, true); },
         "reason=signedOut(explicit=false) aggressive=false owner=true", true},
        {"another user",
         [](AppEnvironment& env) {
             env.userIDProvider = [] { return std::optional<QString>(QStringLiteral("user-b")); };
             env.handleSignInChange(true);
         },
         "reason=switchedUser aggressive=true owner=true", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment.reset();
        bus = freshBus();
        standard->remove(AppEnvironment::lastSignedInOwnerKey);
        AppEnvironment& env = make();
        env.userIDProvider = [] { return std::optional<QString>(QStringLiteral("user-a")); };
        env.handleSignInChange(true);
        // The same user in other letters is no switch.
        env.userIDProvider = [] { return std::optional<QString>(QStringLiteral("USER-A")); };
        env.handleSignInChange(true);
        EXPECT_TRUE(eventsLabelled(QStringLiteral("account.residueCleared")).empty());
        env.veskClipboardStore().record(QStringLiteral("earlier text"));
        env.voiceSessions().publishLastDictation(QStringLiteral("earlier text"), VoiceSurface::orb);
        standard->setString(AppEnvironment::flowPlaybackKey, QStringLiteral("{}"));
        const int generation = env.accountGeneration();

        c.change(env);
        runSync(env.awaitAtRestBoundaries());
        const auto cleared = eventsLabelled(QStringLiteral("account.residueCleared"));
        ASSERT_EQ(cleared.size(), 1u);
        EXPECT_EQ(cleared[0].detail, c.residueDetail);
        EXPECT_EQ(eventsLabelled(QStringLiteral("auth.expiredRecoveryPreserved")).size(), c.expiryAnnounced ? 1u : 0u);
        EXPECT_GT(env.accountGeneration(), generation);
        EXPECT_TRUE(env.veskClipboardStore().entries().isEmpty());
        EXPECT_FALSE(standard->contains(VeskClipboardStore::defaultKey));
        EXPECT_FALSE(standard->contains(AppEnvironment::flowPlaybackKey));
        EXPECT_EQ(env.voiceSessions().lastDictationText(), QString());
        EXPECT_EQ(env.voiceSessions().lastDictationRevision(), 0);

        // A second sign-out notification tears nothing down again.
        env.handleSignInChange(false, false);
        runSync(env.awaitAtRestBoundaries());
        EXPECT_EQ(eventsLabelled(QStringLiteral("account.residueCleared")).size(),
                  std::string(c.name) == "another user" ? 2u : 1u);
    }
}

TEST_F(EnvironmentTest, AfterAnExpiryAndARelaunchOnlyAnotherUsersSignInIsASwitch) {
    settings.setEndpoint(loopback());
    struct Case {
        const char* name;
        QString nextUser;
        bool switched;
    };
    for (const Case& c : {Case{"another user", QStringLiteral("user-b"), true},
                          Case{"the same user", QStringLiteral("User-A"), false}}) {
        SCOPED_TRACE(c.name);
        environment.reset();
        bus = freshBus();
        standard->remove(AppEnvironment::lastSignedInOwnerKey);
        {
            AppEnvironment& env = make();
            env.userIDProvider = [] { return std::optional<QString>(QStringLiteral("user-a")); };
            env.handleSignInChange(true);
            env.handleSignInChange(false, true);
        }
        // The relaunched program still knows whose data the expiry kept.
        environment.reset();
        bus = freshBus();
        AppEnvironment& env = make();
        env.userIDProvider = [user = c.nextUser] { return std::optional<QString>(user); };
        env.handleSignInChange(true);
        runSync(env.awaitAtRestBoundaries());
        const auto cleared = eventsLabelled(QStringLiteral("account.residueCleared"));
        ASSERT_EQ(cleared.size(), c.switched ? 1u : 0u);
        if (c.switched) {
            EXPECT_EQ(cleared[0].detail, QStringLiteral("reason=switchedUser aggressive=true owner=true"));
        }
    }
}

TEST_F(EnvironmentTest, NoLiveServiceExistsWhileTheAddressWaitsForVerification) {
    devservice::IdentityServer identity(service, clock);
    identity.mintRequiresVerifiedEmail = true;
    identity.addIdentity(QStringLiteral("new@example.com"), QStringLiteral("correct horse battery"), {}, false);
    settings.setEndpoint(VeskEndpoint::prod());
    bundleValues = {{OrgServiceConfig::kratosURLKey, identity.baseUrl().toString()},
                    {OrgServiceConfig::orgServiceURLKey, identity.baseUrl().toString()}};
    AppEnvironment& env = make();
    ASSERT_TRUE(env.authController());
    EXPECT_FALSE(env.sharedCoordinator());
    // What the delegate does with sign-in changes.
    QObject::connect(env.authController(), &AuthController::isSignedInChanged, &env,
                     [&] { env.handleSignInChange(env.authController()->isSignedIn()); });

    runSync(env.authController()->signInWithPassword(QStringLiteral("new@example.com"),
                                                     QStringLiteral("correct horse battery")));
    pump([] { return false; }, 200);
    // The identity server took the password; the address still waits for its code.
    EXPECT_EQ(env.authController()->verificationState().kind, AuthController::VerificationState::Kind::codeSent);
    EXPECT_FALSE(env.authController()->isSignedIn());
    EXPECT_FALSE(env.sharedCoordinator());
    EXPECT_FALSE(env.rest());
}

} // namespace
} // namespace vesk::app
