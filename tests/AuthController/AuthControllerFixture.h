#pragma once

#include "Platform/Sim/SimKeychain.h"
#include "VeskKit/Auth/AuthController.h"
#include "VeskKit/Auth/EncryptedUserDataStore.h"
#include "VeskKit/Auth/SupabaseAuthService.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/OrgService/OrgJWTClaims.h"
#include "VeskKit/Telemetry/KeychainTelemetry.h"
#include "devservice/GoTrueServer.h"
#include "devservice/IdentityServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace vesk::authtest {

using namespace std::chrono_literals;
using Key = KeychainStore::Key;

inline QCoro::Task<void> noPause(double) { co_return; }

using vesk::test::pumpUntil;

// Counts emissions of one signal while it lives.
class SignalCount {
public:
    template <typename Sender, typename Signal>
    SignalCount(Sender* sender, Signal signal) {
        QObject::connect(sender, signal, &m_context, [this] { ++m_count; });
    }
    int count() const { return m_count; }

private:
    QObject m_context;
    int m_count = 0;
};

// A browser sheet that answers as the test says.
class ScriptedWebAuth final : public WebAuthPerforming {
public:
    std::function<QUrl(const QUrl&)> user;
    int cancels = 0;

    QCoro::Task<QUrl> authenticate(QUrl url, QString) override {
        if (!user) throw WebAuthError::cancelled();
        co_return user(url);
    }
    void cancel() override { ++cancels; }
};

