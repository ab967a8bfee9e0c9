#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/Sim/SimKeychain.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Auth/KeychainStore.h"
#include "VeskKit/Service/HTTPTransport.h"
#include "VeskKit/Service/RESTError.h"
#include "VeskKit/Service/VeskRESTClient.h"
#include "devservice/DevService.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::devservice;

namespace {

QCoro::Task<void> cancelOnceSeen(DevService& service, CancellationSource source) {
    co_await service.waitForRequests(1);
    source.cancel();
}

class HTTPTransportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.start()); }

    HTTPRequest request(const QString& path, QByteArray method = "GET") const {
        HTTPRequest r;
        r.url = service.url(path);
        r.method = std::move(method);
        return r;
    }

    ManualClock serviceClock;
    DevService service{serviceClock};
    ManualClock clock;
    QNetworkAccessManager nam;
    std::shared_ptr<QtHTTPPerformer> performer = std::make_shared<QtHTTPPerformer>(nam, clock);
};

TEST_F(HTTPTransportTest, AnyStatusIsAnExchangeAndHeadersArriveInOrder) {
    service.respond("GET", "/teapot", Response::text(418, "short and stout").withHeader("X-Answer", "42"));
    auto r = request("/teapot");
    r.setHeader("X-First", "1");
    r.setHeader("X-Second", "2");
    r.setHeader("x-first", "again"); // replaces in place
    const HTTPResult result = test::runSync(performer->perform(r));
    EXPECT_EQ(result.response.statusCode, 418);
    EXPECT_EQ(result.data, "short and stout");
    EXPECT_EQ(result.response.header("x-answer"), "42");
    const auto& seen = service.requests().first();
    EXPECT_EQ(seen.header("X-First"), "again");
    EXPECT_LT(seen.headers.indexOf({"X-First", "again"}), seen.headers.indexOf({"X-Second", "2"}));
}

TEST_F(HTTPTransportTest, RefusedConnectionIsAConnectivityError) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    HTTPRequest r;
    r.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
    try {
        test::runSync(performer->perform(r));
        FAIL() << "expected a transport error";
    } catch (const URLError& error) {
        EXPECT_EQ(RESTRequestTelemetry::errorKind(std::make_exception_ptr(error)), "connectivity");
    }
}

TEST_F(HTTPTransportTest, CancellingEndsTheExchange) {
    service.respond("GET", "/slow", Response::text(200, "late").withDelay(1h));
    CancellationSource source;
    auto cancel = cancelOnceSeen(service, source);
    EXPECT_THROW(test::runSync(performer->perform(request("/slow"), source.token())), CancellationError);
}

QCoro::Task<void> dropOnceSeen(DevService& service, std::unique_ptr<QNetworkAccessManager>& manager) {
    co_await service.waitForRequests(1);
    manager.reset();
}

TEST_F(HTTPTransportTest, AManagerDestroyedMidExchangeEndsItWithAnError) {
    service.respond("GET", "/slow", Response::text(200, "late").withDelay(1h));
    auto manager = std::make_unique<QNetworkAccessManager>();
    auto own = std::make_shared<QtHTTPPerformer>(*manager, clock);
    auto drop = dropOnceSeen(service, manager);
    EXPECT_THROW(test::runSync(own->perform(request("/slow"))), URLError);
}

TEST_F(HTTPTransportTest, UploadsReportProgressButNotThroughTheRecorder) {
    service.respond("POST", "/upload", Response::text(200, "ok"));
    auto r = request("/upload", "POST");
    r.body = QByteArray(64 * 1024, 'x');
    std::atomic<qint64> sent{0};
    test::runSync(performer->performIsolatedUpload(r, [&sent](qint64 bytes) { sent = bytes; }));
    EXPECT_EQ(sent.load(), 64 * 1024);

    service.respond("GET", "/edge", Response::text(403, "blocked").withHeader("cf-ray", "8a1b2c-AMS"));
    auto recorder = std::make_shared<ResponseTraceRecorder>();
    RecordingHTTPPerformer recording(performer, recorder, clock);
    int progressCalls = 0;
    service.clearRequests();
    test::runSync(recording.performIsolatedUpload(request("/edge"), [&progressCalls](qint64) { ++progressCalls; }));
    EXPECT_EQ(service.requests().size(), 1);
    EXPECT_EQ(progressCalls, 0);
    const auto trace = recorder->last();
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace->host, "127.0.0.1");
    EXPECT_EQ(trace->path, "/edge");
    EXPECT_EQ(trace->statusCode, 403);
    EXPECT_EQ(trace->rayID, "8a1b2c-AMS");
    EXPECT_EQ(trace->at, clock.now());
}

TEST_F(HTTPTransportTest, NonUTF8ErrorBodyGivesAnEmptyText) {
    service.respond("GET", "/bad", Response::text(500, QByteArray("\xff\xfe\xfd", 3)));
    VeskRESTClient client(VeskEndpoint::local(), std::nullopt, std::nullopt, performer, ClientIdentity{}, AppEventBus::shared(),
                          [] { return std::nullopt; }, [] { return VeskRESTClient::KeychainTelemetrySnapshot{}; },
                          [](const QString&) {});
    try {
        test::runSync(client.performOnce(request("/bad")));
        FAIL() << "expected an HTTP status error";
    } catch (const RESTError& error) {
        EXPECT_EQ(error.status(), 500);
        EXPECT_TRUE(error.body().isEmpty());
    }
}

TEST(VeskRESTClientDefaults, DisplayNameComesFromTheKeychain) {
    auto keychain = std::make_shared<platform::SimKeychain>();
    KeychainStore::installSharedKeychain(keychain);
    KeychainStore::shared().clearCache();
    VeskRESTClient client(VeskEndpoint::local(), std::nullopt, std::nullopt, nullptr, ClientIdentity{},
                          AppEventBus::shared());
    EXPECT_FALSE(client.memoryScope);
    EXPECT_FALSE(client.spokenShortcutsScope);
    KeychainStore::shared().set(QStringLiteral("Grace Hopper"), KeychainStore::Key::kratosDisplayName);
    EXPECT_EQ(client.displayNameProvider(), "Grace Hopper");
    KeychainStore::shared().set(QByteArray("\xc3\x28", 2), KeychainStore::Key::kratosDisplayName);
    EXPECT_FALSE(client.displayNameProvider());
    KeychainStore::shared().remove(KeychainStore::Key::kratosDisplayName);
    KeychainStore::installSharedKeychain(std::make_shared<platform::SimKeychain>());
}

} // namespace
