#include "VeskKit/Service/ConnectionDiagnostics.h"

#include "VeskKit/Diagnostics/AppEventBus.h"

#include <QUuid>

#include <cmath>
#include <map>

namespace vesk {

const QSet<QString>& ConnectionDiagnosticVocabulary::transportErrorKinds() {
    static const QSet<QString> kinds{
        QStringLiteral("url_error"),
        QStringLiteral("transport_receive_error"),
        QStringLiteral("transport_stream_error"),
        QStringLiteral("transport_event_buffer_overflow"),
        QStringLiteral("transport_not_connected"),
        QStringLiteral("upgrade_closed"),
        QStringLiteral("upgrade_error"),
        QStringLiteral("cancelled"),
        QStringLiteral("other"),
    };
    return kinds;
}

namespace {

std::optional<QString> canonicalUuid(const std::optional<QString>& text) {
    if (!text || text->size() != 36) return std::nullopt;
    const QUuid uuid = QUuid::fromString(*text);
    if (uuid.isNull()) return std::nullopt;
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

std::int64_t clampRound(double value, double high) { return roundMs(std::clamp(value, 0.0, high)); }

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

std::shared_ptr<WebSocketConnectionDiagnostics> WebSocketConnectionDiagnostics::make(
    const ContextMessage& context, double startedMs, std::optional<double> connectBudgetMs, Publish publish) {
    if (context.incognito) return nullptr;
    const auto take = canonicalUuid(context.clientTakeID);
    const auto trace = canonicalUuid(context.traceID);
    if (!take || !trace) return nullptr;
    const std::uint32_t generation = context.socketGeneration.value_or(0) == 0 ? 1 : *context.socketGeneration;
    return std::shared_ptr<WebSocketConnectionDiagnostics>(new WebSocketConnectionDiagnostics(
        *take, *trace, generation, startedMs, connectBudgetMs, std::move(publish)));
}

WebSocketConnectionDiagnostics::WebSocketConnectionDiagnostics(QString takeID, QString traceID,
                                                               std::uint32_t generation, double startedMs,
                                                               std::optional<double> connectBudgetMs,
                                                               Publish publish)
    : m_connectionID(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()), m_takeID(std::move(takeID)),
      m_traceID(std::move(traceID)), m_socketGeneration(generation), m_startedMs(startedMs),
      m_connectBudgetMs(connectBudgetMs), m_publish(std::move(publish)) {}

void WebSocketConnectionDiagnostics::publishOnBus(const QString& line) {
    AppEventBus::shared().publish(AppEvent::Category::network, AppEvent::Severity::info,
                                  QStringLiteral("ws.connectionDiagnostic"), line);
}

void WebSocketConnectionDiagnostics::metrics(const WebSocketHandshakeTelemetry& telemetry) {
    if (!telemetry.metricsCollected) return;
    State copy;
    {
        std::lock_guard lock(m_mutex);
        m_state.handshake = telemetry;
        if (!m_state.completed || m_state.emittedMetrics) return;
        m_state.emittedMetrics = true;
        copy = m_state;
    }
    m_publish(detail(QStringLiteral("task_metrics"), copy, copy.openFacts));
}

void WebSocketConnectionDiagnostics::finish(const OpenAttemptTelemetry& attempt, const TransportFacts& facts) {
    State copy;
    {
        std::lock_guard lock(m_mutex);
        if (m_state.completed) return;
        m_state.completed = attempt;
        m_state.openFacts = facts;
        const auto& h = attempt.transportHandshake;
        if (h.metricsCollected) {
            m_state.handshake = h;
            m_state.emittedMetrics = true;
        } else if (!m_state.handshake.metricsCollected) {
            m_state.handshake = h;
            m_state.emittedMetrics = false;
        } else {
            // Metrics came earlier through the observer; keep them, fill the stamps.
            auto& stored = m_state.handshake;
            if (!stored.taskResumedMs) stored.taskResumedMs = h.taskResumedMs;
            if (!stored.httpUpgradeCompletedMs) stored.httpUpgradeCompletedMs = h.httpUpgradeCompletedMs;
            if (!stored.waitedForConnectivity) stored.waitedForConnectivity = h.waitedForConnectivity;
            m_state.emittedMetrics = true;
        }
        copy = m_state;
    }
    m_publish(detail(QStringLiteral("open_finished"), copy, copy.openFacts));
}

void WebSocketConnectionDiagnostics::closeRequested(double atMs) {
    std::lock_guard lock(m_mutex);
    if (!m_state.completed && !m_state.closeRequestedMs) m_state.closeRequestedMs = atMs;
}

void WebSocketConnectionDiagnostics::linkClosed(double atMs, const TransportFacts& facts) {
    State copy;
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.completed || m_state.completed->result != QLatin1String("ok") || m_state.linkClosed) return;
        m_state.linkClosed = true;
        copy = m_state;
    }
    QString line = detail(QStringLiteral("link_closed"), copy, facts);
    if (std::isfinite(atMs))
        line += QStringLiteral(" connection_age_ms=") +
                QString::number(clampRound(atMs - copy.completed->completedMs, 86'400'000));
    m_publish(line);
}

QString WebSocketConnectionDiagnostics::detail(const QString& stage, const State& s,
                                               const TransportFacts& facts) const {
    std::map<QString, QString> fields;
    auto duration = [&](const char* key, std::optional<double> value) {
        if (!value || !std::isfinite(*value)) return;
        fields[QLatin1String(key)] = QString::number(clampRound(*value, 3'600'000));
    };
    auto sinceStart = [&](const char* key, std::optional<double> value) {
        if (value) duration(key, *value - m_startedMs);
    };
    auto metric = [&](const char* key, std::optional<std::int64_t> value, std::int64_t high) {
        if (value) fields[QLatin1String(key)] = QString::number(std::clamp<std::int64_t>(*value, 0, high));
    };
    auto text = [&](const char* key, const std::optional<QString>& value) {
        if (value) fields[QLatin1String(key)] = *value;
    };
    auto boolean = [&](const char* key, std::optional<bool> value) {
        if (value) fields[QLatin1String(key)] = flag(*value);
    };
    const auto& c = s.completed;
    const auto& h = s.handshake;

    if (c) {
        sinceStart("ack_at_ms", c->ackReceivedMs);
        sinceStart("connect_started_at_ms", c->transportConnectStartedMs);
        sinceStart("context_accepted_at_ms", c->contextSendCompletedMs);
        sinceStart("context_started_at_ms", c->contextSendStartedMs);
        sinceStart("open_elapsed_ms", c->completedMs);
        sinceStart("ready_at_ms", c->readyReceivedMs);
        if (h.metricsCollectedMs) duration("metrics_after_open_ms", std::max(0.0, *h.metricsCollectedMs - c->completedMs));
    }
    fields[QStringLiteral("ack_observed")] = flag(c && c->ackReceivedMs);
    text("address_family", h.addressFamily);
    boolean("cellular", h.cellular);
    sinceStart("client_close_at_ms", s.closeRequestedMs);
    fields[QStringLiteral("client_close_during_open")] = flag(s.closeRequestedMs.has_value());
    duration("connect_budget_ms", m_connectBudgetMs);
    fields[QStringLiteral("connection_id")] = m_connectionID;
    boolean("connection_reused", h.connectionReused);
    boolean("constrained", h.constrained);
    fields[QStringLiteral("context_transport_accepted")] = flag(c && c->contextSendCompletedMs);
    metric("dns_ms", h.dnsDurationMs, 3'600'000);
    text("dns_protocol", h.dnsProtocol);
    text("dns_state", h.dnsState);
    boolean("expensive", h.expensive);
    metric("fetch_to_connect_ms", h.fetchToConnectMs, 3'600'000);
    metric("fetch_to_dns_ms", h.fetchToDNSMs, 3'600'000);
    if (facts.httpStatus && *facts.httpStatus >= 100 && *facts.httpStatus <= 599)
        fields[QStringLiteral("http_status")] = QString::number(*facts.httpStatus);
    sinceStart("http_upgrade_at_ms", h.httpUpgradeCompletedMs);
    fields[QStringLiteral("http_upgrade_observed")] = flag(h.httpUpgradeCompletedMs.has_value());
    sinceStart("metrics_collected_at_ms", h.metricsCollectedMs);
    fields[QStringLiteral("metrics_state")] =
        !h.metricsCollected ? QStringLiteral("not_observed")
        : (h.transactionCount && *h.transactionCount == 0) ? QStringLiteral("callback_without_transaction")
                                                            : QStringLiteral("collected");
    boolean("multipath", h.multipath);
    text("network_protocol", h.networkProtocol);
    boolean("proxy_connection", h.proxyConnection);
    fields[QStringLiteral("ready_observed")] = flag(c && c->readyReceivedMs);
    metric("redirect_count", h.redirectCount, 100);
    metric("request_ms", h.requestDurationMs, 3'600'000);
    metric("request_to_response_ms", h.requestToResponseMs, 3'600'000);
    metric("response_ms", h.responseDurationMs, 3'600'000);
    fields[QStringLiteral("result")] = c ? c->result : QStringLiteral("in_progress");
    fields[QStringLiteral("schema_version")] = QStringLiteral("1");
    fields[QStringLiteral("socket_generation")] = QString::number(m_socketGeneration);
    fields[QStringLiteral("stage")] = stage;
    fields[QStringLiteral("take")] = m_takeID;
    metric("task_ms", h.taskDurationMs, 3'600'000);
    metric("tcp_ms", h.tcpDurationMs, 3'600'000);
    text("tcp_state", h.tcpState);
    metric("tls_ms", h.tlsDurationMs, 3'600'000);
    text("tls_protocol", h.tlsProtocol);
    text("tls_state", h.tlsState);
    fields[QStringLiteral("trace")] = m_traceID;
    metric("transaction_count", h.transactionCount, 100);
    if (facts.errorKind)
        fields[QStringLiteral("transport_error_kind")] =
            ConnectionDiagnosticVocabulary::transportErrorKinds().contains(*facts.errorKind) ? *facts.errorKind
                                                                                             : QStringLiteral("other");
    sinceStart("transport_resumed_at_ms", h.taskResumedMs);
    if (facts.urlErrorCode && *facts.urlErrorCode >= -5000 && *facts.urlErrorCode <= -1)
        fields[QStringLiteral("url_error_code")] = QString::number(*facts.urlErrorCode);
    boolean("waited_for_connectivity", h.waitedForConnectivity);
    if (facts.wsCloseCode && *facts.wsCloseCode >= 1000 && *facts.wsCloseCode <= 4999)
        fields[QStringLiteral("ws_close_code")] = QString::number(*facts.wsCloseCode);

    // std::map orders by UTF-16 code units: "_" (0x5F) sorts before the letters.
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(fields.size()));
    for (const auto& [key, value] : fields) parts << key + QLatin1Char('=') + value;
    return parts.join(QLatin1Char(' '));
}

} // namespace vesk