// One flow event as the controller publishes it, split into its words.
struct FlowEvent {
    QString label;
    AppEvent::Severity severity;
    QString detail;
    bool operator==(const FlowEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const FlowEvent& e) {
    return os << e.label.toStdString() << " [" << static_cast<int>(e.severity) << "] " << e.detail.toStdString();
}

// The controller over the real identity client against the loopback identity
// server, and optionally the real legacy client against the loopback GoTrue
// service; the keychain, defaults and clock are in memory.
class AuthControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(legacyService.start());
        server.orgId = orgA;
        server.workspaceId = workspaceA;
        userID = server.addIdentity(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"),
                                    QStringLiteral("Ada Lovelace"));
    }

    std::shared_ptr<KratosAuthService> makeKratos(std::shared_ptr<WebAuthPerforming> web = nullptr) {
        KratosAuthService::Collaborators c;
        c.config = OrgServiceConfig{server.baseUrl(), server.baseUrl()};
        c.keychain = &store;
        c.http = std::make_shared<QtHTTPPerformer>(nam, clock);
        c.logoutHTTP = std::make_shared<QtHTTPPerformer>(nam, clock);
        c.signedOutMarker = defaults;
        c.clock = &clock;
        c.bus = &bus;
        c.sleepSeconds = noPause;
        c.mintRetrySleep = [this](double s) { return clock.sleep(std::chrono::milliseconds(qint64(s * 1000))); };
        c.purgeUserDataKeyCache = [sealed = sealed] { sealed->purgeKeyCache(); };
        c.webAuth = web ? web : webAuth;
        return std::make_shared<KratosAuthService>(std::move(c));
    }

    std::shared_ptr<SupabaseAuthService> makeSupabase() {
        SupabaseAuthService::Collaborators c;
        c.config = SupabaseConfig{gotrue.baseUrl(), gotrue.anonKey()};
        c.keychain = &store;
        c.http = std::make_shared<QtHTTPPerformer>(nam, clock);
        c.webAuth = browser;
        c.clock = &clock;
        c.bus = &bus;
        c.purgeUserDataKeyCache = [sealed = sealed] { sealed->purgeKeyCache(); };
        return std::make_shared<SupabaseAuthService>(std::move(c));
    }

    std::unique_ptr<AuthController> make(std::shared_ptr<KratosAuthService> kratos,
                                         std::shared_ptr<SupabaseAuthService> supabase = nullptr) {
        return std::make_unique<AuthController>(std::move(kratos), std::move(supabase), browser, bus, sealed);
    }

    void signIn(AuthController& controller) {
        test::runSync(controller.signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("correct horse")));
        ASSERT_TRUE(controller.isSignedIn());
    }

    // The controller's flow events, oldest first.
    std::vector<FlowEvent> flowEvents() const {
        std::vector<FlowEvent> out;
        for (const auto& e : bus.recent(AppEventBus::ringCapacity)) {
            if (!e.label.startsWith(QLatin1String("auth.flow"))) continue;
            out.insert(out.begin(), FlowEvent{e.label, e.severity, e.detail.value_or(QString())});
        }
        return out;
    }
    std::vector<FlowEvent> flowEventsOf(const QString& flow) const {
        std::vector<FlowEvent> out;
        for (auto& e : flowEvents())
            if (e.detail.contains(QStringLiteral(" flow=") + flow + QLatin1Char(' '))) out.push_back(e);
        return out;
    }
    static FlowEvent started(const QString& flow, const QString& provider, const QString& stage) {
        return {QStringLiteral("auth.flowStarted"), AppEvent::Severity::info,
                QStringLiteral("schema_version=1 flow=%1 provider=%2 stage=%3").arg(flow, provider, stage)};
    }
    static FlowEvent outcome(const QString& flow, const QString& provider, const QString& word, const QString& stage,
                             const QString& reason) {
        return {QStringLiteral("auth.flowOutcome"),
                word == QLatin1String("failed") ? AppEvent::Severity::warning : AppEvent::Severity::info,
                QStringLiteral("schema_version=1 flow=%1 provider=%2 stage=%3 outcome=%4 reason=%5")
                    .arg(flow, provider, stage, word, reason)};
    }

    // Whether opening sealed data had to go to the keychain for its key,
    // i.e. the key cache no longer held it.
    bool keyCacheMissed(const QByteArray& sealedBytes, const QString& user) {
        sealedKeychain->clearCalls();
        sealed->open(sealedBytes, user);
        for (const auto& call : sealedKeychain->calls())
            if (call.operation == platform::KeychainOperation::copyMatching) return true;
        return false;
    }

    static inline const QUuid orgA = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    static inline const QUuid workspaceA = QUuid::fromString(QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"));
    static inline const QUuid orgB = QUuid::fromString(QStringLiteral("22222222-3333-4444-5555-666666666666"));
    static inline const QUuid workspaceB = QUuid::fromString(QStringLiteral("bbbbbbbb-cccc-dddd-eeee-ffffffffffff"));

    ManualClock clock;
    devservice::DevService service{clock};
    devservice::IdentityServer server{service, clock};
    devservice::DevService legacyService{clock};
    devservice::GoTrueServer gotrue{legacyService, clock};
    QNetworkAccessManager nam;
    std::shared_ptr<platform::SimKeychain> keychain = std::make_shared<platform::SimKeychain>();
    std::shared_ptr<platform::SimKeychain> sealedKeychain = std::make_shared<platform::SimKeychain>();
    std::shared_ptr<platform::InMemoryUserDefaults> defaults = std::make_shared<platform::InMemoryUserDefaults>();
    AppEventBus bus{defaults, clock};
    KeychainTelemetry telemetry{
        std::make_shared<KeychainFailureJournal>(defaults, QStringLiteral("journal"), QStringLiteral("LAUNCH"))};
    KeychainStore store{keychain, bus, telemetry, QStringLiteral("dev.tarnel.vesk"), QStringLiteral("dev.tarnel.ostrel")};
    std::shared_ptr<EncryptedUserDataStore> sealed =
        std::make_shared<EncryptedUserDataStore>(sealedKeychain, bus, telemetry);
    std::shared_ptr<ScriptedWebAuth> webAuth = std::make_shared<ScriptedWebAuth>();
    QList<QUrl> browserOpened;
    std::shared_ptr<BrowserDeepLinkWebAuth> browser = std::make_shared<BrowserDeepLinkWebAuth>([this](const QUrl& url) {
        browserOpened << url;
        return true;
    });
    QString userID;
};

} // namespace vesk::authtest
