#include "VeskKit/Service/StreamTelemetry.h"

#include <algorithm>
#include <cmath>

namespace vesk {

std::int64_t roundMs(double value) { return static_cast<std::int64_t>(std::round(value)); }

namespace {

std::optional<std::int64_t> phase(std::optional<double> start, std::optional<double> end) {
    if (!start || !end) return std::nullopt;
    double ms = (*end - *start) * 1000;
    if (std::isnan(ms) || ms < 0) ms = 0;
    if (ms > 3'600'000) ms = 3'600'000;
    return roundMs(ms);
}

QString stateWord(std::optional<double> start, std::optional<double> end) {
    if (!start) return QStringLiteral("not_observed");
    return end ? QStringLiteral("completed") : QStringLiteral("started");
}

} // namespace

void WebSocketHandshakeTelemetry::recordPhases(Stamp fetch, Stamp dnsStart, Stamp dnsEnd, Stamp connectStart,
                                               Stamp connectEnd, Stamp tlsStart, Stamp tlsEnd, Stamp requestStart,
                                               Stamp requestEnd, Stamp responseStart, Stamp responseEnd) {
    // With TLS the TCP phase ends where the secure handshake begins.
    const Stamp tcpEnd = tlsStart ? tlsStart : connectEnd;
    dnsState = stateWord(dnsStart, dnsEnd);
    tcpState = stateWord(connectStart, tcpEnd);
    tlsState = stateWord(tlsStart, tlsEnd);
    dnsDurationMs = phase(dnsStart, dnsEnd);
    tcpDurationMs = phase(connectStart, tcpEnd);
    tlsDurationMs = phase(tlsStart, tlsEnd);
    requestDurationMs = phase(requestStart, requestEnd);
    responseDurationMs = phase(responseStart, responseEnd);
    fetchToDNSMs = phase(fetch, dnsStart);
    fetchToConnectMs = phase(fetch, connectStart);
    requestToResponseMs = phase(requestEnd, responseStart);
}

QString WebSocketHandshakeTelemetry::fetchTypeWord(std::int64_t fetchType) {
    switch (fetchType) {
    case 1: return QStringLiteral("network_load");
    case 2: return QStringLiteral("server_push");
    case 3: return QStringLiteral("local_cache");
    default: return QStringLiteral("unknown");
    }
}

QString WebSocketHandshakeTelemetry::networkProtocolWord(const std::optional<QString>& name) {
    if (!name) return QStringLiteral("unknown");
    const QString lower = name->toLower();
    if (lower == QLatin1String("http/1.1")) return QStringLiteral("http_1_1");
    if (lower == QLatin1String("h2") || lower == QLatin1String("h3")) return lower;
    return QStringLiteral("other");
}

QString WebSocketHandshakeTelemetry::dnsProtocolWord(std::int64_t protocol) {
    switch (protocol) {
    case 0: return QStringLiteral("unknown");
    case 1: return QStringLiteral("udp");
    case 2: return QStringLiteral("tcp");
    case 3: return QStringLiteral("tls");
    case 4: return QStringLiteral("https");
    default: return QStringLiteral("other");
    }
}

QString WebSocketHandshakeTelemetry::tlsProtocolWord(std::int64_t version) {
    switch (version) {
    case 0x0301: return QStringLiteral("tls_1_0");
    case 0x0302: return QStringLiteral("tls_1_1");
    case 0x0303: return QStringLiteral("tls_1_2");
    case 0x0304: return QStringLiteral("tls_1_3");
    default: return QStringLiteral("other");
    }
}

QString WebSocketHandshakeTelemetry::addressFamilyWord(const QString& remoteAddress) {
    return remoteAddress.contains(QLatin1Char(':')) ? QStringLiteral("ipv6") : QStringLiteral("ipv4");
}

WebSocketHandshakeTelemetry HandshakeTelemetryRecorder::telemetry() const { return m_telemetry.get(); }

void HandshakeTelemetryRecorder::stampTaskResumed(double nowMs) {
    m_telemetry.update([&](auto& t) { t.taskResumedMs = nowMs; });
}

void HandshakeTelemetryRecorder::stampUpgradeCompleted(double nowMs) {
    m_telemetry.update([&](auto& t) { t.httpUpgradeCompletedMs = nowMs; });
}

void HandshakeTelemetryRecorder::markWaitingForConnectivity() {
    m_telemetry.update([](auto& t) { t.waitedForConnectivity = true; });
}

void HandshakeTelemetryRecorder::ingest(const HandshakeTaskMetrics& metrics, double nowMs) {
    const HandshakeTaskMetrics::Transaction* chosen =
        metrics.transactions.empty() ? nullptr : &metrics.transactions.back();
    std::optional<QString> fetchType, protocol;
    if (chosen) {
        fetchType = WebSocketHandshakeTelemetry::fetchTypeWord(chosen->fetchType);
        protocol = WebSocketHandshakeTelemetry::networkProtocolWord(chosen->protocolName);
    }
    m_telemetry.update([&](WebSocketHandshakeTelemetry& t) {
        t.metricsCollected = true;
        t.metricsCollectedMs = nowMs;
        t.taskDurationMs = std::max<std::int64_t>(0, roundMs(metrics.taskDurationSeconds * 1000));
        if (chosen)
            t.recordPhases(chosen->fetchStart, chosen->domainLookupStart, chosen->domainLookupEnd, chosen->connectStart,
                           chosen->connectEnd, chosen->secureConnectionStart, chosen->secureConnectionEnd,
                           chosen->requestStart, chosen->requestEnd, chosen->responseStart, chosen->responseEnd);
        else
            t.recordPhases({}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {});
        t.transactionCount = static_cast<std::int64_t>(metrics.transactions.size());
        t.waitedForConnectivity = t.waitedForConnectivity.value_or(false);
        if (chosen) {
            t.cellular = chosen->cellular;
            t.expensive = chosen->expensive;
            t.constrained = chosen->constrained;
            t.multipath = chosen->multipath;
            if (chosen->remoteAddress) t.addressFamily = WebSocketHandshakeTelemetry::addressFamilyWord(*chosen->remoteAddress);
            if (chosen->tlsVersion) t.tlsProtocol = WebSocketHandshakeTelemetry::tlsProtocolWord(*chosen->tlsVersion);
            t.dnsProtocol = WebSocketHandshakeTelemetry::dnsProtocolWord(chosen->domainResolutionProtocol);
            t.connectionReused = chosen->reusedConnection;
            t.proxyConnection = chosen->proxyConnection;
        } else {
            t.cellular = t.expensive = t.constrained = t.multipath = std::nullopt;
            t.connectionReused = t.proxyConnection = std::nullopt;
        }
        t.redirectCount = std::max<std::int64_t>(0, metrics.redirectCount);
        t.resourceFetchType = fetchType;
        t.networkProtocol = protocol;
    });
    const auto copy = m_telemetry.get();
    const auto observer = m_observer.get();
    if (observer) observer(copy);
}

void HandshakeTelemetryRecorder::setObserver(HandshakeObserver observer) {
    m_observer.set(observer);
    const auto copy = m_telemetry.get();
    if (copy.metricsCollected && observer) observer(copy);
}

void HandshakeTelemetryRecorder::dropObserver() { m_observer.set({}); }

void ProtocolTelemetrySnapshot::add(const ProtocolTelemetrySnapshot& o) {
    audioCatchupAckTimeouts += o.audioCatchupAckTimeouts;
    inboundMalformedFrames += o.inboundMalformedFrames;
    inboundUnknownMessageFrames += o.inboundUnknownMessageFrames;
    inboundDataFrames += o.inboundDataFrames;
    inboundStreamFailures += o.inboundStreamFailures;
    contextTransportAccepted += o.contextTransportAccepted;
    contextTransportFailed += o.contextTransportFailed;
    screenContextAttempts += o.screenContextAttempts;
    screenContextTransportAccepted += o.screenContextTransportAccepted;
    screenContextEncodeFailed += o.screenContextEncodeFailed;
    screenContextTransportFailed += o.screenContextTransportFailed;
    screenContextNotOpen += o.screenContextNotOpen;
    cancelAttempts += o.cancelAttempts;
    cancelTransportAccepted += o.cancelTransportAccepted;
    cancelTransportFailed += o.cancelTransportFailed;
    cancelTimedOut += o.cancelTimedOut;
    cancelUnknown += o.cancelUnknown;
    cancelNotOpen += o.cancelNotOpen;
    authRefreshAttempts += o.authRefreshAttempts;
    authRefreshAcked += o.authRefreshAcked;
    authRefreshRejected += o.authRefreshRejected;
    authRefreshTimedOut += o.authRefreshTimedOut;
    authRefreshTransportFailed += o.authRefreshTransportFailed;
    authRefreshInterrupted += o.authRefreshInterrupted;
    authRefreshAnonymousSkipped += o.authRefreshAnonymousSkipped;
    pongTimeoutsWhileAcknowledging += o.pongTimeoutsWhileAcknowledging;
}

} // namespace vesk
