#pragma once

#include "VeskKit/Service/ContextMessage.h"
#include "VeskKit/Service/StreamTelemetry.h"

#include <QSet>

#include <functional>
#include <memory>
#include <mutex>

namespace vesk {

namespace ConnectionDiagnosticVocabulary {
// The transport error kinds that product telemetry accepts; any other is "other".
const QSet<QString>& transportErrorKinds();
} // namespace ConnectionDiagnosticVocabulary

// Follows one connection attempt from the start of its open until the link
// closes, and reports it in at most three "ws.connectionDiagnostic" lines:
// "open_finished", then "task_metrics" and "link_closed" in either order.
// The keys and words of the line are read by product telemetry.
class WebSocketConnectionDiagnostics {
public:
    struct TransportFacts {
        std::optional<std::int64_t> urlErrorCode;
        std::optional<std::int64_t> wsCloseCode;
        std::optional<std::int64_t> httpStatus;
        std::optional<QString> errorKind;
        bool operator==(const TransportFacts&) const = default;
    };
    using Publish = std::function<void(const QString& line)>;

    // Null for an incognito take or one without a take and trace UUID.
    static std::shared_ptr<WebSocketConnectionDiagnostics> make(const ContextMessage& context, double startedMs,
                                                                std::optional<double> connectBudgetMs,
                                                                Publish publish = publishOnBus);
    static void publishOnBus(const QString& line);

    const QString& connectionID() const { return m_connectionID; }
    const QString& takeID() const { return m_takeID; }
    const QString& traceID() const { return m_traceID; }
    std::uint32_t socketGeneration() const { return m_socketGeneration; }

    // Any thread; the line is built and published outside the lock.
    void metrics(const WebSocketHandshakeTelemetry& telemetry);
    void finish(const OpenAttemptTelemetry& attempt, const TransportFacts& facts);
    void closeRequested(double atMs);
    void linkClosed(double atMs, const TransportFacts& facts);

private:
    struct State {
        WebSocketHandshakeTelemetry handshake;
        std::optional<OpenAttemptTelemetry> completed;
        TransportFacts openFacts;
        std::optional<double> closeRequestedMs;
        bool emittedMetrics = false;
        bool linkClosed = false;
    };

    WebSocketConnectionDiagnostics(QString takeID, QString traceID, std::uint32_t generation, double startedMs,
                                   std::optional<double> connectBudgetMs, Publish publish);
    QString detail(const QString& stage, const State& snapshot, const TransportFacts& facts) const;

    const QString m_connectionID;
    const QString m_takeID;
    const QString m_traceID;
    const std::uint32_t m_socketGeneration;
    const double m_startedMs;
    const std::optional<double> m_connectBudgetMs;
    const Publish m_publish;
    std::mutex m_mutex;
    State m_state;
};

} // namespace vesk
