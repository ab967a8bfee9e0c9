#pragma once

#include "Platform/Sim/SimKeychain.h"
#include "VeskKit/Auth/SupabaseAuthService.h"
#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Telemetry/KeychainTelemetry.h"
#include "devservice/GoTrueServer.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vesk::legacyauthtest {

using namespace std::chrono_literals;
using namespace vesk::devservice;
using nlohmann::json;
using Key = KeychainStore::Key;

inline json body(const RecordedRequest& request) { return json::parse(request.body.toStdString()); }

// An unsigned token whose payload holds the given claims.
inline QString tokenWithClaims(const json& claims) {
    return QStringLiteral("eyJhbGciOiJub25lIn0.") +
           QString::fromLatin1(base64UrlEncode(QByteArray::fromStdString(claims.dump()))) + QStringLiteral(".sig");
}

// Runs `fn` and returns the AuthError it threw; fails the test otherwise.
template <typename F>
std::optional<AuthError> authErrorOf(F fn) {
    try {
        fn();
    } catch (const AuthError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "nothing thrown";
    return std::nullopt;
}

// Counts the emissions of one signal.
struct SignalCount {
    template <typename Signal>
    SignalCount(const SupabaseAuthService* sender, Signal signal) {
        QObject::connect(sender, signal, [this] { ++count; });
    }
    int count = 0;
};

inline QCoro::Task<void> awaitHandle(TaskHandle handle) { co_await handle.finished(); }

// A browser whose user does what the test says with the address it was sent to.
class ScriptedWebAuth final : public WebAuthPerforming {
public:
    std::function<QUrl(const QUrl&)> user;
    QList<QUrl> opened;
    QList<QString> schemes;

    QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme) override {
        opened << url;
        schemes << callbackScheme;
        if (!user) throw WebAuthError::cancelled();
        co_return user(url);
    }
    void cancel() override {}
};

class LegacyAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.start());
        userID =
            server.addUser(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"), QStringLiteral("Ada"));
        auth = make();
    }

    // `base`: another service address (a closed port plays the offline case).
    std::unique_ptr<SupabaseAuthService> make(std::shared_ptr<WebAuthPerforming> performer = {},
                                              std::optional<QUrl> base = std::nullopt) {
        SupabaseAuthService::Collaborators c;
        c.config = SupabaseConfig{base.value_or(server.baseUrl()), server.anonKey()};
        c.keychain = &store;
        c.http = std::make_shared<QtHTTPPerformer>(nam, clock);
        c.webAuth = performer ? std::move(performer) : webAuth;
        c.clock = &clock;
        c.bus = &bus;
        c.purgeUserDataKeyCache = [this] { ++purges; };
        return std::make_unique<SupabaseAuthService>(std::move(c));
    }

    void signIn() {
        test::runSync(auth->signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("correct horse")));
    }

    bool hasEvent(const QString& label, const QString& detail) const {
        for (const auto& e : bus.recent(AppEventBus::ringCapacity))
            if (e.label == label && e.detail == detail) return true;
        return false;
    }

    std::optional<QString> stored(Key key) { return store.string(key); }

    ManualClock clock;
    DevService service{clock};
    GoTrueServer server{service, clock};
    QNetworkAccessManager nam;
    std::shared_ptr<platform::SimKeychain> keychain = std::make_shared<platform::SimKeychain>();
    std::shared_ptr<platform::InMemoryUserDefaults> defaults = std::make_shared<platform::InMemoryUserDefaults>();
    AppEventBus bus{defaults, clock};
    KeychainTelemetry telemetry{
        std::make_shared<KeychainFailureJournal>(defaults, QStringLiteral("journal"), QStringLiteral("LAUNCH"))};
    KeychainStore store{keychain, bus, telemetry, QStringLiteral("dev.tarnel.vesk"),
                        QStringLiteral("dev.tarnel.ostrel")};
    std::shared_ptr<ScriptedWebAuth> webAuth = std::make_shared<ScriptedWebAuth>();
    int purges = 0;
    QString userID;
    std::unique_ptr<SupabaseAuthService> auth;
};

} // namespace vesk::legacyauthtest
