#include "TestFixtures.h"

#include "VeskKit/Auth/OrganisationTokenManager.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace vesk;
using vesk::test::runSync;
using Key = KeychainStore::Key;

namespace {

struct Outcome {
    std::optional<AuthToken> token;
    std::exception_ptr error;
    bool done = false;
};

QCoro::Task<void> collect(TokenProvider provide, Outcome& outcome) {
    try {
        outcome.token = co_await provide();
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.done = true;
}

// The scripted transport answers at once, so the call ends before this returns.
// (runSync is not used here: it mishandles an optional result.)
std::optional<AuthToken> fetch(TokenProvider provide) {
    Outcome outcome;
    collect(std::move(provide), outcome);
    EXPECT_TRUE(outcome.done);
    if (outcome.error) std::rethrow_exception(outcome.error);
    return outcome.token;
}

class TokenManagerLiteTest : public ::testing::Test, protected test::KeychainFixture {
protected:
    void SetUp() override { store.set(QStringLiteral("kratos-session"), Key::kratosSessionToken); }

    std::optional<TokenAuthError> authError(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const TokenAuthError& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }

    std::shared_ptr<test::ScriptedHTTP> http = std::make_shared<test::ScriptedHTTP>();
    std::shared_ptr<TokenManagerLite> manager = std::make_shared<TokenManagerLite>(
        QUrl(QStringLiteral("https://org.example.test/base")), store, http, bus, clock);
};

struct ThreadedOutcome {
    std::optional<AuthToken> token;
    std::exception_ptr error;
    QThread* resumedOn = nullptr;
    std::atomic<bool> done{false};
};

QCoro::Task<void> collectOnWorker(TokenProvider provide, std::shared_ptr<ThreadedOutcome> outcome) {
    try {
        outcome->token = co_await provide();
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->resumedOn = QThread::currentThread();
    outcome->done.store(true);
}

// Calls the provider on a thread of its own (with an event loop) and waits.
std::shared_ptr<ThreadedOutcome> provideOn(QThread& thread, TokenProvider provide) {
    auto outcome = std::make_shared<ThreadedOutcome>();
    QObject context;
    context.moveToThread(&thread);
    QMetaObject::invokeMethod(
        &context, [provide, outcome] { [[maybe_unused]] auto started = collectOnWorker(provide, outcome); },
        Qt::BlockingQueuedConnection);
    EXPECT_TRUE(test::pumpUntil([&] { return outcome->done.load(); }));
    return outcome;
}

TEST_F(TokenManagerLiteTest, TheProviderMayBeCalledFromAnyThread) {
    QThread worker;
    worker.start();
    http->body = R"({"token":"org-jwt"})";
    const auto minted = provideOn(worker, manager->provider());
    ASSERT_TRUE(minted->token);
    EXPECT_EQ(minted->token->jwt, "org-jwt");
    EXPECT_EQ(minted->resumedOn, &worker);

    // An error crosses back to the caller's thread unchanged.
    runSync(manager->invalidate());
    http->status = 401;
    const auto refused = provideOn(worker, manager->provider());
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(authError(refused->error), TokenAuthError::sessionExpired());
    EXPECT_EQ(refused->resumedOn, &worker);

    // The manager's state was only ever touched on the main thread.
    EXPECT_EQ(http->threads, (std::vector<QThread*>{QCoreApplication::instance()->thread(),
                                                    QCoreApplication::instance()->thread()}));
    worker.quit();
    worker.wait();
}

TEST_F(TokenManagerLiteTest, ConcurrentCallersShareOneMint) {
    http->hold = true;
    http->body = R"({"token":"org-jwt","expires_at":"2026-03-01T10:00:00Z"})";
    std::vector<Outcome> outcomes(10);
    for (auto& outcome : outcomes) collect(manager->provider(), outcome);
    ASSERT_EQ(http->requests.size(), 1u);
    EXPECT_TRUE(manager->isMinting());
    http->release();

    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome.done);
        ASSERT_TRUE(outcome.token);
        EXPECT_EQ(outcome.token->jwt, "org-jwt");
    }
    EXPECT_FALSE(manager->isMinting());
    EXPECT_EQ(store.string(Key::orgServiceJWT), QStringLiteral("org-jwt"));

    const HTTPRequest& request = http->requests.front();
    EXPECT_EQ(request.url.toString(), "https://org.example.test/base/api/v2/auth/jwt");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("X-Session-Token"), QByteArray("kratos-session"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_TRUE(request.header("traceparent"));
    EXPECT_EQ(request.body, QByteArray("{}"));
}

TEST_F(TokenManagerLiteTest, ConcurrentCallersShareOneFailure) {
    http->hold = true;
    http->status = 503;
    std::vector<Outcome> outcomes(10);
    for (auto& outcome : outcomes) collect(manager->provider(), outcome);
    http->release();
    ASSERT_EQ(http->requests.size(), 1u);
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome.done);
        EXPECT_EQ(authError(outcome.error), TokenAuthError::mintFailed(503));
    }
    EXPECT_FALSE(manager->isMinting());
    EXPECT_EQ(events(QStringLiteral("rest.requestFailed")).size(), 1u);
}

