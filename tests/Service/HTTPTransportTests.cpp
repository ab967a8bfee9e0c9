#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/Sim/SimKeychain.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Auth/KeychainStore.h"
#include "VeskKit/Service/HTTPTransport.h"
#include "VeskKit/Service/RESTError.h"
#include "VeskKit/Service/VeskRESTClient.h"
#include "devservice/DevService.h"
#include "support/TestIdentity.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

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

// A loopback HTTPS server that asks every client for a certificate and
// accepts only those it trusts, for its first `strictHandshakes`
// connections; later ones may come without any. Under TLS 1.2 a refused
// certificate ends the client's handshake; under TLS 1.3 the refusal comes
// after it.
class MutualTLSServer {
public:
    MutualTLSServer(const test::TestIdentity& identity, const QList<QSslCertificate>& trusted, int strictHandshakes,
                    QSsl::SslProtocol protocol = QSsl::TlsV1_2) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(identity.certificate);
        tls.setPrivateKey(identity.key);
        tls.setCaCertificates(trusted);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        tls.setProtocol(protocol);
        // Refuse an untrusted certificate inside the handshake, with an
        // alert, as a web server does; Qt would otherwise finish the
        // handshake and only then drop the connection.
        tls.setHandshakeMustInterruptOnError(true);
        m_server.setSslConfiguration(tls);
        QObject::connect(&m_server, &QSslServer::startedEncryptionHandshake, [this, strictHandshakes](QSslSocket* socket) {
            if (++m_handshakes > strictHandshakes) socket->setPeerVerifyMode(QSslSocket::QueryPeer);
        });
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* next = m_server.nextPendingConnection()) serve(qobject_cast<QSslSocket*>(next));
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    int handshakes() const { return m_handshakes; }
    // The common name of each answered request's client certificate, "none"
    // without one.
    const QStringList& peers() const { return m_peers; }

private:
    void serve(QSslSocket* socket) {
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] {
            m_buffers[socket] += socket->readAll();
            if (!m_buffers[socket].contains("\r\n\r\n")) return;
            m_buffers.remove(socket);
            const QByteArray peer =
                socket->peerCertificate().subjectInfo(QSslCertificate::CommonName).value(0, QStringLiteral("none")).toUtf8();
            m_peers << QString::fromUtf8(peer);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(peer.size()) + "\r\n\r\n" + peer);
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    }

    QSslServer m_server;
    int m_handshakes = 0;
    QStringList m_peers;
    QHash<QSslSocket*, QByteArray> m_buffers;
};

// Lines of one log category while it exists.
class CapturedCategory {
public:
    explicit CapturedCategory(const char* category) : m_category(category) {
        s_current = this;
        m_previous = qInstallMessageHandler(&CapturedCategory::handle);
    }
    ~CapturedCategory() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines;

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (s_current && qstrcmp(context.category, s_current->m_category) == 0) s_current->lines << message;
    }
    static inline CapturedCategory* s_current = nullptr;
    const char* m_category;
    QtMessageHandler m_previous = nullptr;
};

class MutualTLSTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This process trusts the test server's own certificate.
        m_previousDefault = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = m_previousDefault;
        trusting.addCaCertificate(serverIdentity.certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);

        const auto sealed = test::sealTestIdentity(clientIdentity.pkcs12, clientIdentity.password);
        ASSERT_TRUE(directory.isValid());
        QFile file(directory.filePath(QStringLiteral("identity.sealed")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(sealed.sealed);
        file.close();
        settings->setStringArray(VeskClientIdentity::hostsKey, {QStringLiteral("127.0.0.1")});
        settings->setString(VeskClientIdentity::sealedPathKey, file.fileName());
        settings->setStringArray(VeskClientIdentity::keyPartsKey, sealed.keyParts);
        settings->setStringArray(VeskClientIdentity::keyMasksKey, sealed.keyMasks);
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(m_previousDefault); }

    HTTPRequest get(const MutualTLSServer& server) const {
        HTTPRequest r;
        r.url = server.url(QStringLiteral("/whoami"));
        return r;
    }

    test::TestIdentity serverIdentity = test::makeTestIdentity(QStringLiteral("127.0.0.1"));
    test::TestIdentity clientIdentity = test::makeTestIdentity(QStringLiteral("vesk test client"));
    QTemporaryDir directory;
    std::shared_ptr<platform::InMemoryUserDefaults> settings = std::make_shared<platform::InMemoryUserDefaults>();
    ManualClock clock;
    QNetworkAccessManager nam;

private:
    QSslConfiguration m_previousDefault;
};

TEST_F(MutualTLSTest, AHostOfTheIdentityGetsTheSealedCertificate) {
    MutualTLSServer server(serverIdentity, {clientIdentity.certificate}, 1);
    ASSERT_TRUE(server.listen());
    QtHTTPPerformer performer(nam, clock, VeskClientIdentity::fromSettings(settings));
    const HTTPResult result = test::runSync(performer.perform(get(server)));
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.data, "vesk test client");
    EXPECT_EQ(server.handshakes(), 1);
}

TEST_F(MutualTLSTest, ARefusedCertificateIsRetriedOnceWithoutIt) {
    const auto stranger = test::makeTestIdentity(QStringLiteral("someone else"));
    for (const QSsl::SslProtocol protocol : {QSsl::TlsV1_2, QSsl::TlsV1_3OrLater}) {
        SCOPED_TRACE(protocol == QSsl::TlsV1_2 ? "TLS 1.2" : "TLS 1.3");
        MutualTLSServer server(serverIdentity, {stranger.certificate}, 1, protocol);
        ASSERT_TRUE(server.listen());
        QNetworkAccessManager manager;
        QtHTTPPerformer performer(manager, clock, VeskClientIdentity::fromSettings(settings));
        CapturedCategory log("dev.tarnel.vesk.ClientIdentity");
        const HTTPResult result = test::runSync(performer.perform(get(server)));
        EXPECT_EQ(result.response.statusCode, 200);
        EXPECT_EQ(result.data, "none");
        EXPECT_EQ(server.handshakes(), 2);
        EXPECT_EQ(server.peers(), QStringList{QStringLiteral("none")});
        // The platform's own number for the refusal, not the enumeration's.
        EXPECT_TRUE(log.lines.contains(QStringLiteral(
            "sign-in host answered behind client-certificate error -1205; retried without the certificate: HTTP 200")))
            << log.lines.join(u'\n').toStdString();
    }
}

TEST_F(MutualTLSTest, OtherHostsNeverGetTheCertificateNorTheRetry) {
    settings->setStringArray(VeskClientIdentity::hostsKey, {QStringLiteral("login.example.com")});
    MutualTLSServer server(serverIdentity, {clientIdentity.certificate}, 1);
    ASSERT_TRUE(server.listen());
    QtHTTPPerformer performer(nam, clock, VeskClientIdentity::fromSettings(settings));
    EXPECT_THROW(test::runSync(performer.perform(get(server))), URLError);
    EXPECT_EQ(server.handshakes(), 1);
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
