#pragma once

#include "Platform/Sim/SimKeychain.h"
#include "VeskKit/Auth/KratosAuthService.h"
#include "VeskKit/OrgService/OrgJWTClaims.h"
#include "VeskKit/Telemetry/KeychainTelemetry.h"
#include "devservice/IdentityServer.h"
#include "support/TestSupport.h"

#include <QUrlQuery>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>


namespace vesk::identitytest {

using namespace std::chrono_literals;
using namespace vesk::devservice;
using nlohmann::json;
using Key = KeychainStore::Key;


inline QCoro::Task<void> pauseNone(std::vector<double>* log, double seconds, std::function<void()> after) {
    log->push_back(seconds);
    if (after) after();
    co_return;
}

using vesk::test::pumpUntil;

inline QCoro::Task<void> both(QCoro::Task<void> a, QCoro::Task<void> b) {
    co_await std::move(a);
    co_await std::move(b);
}

inline json body(const RecordedRequest& request) { return json::parse(request.body.toStdString()); }

// A browser sheet whose user does what the test says with the address it
// was sent to.
class ScriptedWebAuth final : public WebAuthPerforming {
public:
    std::function<QUrl(const QUrl&)> user;
    QList<QUrl> opened;
    QList<QString> schemes;
    int cancels = 0;

    QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme) override {
        opened << url;
        schemes << callbackScheme;
        if (!user) throw WebAuthError::cancelled();
        co_return user(url);
    }
    void cancel() override { ++cancels; }
};

// Google's own sheet, issuing fake ID tokens for the nonce it is given.
class ScriptedGoogle final : public GoogleIDTokenProviding {
public:
    QString email;
    std::optional<WebAuthError> failure;
    QList<QString> nonces;
    int cancels = 0;

    QCoro::Task<QString> idToken(QString nonce) override {
        nonces << nonce;
        if (failure) throw *failure;
        co_return devservice::IdentityServer::googleIdToken(email, nonce);
    }
    void cancel() override { ++cancels; }
};

class IdentityClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.start());
        server.orgId = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
        server.workspaceId = QUuid::fromString(QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"));
        userID = server.addIdentity(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"),
                                    QStringLiteral("Ada"));
        auth = make();
    }

    void TearDown() override {
        // A sign-out's revoke runs on after the call returns: it lands
        // before the network manager and the bus it reports to go away.
        if (!auth) return;
        EXPECT_TRUE(pumpUntil([&] { return auth->pendingRevoke().isFinished(); }));
    }

    std::unique_ptr<KratosAuthService> make() {
        KratosAuthService::Collaborators c;
        c.config = OrgServiceConfig{server.baseUrl(), server.baseUrl()};
        c.keychain = &store;
        c.http = std::make_shared<QtHTTPPerformer>(nam, clock);
        c.logoutHTTP = std::make_shared<QtHTTPPerformer>(nam, clock);
        c.signedOutMarker = defaults;
        c.clock = &clock;
        c.bus = &bus;
        c.sleepSeconds = [this](double s) { return pauseNone(&loginPauses, s, {}); };
        c.mintRetrySleep = [this](double s) { return pauseNone(&retryPauses, s, onRetryPause); };
        c.purgeUserDataKeyCache = [this] { ++purges; };
        c.webAuth = webAuth;
        if (withPrivateSheet) c.isolatedWebAuth = isolatedWebAuth;
        if (withNativeGoogle) c.nativeGoogle = nativeGoogle;
        c.googleStartURL = googleStart;
        c.authLandingURL = landing;
        return std::make_unique<KratosAuthService>(std::move(c));
    }

    void signIn() {
        test::runSync(auth->signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("correct horse")));
    }

    std::vector<QString> labels() const {
        std::vector<QString> out;
        for (const auto& e : bus.recent(AppEventBus::ringCapacity)) out.insert(out.begin(), e.label);
        return out;
    }
    std::optional<AppEvent> event(const QString& label) const {
        for (const auto& e : bus.recent(AppEventBus::ringCapacity))
            if (e.label == label) return e;
        return std::nullopt;
    }

    ManualClock clock;
    DevService service{clock};
    IdentityServer server{service, clock};
    QNetworkAccessManager nam;
    std::shared_ptr<platform::SimKeychain> keychain = std::make_shared<platform::SimKeychain>();
    std::shared_ptr<platform::InMemoryUserDefaults> defaults = std::make_shared<platform::InMemoryUserDefaults>();
    AppEventBus bus{defaults, clock};
    KeychainTelemetry telemetry{
        std::make_shared<KeychainFailureJournal>(defaults, QStringLiteral("journal"), QStringLiteral("LAUNCH"))};
    KeychainStore store{keychain, bus, telemetry, QStringLiteral("dev.tarnel.vesk"), QStringLiteral("dev.tarnel.ostrel")};
    std::vector<double> loginPauses;
    std::vector<double> retryPauses;
    std::function<void()> onRetryPause;
    int purges = 0;
    QString userID;
    std::unique_ptr<KratosAuthService> auth;
    std::shared_ptr<ScriptedWebAuth> webAuth = std::make_shared<ScriptedWebAuth>();
    std::shared_ptr<ScriptedWebAuth> isolatedWebAuth = std::make_shared<ScriptedWebAuth>();
    std::shared_ptr<ScriptedGoogle> nativeGoogle = std::make_shared<ScriptedGoogle>();
    bool withPrivateSheet = false;
    bool withNativeGoogle = false;
    std::optional<QUrl> googleStart;
    std::optional<QUrl> landing;
};


} // namespace vesk::identitytest