TEST_F(TokenManagerLiteTest, CachedTokenIsServedWhileAMinuteRemains) {
    http->body = R"({"token":"first"})"; // no expiry: 900 s from the injected clock
    auto first = fetch(manager->provider());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->expiresAt, clock.now().addSecs(900));

    clock.advance(std::chrono::seconds(840)); // exactly 60 s left
    http->body = R"({"token":"second"})";
    EXPECT_EQ(fetch(manager->provider())->jwt, "first");
    EXPECT_EQ(http->requests.size(), 1u);

    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(fetch(manager->provider())->jwt, "second");
    EXPECT_EQ(http->requests.size(), 2u);
}

TEST_F(TokenManagerLiteTest, InvalidateForcesANewMint) {
    http->body = R"({"token":"first"})";
    fetch(manager->provider());
    runSync(manager->invalidate());
    http->body = R"({"token":"second"})";
    EXPECT_EQ(fetch(manager->provider())->jwt, "second");
    EXPECT_EQ(http->requests.size(), 2u);
}

TEST_F(TokenManagerLiteTest, NoSessionTokenMeansNoTokenAndNoRequest) {
    store.remove(Key::kratosSessionToken);
    EXPECT_FALSE(fetch(manager->provider()));
    EXPECT_TRUE(http->requests.empty());
    EXPECT_TRUE(events(QStringLiteral("rest.requestFailed")).empty());
    EXPECT_FALSE(manager->isMinting());
}

TEST_F(TokenManagerLiteTest, ExpiryIsReadOnlyFromInternetDateTimes) {
    const QDateTime fallback = clock.now().addSecs(900);
    const QDateTime exact = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    const struct {
        const char* body;
        QDateTime expected;
    } cases[] = {
        {R"({"token":"t","expires_at":"2026-03-01T10:00:00Z"})", exact},
        {R"({"token":"t","expires_at":"2026-03-01T10:00:00.250Z"})", exact.addMSecs(250)},
        {R"({"token":"t","expires_at":"2026-03-01T11:00:00+01:00"})", exact},
        {R"({"token":"t","expires_at":"2026-03-01"})", fallback},
        {R"({"token":"t","expires_at":1772359200})", fallback},
        {R"({"token":""})", fallback}, // an empty token is taken as is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        runSync(manager->invalidate());
        http->body = c.body;
        auto token = fetch(manager->provider());
        ASSERT_TRUE(token);
        EXPECT_EQ(token->expiresAt, c.expected);
    }
}

TEST_F(TokenManagerLiteTest, FailuresThrowAndAreRecorded) {
    const struct {
        int status;
        const char* body;
        TokenAuthError expected;
        const char* phase;
        const char* kind;
    } cases[] = {
        {200, R"({"token":5})", TokenAuthError::badResponse(), "response_decode", "decode_failed"},
        {200, "", TokenAuthError::badResponse(), "response_decode", "decode_failed"},
        {200, R"(["token"])", TokenAuthError::badResponse(), "response_decode", "decode_failed"},
        {401, "", TokenAuthError::sessionExpired(), "http_response", "http_status"},
        {503, "", TokenAuthError::mintFailed(503), "http_response", "http_status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        http->status = c.status;
        http->body = c.body;
        const auto before = events(QStringLiteral("rest.requestFailed")).size();
        Outcome outcome;
        collect(manager->provider(), outcome);
        ASSERT_TRUE(outcome.done);
        EXPECT_EQ(authError(outcome.error), c.expected);

        auto recorded = events(QStringLiteral("rest.requestFailed"));
        ASSERT_EQ(recorded.size(), before + 1);
        // Newest first.
        const QString detail = recorded.front().detail.value_or(QString());
        EXPECT_EQ(recorded.front().category, AppEvent::Category::network);
        EXPECT_TRUE(detail.startsWith(QStringLiteral("trace_id="))) << detail.toStdString();
        const QString tail = QStringLiteral(" operation=org_jwt_mint method=POST phase=%1 error_kind=%2 "
                                            "server_error_code=none status_code=%3 attempts=1 "
                                            "transient_retries=0 auth_remint=false")
                                 .arg(QLatin1String(c.phase), QLatin1String(c.kind))
                                 .arg(c.status);
        EXPECT_TRUE(detail.endsWith(tail)) << detail.toStdString();
    }
    EXPECT_FALSE(manager->cached());
}

} // namespace
