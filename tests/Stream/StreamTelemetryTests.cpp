#include "VeskKit/Service/ConnectionDiagnostics.h"
#include "VeskKit/Service/StreamTelemetry.h"
#include "VeskKit/Service/VeskServiceClient.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk;

namespace {

TEST(ProtocolTelemetry, AddSumsEveryCounter) {
    ProtocolTelemetrySnapshot a, b;
    a.cancelAttempts = 1;
    b.cancelAttempts = 2;
    a.inboundDataFrames = 4;
    b.pongTimeoutsWhileAcknowledging = 5;
    a.add(b);
    ProtocolTelemetrySnapshot expected;
    expected.cancelAttempts = 3;
    expected.inboundDataFrames = 4;
    expected.pongTimeoutsWhileAcknowledging = 5;
    EXPECT_EQ(a, expected);
}

TEST(ProtocolTelemetry, ErrorsOutsideTheClientAreOtherErrors) {
    EXPECT_EQ(VeskServiceClient::openFailureLabel(std::make_exception_ptr(ClientError(ClientError::Kind::ackTimeout))),
              "ack_timeout");
    EXPECT_EQ(VeskServiceClient::openFailureLabel(std::make_exception_ptr(ClientError::unauthorizedUpgrade(401))),
              "unauthorized_upgrade");
    EXPECT_EQ(VeskServiceClient::openFailureLabel(
                  std::make_exception_ptr(TransportError(TransportError::Kind::notConnected))),
              "other_error");
    EXPECT_EQ(VeskServiceClient::openFailureLabel(std::make_exception_ptr(CancellationError())), "other_error");
}

TEST(HandshakeTelemetry, PhasesAreMeasuredAndBounded) {
    WebSocketHandshakeTelemetry t;
    // fetch 0; DNS started, never ended; connect 1 → TLS start 1.5 (not the connect end 3); TLS to 1.513.
    t.recordPhases(0.0, 0.25, std::nullopt, 1.0, 3.0, 1.5, 1.513, 10.0, 9.0, 10.0, 10.0 + 4 * 3600);
    EXPECT_EQ(t.dnsState, "started");
    EXPECT_FALSE(t.dnsDurationMs);
    EXPECT_EQ(t.fetchToDNSMs, 250);
    EXPECT_EQ(t.tcpState, "completed");
    EXPECT_EQ(t.tcpDurationMs, 500);
    EXPECT_EQ(t.tlsDurationMs, 13);
    EXPECT_EQ(t.requestDurationMs, 0); // end before start
    EXPECT_EQ(t.responseDurationMs, 3'600'000);

    WebSocketHandshakeTelemetry plain;
    plain.recordPhases(std::nullopt, std::nullopt, std::nullopt, 1.0, 1.02, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(plain.tcpDurationMs, 20);
    EXPECT_EQ(plain.tlsState, "not_observed");
    EXPECT_EQ(plain.dnsState, "not_observed");
}

TEST(HandshakeTelemetry, WordTables) {
    EXPECT_EQ(WebSocketHandshakeTelemetry::networkProtocolWord(QStringLiteral("HTTP/1.1")), "http_1_1");
    EXPECT_EQ(WebSocketHandshakeTelemetry::networkProtocolWord(QStringLiteral("h3")), "h3");
    EXPECT_EQ(WebSocketHandshakeTelemetry::networkProtocolWord(QStringLiteral("spdy/3")), "other");
    EXPECT_EQ(WebSocketHandshakeTelemetry::networkProtocolWord(std::nullopt), "unknown");
    EXPECT_EQ(WebSocketHandshakeTelemetry::addressFamilyWord(QStringLiteral("fe80::1")), "ipv6");
    EXPECT_EQ(WebSocketHandshakeTelemetry::addressFamilyWord(QStringLiteral("10.0.0.1")), "ipv4");
    EXPECT_EQ(WebSocketHandshakeTelemetry::tlsProtocolWord(0x0304), "tls_1_3");
    EXPECT_EQ(WebSocketHandshakeTelemetry::tlsProtocolWord(0x0300), "other");
    EXPECT_EQ(WebSocketHandshakeTelemetry::dnsProtocolWord(4), "https");
    EXPECT_EQ(WebSocketHandshakeTelemetry::dnsProtocolWord(9), "other");
    EXPECT_EQ(WebSocketHandshakeTelemetry::fetchTypeWord(3), "local_cache");
    EXPECT_EQ(WebSocketHandshakeTelemetry::fetchTypeWord(7), "unknown");
}

TEST(HandshakeTelemetry, MetricsWithoutTransactionsAndObserverTiming) {
    HandshakeTelemetryRecorder recorder;
    QList<WebSocketHandshakeTelemetry> early, late;
    recorder.setObserver([&](const WebSocketHandshakeTelemetry& t) { early.push_back(t); });
    recorder.stampTaskResumed(5);
    EXPECT_TRUE(early.isEmpty());
    HandshakeTaskMetrics metrics;
    metrics.taskDurationSeconds = 0.0125; // 12.5 ms rounds away from zero
    metrics.redirectCount = -2;
    recorder.ingest(metrics, 9);
    ASSERT_EQ(early.size(), 1);
    const auto t = early.first();
    EXPECT_EQ(t.taskResumedMs, 5.0);
    EXPECT_FALSE(t.httpUpgradeCompletedMs);
    EXPECT_TRUE(t.metricsCollected);
    EXPECT_EQ(t.metricsCollectedMs, 9.0);
    EXPECT_EQ(t.taskDurationMs, 13);
    EXPECT_EQ(t.transactionCount, 0);
    EXPECT_EQ(t.redirectCount, 0);
    EXPECT_EQ(t.waitedForConnectivity, false);
    EXPECT_EQ(t.dnsState, "not_observed");
    EXPECT_FALSE(t.tcpDurationMs || t.dnsDurationMs || t.fetchToConnectMs);
    EXPECT_FALSE(t.resourceFetchType || t.networkProtocol || t.connectionReused || t.proxyConnection);
    EXPECT_FALSE(t.cellular || t.expensive || t.constrained || t.multipath);

    // An observer registered after the metrics hears of them at once.
    recorder.setObserver([&](const WebSocketHandshakeTelemetry& r) { late.push_back(r); });
    EXPECT_EQ(late.size(), 1);
    EXPECT_EQ(late.first(), t);

    HandshakeTaskMetrics one;
    one.transactions.resize(2);
    one.transactions[1].fetchType = 1;
    one.transactions[1].reusedConnection = true;
    one.transactions[1].tlsVersion = 0x0303;
    one.transactions[1].domainResolutionProtocol = 1;
    recorder.markWaitingForConnectivity();
    recorder.ingest(one, 10);
    const auto filled = recorder.telemetry();
    EXPECT_EQ(filled.transactionCount, 2);
    EXPECT_EQ(filled.resourceFetchType, "network_load");
    EXPECT_EQ(filled.connectionReused, true);
    EXPECT_EQ(filled.tlsProtocol, "tls_1_2");
    EXPECT_EQ(filled.dnsProtocol, "udp");
    EXPECT_EQ(filled.waitedForConnectivity, true);
    EXPECT_EQ(filled.cellular, false);
}

class DiagnosticsTest : public ::testing::Test {
protected:
    ContextMessage context(std::optional<std::uint32_t> generation = std::nullopt) {
        ContextMessage c;
        c.clientTakeID = QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF");
        c.traceID = QStringLiteral("11111111-2222-3333-4444-555555555555");
        c.socketGeneration = generation;
        return c;
    }
    std::shared_ptr<WebSocketConnectionDiagnostics> make(ContextMessage c, std::optional<double> budget = 5000) {
        return WebSocketConnectionDiagnostics::make(c, 1000, budget, [this](const QString& line) { lines << line; });
    }
    static OpenAttemptTelemetry okAttempt() {
        OpenAttemptTelemetry a;
        a.startedMs = 1000;
        a.transportConnectStartedMs = 1001;
        a.ackReceivedMs = 1040;
        a.contextSendStartedMs = 1040;
        a.contextSendCompletedMs = 1041;
        a.readyReceivedMs = 1100;
        a.completedMs = 1100;
        a.result = QStringLiteral("ok");
        a.transportHandshake.httpUpgradeCompletedMs = 1030;
        return a;
    }
    static WebSocketHandshakeTelemetry metrics(double at) {
        WebSocketHandshakeTelemetry t;
        t.metricsCollected = true;
        t.metricsCollectedMs = at;
        t.transactionCount = 250;
        t.redirectCount = -3;
        t.tcpDurationMs = 12;
        return t;
    }
    static bool has(const QString& line, const QString& field) { return line.split(' ').contains(field); }
    QStringList lines;
};

TEST_F(DiagnosticsTest, OnlyANamedNonIncognitoTakeQualifies) {
    auto incognito = context();
    incognito.incognito = true;
    auto noTake = context();
    noTake.clientTakeID.reset();
    auto badTake = context();
    badTake.clientTakeID = QStringLiteral("take-1");
    auto noTrace = context();
    noTrace.traceID.reset();
    for (const auto& c : {incognito, noTake, badTake, noTrace}) EXPECT_FALSE(make(c));

    auto first = make(context());
    auto second = make(context(0));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->takeID(), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_NE(first->connectionID(), second->connectionID());
    EXPECT_EQ(first->connectionID().size(), 36);
    EXPECT_EQ(second->socketGeneration(), 1u);
    EXPECT_EQ(make(context(7))->socketGeneration(), 7u);
}

TEST_F(DiagnosticsTest, MetricsAfterTheOpenAreReportedOnce) {
    auto d = make(context());
    d->metrics(WebSocketHandshakeTelemetry{}); // not collected: ignored
    d->closeRequested(1350);
    d->closeRequested(1400);
    EXPECT_TRUE(lines.isEmpty());
    d->finish(okAttempt(), {});
    d->finish(okAttempt(), {});
    ASSERT_EQ(lines.size(), 1);
    const QString open = lines[0];
    EXPECT_TRUE(open.startsWith("ack_at_ms=40 ack_observed=true client_close_at_ms=350 client_close_during_open=true "
                                "connect_budget_ms=5000 connect_started_at_ms=1 connection_id="))
        << open.toStdString();
    for (const char* field : {"metrics_state=not_observed", "result=ok", "http_upgrade_observed=true",
                              "http_upgrade_at_ms=30", "schema_version=1", "stage=open_finished",
                              "take=00112233-4455-6677-8899-aabbccddeeff", "ready_observed=true",
                              "context_transport_accepted=true", "open_elapsed_ms=100", "socket_generation=1"})
        EXPECT_TRUE(has(open, field)) << field;
    EXPECT_FALSE(open.contains("tcp_ms"));

    d->metrics(metrics(1150));
    d->metrics(metrics(1150));
    ASSERT_EQ(lines.size(), 2);
    for (const char* field : {"stage=task_metrics", "metrics_state=collected", "tcp_ms=12", "transaction_count=100",
                              "redirect_count=0", "metrics_after_open_ms=50", "metrics_collected_at_ms=150"})
        EXPECT_TRUE(has(lines[1], field)) << field;
}

TEST_F(DiagnosticsTest, MetricsBeforeTheOpenFinishedGoIntoItsLine) {
    auto d = make(context(), std::nullopt);
    auto early = metrics(1020);
    early.transactionCount = 0;
    d->metrics(early);
    auto attempt = okAttempt();
    attempt.transportHandshake.taskResumedMs = 1002;
    d->finish(attempt, {});
    d->metrics(early);
    ASSERT_EQ(lines.size(), 1);
    for (const char* field : {"metrics_state=callback_without_transaction", "transaction_count=0",
                              "metrics_collected_at_ms=20", "transport_resumed_at_ms=2", "metrics_after_open_ms=0"})
        EXPECT_TRUE(has(lines[0], field)) << field;
    EXPECT_FALSE(lines[0].contains("connect_budget_ms"));
}

TEST_F(DiagnosticsTest, LinkClosedOnlyAfterAGoodOpenWithItsAge) {
    auto failed = make(context());
    auto attempt = okAttempt();
    attempt.result = QStringLiteral("ack_timeout");
    failed->finish(attempt, {-1001, 999, 401, QStringLiteral("open_error")});
    failed->linkClosed(5000, {});
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(has(lines[0], "url_error_code=-1001"));
    EXPECT_TRUE(has(lines[0], "http_status=401"));
    EXPECT_TRUE(has(lines[0], "transport_error_kind=other"));
    EXPECT_FALSE(lines[0].contains("ws_close_code"));

    auto d = make(context());
    d->finish(okAttempt(), {});
    d->linkClosed(1100 + 2 * 86'400'000.0, {0, 4999, std::nullopt, QStringLiteral("upgrade_closed")});
    d->linkClosed(1200, {});
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(has(lines[2], "stage=link_closed"));
    EXPECT_TRUE(has(lines[2], "ws_close_code=4999"));
    EXPECT_TRUE(has(lines[2], "transport_error_kind=upgrade_closed"));
    EXPECT_FALSE(lines[2].contains("url_error_code"));
    EXPECT_TRUE(lines[2].endsWith(" connection_age_ms=86400000"));

    auto noAge = make(context());
    noAge->finish(okAttempt(), {});
    noAge->linkClosed(std::nan(""), {});
    EXPECT_FALSE(lines.last().contains("connection_age_ms"));
}

TEST_F(DiagnosticsTest, FactsOutsideTheirRangesAreLeftOut) {
    struct Case {
        WebSocketConnectionDiagnostics::TransportFacts facts;
        QStringList present, absent;
    };
    const Case cases[] = {
        {{-6000, 5000, 600, std::nullopt}, {}, {"url_error_code", "ws_close_code", "http_status", "transport_error_kind"}},
        {{-1, 1000, 599, QStringLiteral("url_error")},
         {"url_error_code=-1", "ws_close_code=1000", "http_status=599", "transport_error_kind=url_error"}, {}},
        {{-5000, 999, 99, std::nullopt}, {"url_error_code=-5000"}, {"ws_close_code", "http_status"}},
        {{std::nullopt, std::nullopt, 101, std::nullopt}, {"http_status=101"}, {"url_error_code"}},
    };
    for (const auto& c : cases) {
        lines.clear();
        auto d = make(context());
        d->finish(okAttempt(), c.facts);
        ASSERT_EQ(lines.size(), 1);
        for (const auto& field : c.present) EXPECT_TRUE(has(lines[0], field)) << field.toStdString();
        for (const auto& key : c.absent) EXPECT_FALSE(lines[0].contains(key + "=")) << key.toStdString();
    }
}

} // namespace
