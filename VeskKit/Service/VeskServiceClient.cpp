#include "VeskKit/Service/VeskServiceClient.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Contracts/TakeCancelReason.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Styles/StylesPath.h"
#include "VeskKit/Telemetry/W3CTraceContext.h"

#include <cmath>

namespace vesk {

namespace {

VESK_LOGGING_CATEGORY(lcClient, "VeskServiceClient")

Duration ms(double value) { return std::chrono::microseconds(static_cast<std::int64_t>(std::max(value, 0.0) * 1000)); }

std::optional<QString> lowerUuid(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QUuid uuid = QUuid::fromString(*text);
    if (uuid.isNull()) return std::nullopt;
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

// A liveness ping whose pong did not come back in time.
class NativePingTimeout : public std::runtime_error {
public:
    NativePingTimeout()
        : std::runtime_error("The WebSocket peer did not answer a native Ping before the deadline.") {}
};

// An error's description for a log line or an event detail.
QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ClientError& e) {
        if (!e.code().isEmpty()) return e.code();
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace

std::shared_ptr<VeskServiceClient> VeskServiceClient::create(std::shared_ptr<WebSocketTransport> transport,
                                                             Clock& clock, ClientIdentity identity) {
    return std::shared_ptr<VeskServiceClient>(new VeskServiceClient(std::move(transport), clock, std::move(identity)));
}

VeskServiceClient::VeskServiceClient(std::shared_ptr<WebSocketTransport> transport, Clock& clock,
                                     ClientIdentity identity)
    : m_transport(std::move(transport)), m_clock(clock), m_identity(std::move(identity)) {
    auto events = AsyncStream<ServerMessage>::make();
    m_events = std::move(events.stream);
    m_eventsContinuation = events.continuation;
    auto statuses = AsyncStream<DictationLinkStatus>::make();
    m_linkStatuses = std::move(statuses.stream);
    m_linkStatusContinuation = statuses.continuation;
}

VeskServiceClient::~VeskServiceClient() {
    // The owner should have closed; end what is left without touching tasks,
    // which hold this client only weakly.
    m_pingCancel.cancel();
    m_transport->close();
    m_eventsContinuation.finish();
    m_linkStatusContinuation.finish();
}

double VeskServiceClient::nowMs() const {
    return std::chrono::duration<double, std::milli>(m_clock.uptime()).count();
}

QString VeskServiceClient::takeAndTrace() const {
    return QStringLiteral("take=%1 trace=%2")
        .arg(m_telemetryTakeID.value_or(QStringLiteral("none")), m_telemetryTraceID.value_or(QStringLiteral("none")));
}

void VeskServiceClient::publish(AppEvent::Severity severity, const QString& label, const QString& detail,
                                bool takeRelated) {
    if (takeRelated && m_incognito) return;
    AppEventBus::shared().publish(AppEvent::Category::network, severity, label, detail);
}

// MARK: Opening

QCoro::Task<QString> VeskServiceClient::open(VeskEndpoint endpoint, std::optional<TokenProvider> tokenProvider,
                                             ContextMessage context) {
    auto timings = co_await openWithTimings(std::move(endpoint), std::move(tokenProvider), std::move(context),
                                            ackTimeoutMs, std::nullopt);
    co_return timings.sessionID;
}

void VeskServiceClient::observeHandshakeTelemetry(HandshakeObserver observer) {
    m_handshakeObserver = std::move(observer);
    installHandshakeHook();
}

void VeskServiceClient::installHandshakeHook() {
    // The hook may run on any thread: it holds the observer and the
    // diagnostics, never the client.
    auto hook = [outer = m_handshakeObserver, diagnostics = m_diagnostics](const WebSocketHandshakeTelemetry& t) {
        if (outer) outer(t);
        if (diagnostics && t.metricsCollected) diagnostics->metrics(t);
    };
    m_transport->observeHandshakeTelemetry(hook);
}

void VeskServiceClient::bump(std::int64_t ProtocolTelemetrySnapshot::*counter) {
    m_protocolTelemetry.update([counter](ProtocolTelemetrySnapshot& s) { ++(s.*counter); });
}

void VeskServiceClient::setMilestone(bool OpenMilestones::*milestone) {
    m_openMilestones.update([milestone](OpenMilestones& m) { m.*milestone = true; });
}

QString VeskServiceClient::openFailureLabel(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ClientError& e) {
        switch (e.kind()) {
        case ClientError::Kind::transportClosed: return QStringLiteral("transport_closed");
        case ClientError::Kind::serverError: return QStringLiteral("server_error");
        case ClientError::Kind::unauthorizedUpgrade: return QStringLiteral("unauthorized_upgrade");
        case ClientError::Kind::alreadyOpen: return QStringLiteral("already_open");
        case ClientError::Kind::notOpen: return QStringLiteral("not_open");
        case ClientError::Kind::connectTimeout: return QStringLiteral("connect_timeout");
        case ClientError::Kind::ackTimeout: return QStringLiteral("ack_timeout");
        case ClientError::Kind::readyTimeout: return QStringLiteral("ready_timeout");
        case ClientError::Kind::authRefreshRejected: return QStringLiteral("auth_refresh_rejected");
        }
    } catch (...) {
    }
    return QStringLiteral("other_error");
}

void VeskServiceClient::recordTransportError(const std::exception_ptr& error, const QString& fallbackKind) {
    try {
        std::rethrow_exception(error);
    } catch (const URLError& e) {
        m_lastURLErrorCode = e.rawCode();
        m_lockedURLErrorCode.set(e.rawCode());
        m_lastTransportErrorKind = QStringLiteral("url_error");
    } catch (const TransportError& e) {
        m_lastTransportErrorKind = e.kind() == TransportError::Kind::eventBufferOverflow
                                       ? QStringLiteral("transport_event_buffer_overflow")
                                       : QStringLiteral("transport_not_connected");
    } catch (...) {
        m_lastTransportErrorKind = fallbackKind;
    }
}

QCoro::Task<OpenTimings> VeskServiceClient::openWithTimings(VeskEndpoint endpoint,
                                                            std::optional<TokenProvider> tokenProvider,
                                                            ContextMessage context, double ackBudgetMs,
                                                            std::optional<double> connectBudgetMs) {
    if (m_state != State::idle) throw ClientError(ClientError::Kind::alreadyOpen);
    auto self = shared_from_this();
    m_state = State::connecting;
    m_openAttempted.set(true);
    OpenTimings timings;
    try {
        co_await openSteps(std::move(endpoint), std::move(tokenProvider), std::move(context), ackBudgetMs,
                           connectBudgetMs, timings);
    } catch (...) {
        const auto error = std::current_exception();
        const auto kindBefore = m_lastTransportErrorKind;
        recordTransportError(error, QStringLiteral("open_error"));
        m_attempt.completedMs = nowMs();
        m_attempt.result = openFailureLabel(error);
        teardown(true, std::nullopt);
        m_attempt.transportHandshake = m_transport->handshakeTelemetry();
        m_openAttemptTelemetry.set(m_attempt);
        if (m_diagnostics)
            m_diagnostics->finish(m_attempt, {m_lastURLErrorCode, m_lastCloseCode, m_lastUpgradeHTTPStatus, kindBefore});
        throw;
    }
    m_attempt.completedMs = timings.readyReceivedMs;
    m_attempt.result = QStringLiteral("ok");
    m_attempt.transportHandshake = m_transport->handshakeTelemetry();
    m_openAttemptTelemetry.set(m_attempt);
    if (m_diagnostics) m_diagnostics->finish(m_attempt, {});
    co_return timings;
}

QCoro::Task<void> VeskServiceClient::openSteps(VeskEndpoint endpoint, std::optional<TokenProvider> tokenProvider,
                                               ContextMessage context, double ackBudgetMs,
                                               std::optional<double> connectBudgetMs, OpenTimings& timings) {
    m_telemetryTakeID = lowerUuid(context.clientTakeID);
    m_telemetryTraceID = lowerUuid(context.traceID);
    m_incognito = context.incognito;

    const double startMs = nowMs();
    m_diagnostics = WebSocketConnectionDiagnostics::make(context, startMs, connectBudgetMs);
    m_attempt = OpenAttemptTelemetry{};
    m_attempt.startedMs = startMs;
    m_attempt.completedMs = startMs;
    m_attempt.tokenResult = tokenProvider ? QStringLiteral("in_progress") : QStringLiteral("not_configured");
    m_attempt.ackDeadlineMs = ackBudgetMs < 1 ? 0 : roundMs(ackBudgetMs);
    m_attempt.readyDeadlineMs = static_cast<std::int64_t>(readyTimeoutMs);
    if (m_diagnostics) m_attempt.connectionID = m_diagnostics->connectionID();
    installHandshakeHook();
    if (m_state != State::connecting) throw ClientError::transportClosed(std::nullopt);

    const QUrl url = endpoint.webSocketURL();
    // A bearer token never travels in the clear to another host.
    const bool loopback = url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost") ||
                          url.host() == QLatin1String("::1");
    if (url.scheme() != QLatin1String("wss") && !loopback) {
        m_lastTransportErrorKind = QStringLiteral("open_error");
        throw ClientError::transportClosed(std::nullopt);
    }
    QNetworkRequest request(url);
    const int timeoutSecs = context.idleTimeoutSecs ? static_cast<int>(std::max<std::int64_t>(*context.idleTimeoutSecs, 120)) : 180;
    request.setTransferTimeout(timeoutSecs * 1000);
    if (m_diagnostics) request.setRawHeader("X-Vesk-Connection-ID", m_diagnostics->connectionID().toUtf8());
    request.setRawHeader("X-Client-Platform", m_identity.platform.toUtf8());
    request.setRawHeader("X-Client-Version", m_identity.version.toUtf8());
    request.setRawHeader("X-Client-Timezone", m_identity.timeZoneIdentifier.toUtf8());
    std::optional<QString> traceparent = context.traceparent;
    if (!traceparent && context.traceID) {
        const QUuid trace = QUuid::fromString(*context.traceID);
        if (!trace.isNull()) traceparent = W3CTraceContext::traceparent(trace, W3CTraceContext::randomSpanIDHex());
    }
    if (traceparent) request.setRawHeader("traceparent", traceparent->toUtf8());

    if (tokenProvider) {
        auto provider = *tokenProvider;
        m_attempt.tokenResolutionStartedMs = nowMs();
        std::optional<AuthToken> token;
        try {
            token = co_await provider();
        } catch (...) {
            m_attempt.tokenResolutionCompletedMs = nowMs();
            m_attempt.tokenResult = QStringLiteral("error");
            throw;
        }
        if (token) {
            request.setRawHeader("Authorization", "Bearer " + token->jwt.toUtf8());
            m_openedWithBearer = true;
        }
        m_attempt.tokenResult = token ? QStringLiteral("present") : QStringLiteral("absent");
        m_attempt.tokenResolutionCompletedMs = nowMs();
    }
    m_openMilestones.update([this](OpenMilestones& m) { m.bearerAttached = m_openedWithBearer; });
    if (m_state != State::connecting) throw ClientError::transportClosed(std::nullopt);
    qCInfo(lcClient).noquote() << "WS open →" << urlForLog(url)
                               << (m_openedWithBearer ? "[bearer attached]" : "[bearer ABSENT]");

    const double t0 = nowMs();
    timings.transportStartRequestedMs = t0;
    m_attempt.transportConnectStartedMs = t0;
    setMilestone(&OpenMilestones::transportStartRequested);
    // No budget left: the transport is not even asked.
    if (connectBudgetMs && *connectBudgetMs <= 0) throw ClientError(ClientError::Kind::connectTimeout);
    {
        CancellationSource budget;
        auto timedOut = std::make_shared<bool>(false);
        TimerHandle timer;
        if (connectBudgetMs) {
            timer = m_clock.schedule(ms(*connectBudgetMs), [budget, timedOut]() mutable {
                *timedOut = true;
                budget.cancel();
            });
        }
        try {
            co_await m_transport->connect(request, budget.token());
            timer.cancel();
        } catch (const TransportUpgradeFailure& failure) {
            timer.cancel();
            if (*timedOut) throw ClientError(ClientError::Kind::connectTimeout);
            m_lastTransportErrorKind = failure.errorKind;
            m_lastUpgradeHTTPStatus = failure.httpStatus;
            if (failure.urlErrorCode) {
                m_lastURLErrorCode = failure.urlErrorCode;
                m_lockedURLErrorCode.set(failure.urlErrorCode);
            }
            if (failure.httpStatus == 401 || failure.httpStatus == 403)
                throw ClientError::unauthorizedUpgrade(static_cast<int>(*failure.httpStatus));
            throw ClientError::transportClosed(std::nullopt);
        }
    }
    const double t1 = nowMs();
    timings.transportStartReturnedMs = t1;
    m_attempt.transportTaskResumedMs = m_transport->handshakeTelemetry().taskResumedMs.value_or(t1);
    m_attempt.transportConnectReturnedMs = t1;
    m_attempt.ackWaitStartedMs = t1;
    setMilestone(&OpenMilestones::transportStartReturned);
    startReceiveLoop();

    double ackBudget = ackBudgetMs;
    if (connectBudgetMs) ackBudget = std::min(std::max(0.0, *connectBudgetMs - std::max(0.0, t1 - t0)), ackBudgetMs);
    m_attempt.ackDeadlineMs = ackBudget < 1 ? 0 : roundMs(ackBudget);
    if (ackBudget <= 0) throw ClientError(ClientError::Kind::ackTimeout);
    StreamWaiter<QString> ack;
    m_ackWaiter = ack;
    if (auto pending = std::exchange(m_pendingHandshake, std::nullopt)) settleHandshake(m_ackWaiter, m_pendingHandshake, *pending);
    const QString sessionID = co_await awaitWithTimeout(ack, ackBudget, ClientError(ClientError::Kind::ackTimeout));
    m_ackWaiter.reset();
    timings.wsAckReceivedMs = nowMs();
    timings.contextSendStartedMs = timings.wsAckReceivedMs;
    m_attempt.ackReceivedMs = timings.wsAckReceivedMs;
    m_attempt.contextSendStartedMs = timings.contextSendStartedMs;
    m_openMilestones.update([](OpenMilestones& m) { m.ackReceived = m.contextSendStarted = true; });

    ContextMessage sent = context;
    const QUuid takeID = context.clientTakeID ? QUuid::fromString(*context.clientTakeID) : QUuid();
    if (context.clientCapabilities.addressedPCMV1 && context.clientTakeID &&
        m_serverAudioProtocols.contains(addressedProtocol) && !takeID.isNull()) {
        m_addressedEnabled = true;
        m_addressedTakeID = takeID;
        const std::uint32_t generation = context.socketGeneration.value_or(1) == 0 ? 1 : context.socketGeneration.value_or(1);
        m_socketGeneration = generation;
        sent.audioProtocol = addressedProtocol;
        sent.socketGeneration = generation;
    }
    m_addressedNegotiated.set(m_addressedEnabled);
    try {
        const QString text = ClientMessageEncoder::encode(sent, StylesPath::isOn());
        co_await m_transport->sendText(text);
        timings.contextSendCompletedMs = nowMs();
        m_attempt.contextSendCompletedMs = timings.contextSendCompletedMs;
        setMilestone(&OpenMilestones::contextTransportAccepted);
        bump(&ProtocolTelemetrySnapshot::contextTransportAccepted);
        publish(AppEvent::Severity::info, QStringLiteral("ws.contextSendOutcome"),
                QStringLiteral("outcome=transport_accepted stage=context ") + takeAndTrace(), true);
    } catch (...) {
        bump(&ProtocolTelemetrySnapshot::contextTransportFailed);
        publish(AppEvent::Severity::error, QStringLiteral("ws.contextSendOutcome"),
                QStringLiteral("outcome=transport_failed stage=context ") + takeAndTrace(), true);
        throw;
    }
    if (auto pending = std::exchange(m_pendingHandshake, std::nullopt);
        pending && std::holds_alternative<std::exception_ptr>(*pending))
        std::rethrow_exception(std::get<std::exception_ptr>(*pending));

    m_attempt.readyWaitStartedMs = timings.contextSendCompletedMs;
    StreamWaiter<QString> ready;
    m_readyWaiter = ready;
    if (auto pending = std::exchange(m_pendingReady, std::nullopt)) settleHandshake(m_readyWaiter, m_pendingReady, *pending);
    const QString readySession =
        co_await awaitWithTimeout(ready, readyTimeoutMs, ClientError(ClientError::Kind::readyTimeout));
    m_readyWaiter.reset();
    if (!readySession.isEmpty() && readySession != sessionID) throw ClientError::serverError("READY_SESSION_MISMATCH");
    if (m_state != State::connecting) throw ClientError::transportClosed(std::nullopt);

    timings.readyReceivedMs = nowMs();
    m_attempt.readyReceivedMs = timings.readyReceivedMs;
    setMilestone(&OpenMilestones::readyReceived);
    timings.sessionID = sessionID;
    m_sessionID = sessionID;
    m_state = State::open;
    startPingLoop();
}

QCoro::Task<QString> VeskServiceClient::awaitWithTimeout(StreamWaiter<QString> waiter, double timeoutMs,
                                                         ClientError timeout) {
    // Each wait has its own waiter: a late time-out settles nothing else.
    auto timer = m_clock.schedule(ms(timeoutMs), [waiter, timeout] { waiter.fail(std::make_exception_ptr(timeout)); });
    try {
        QString value = co_await waiter;
        timer.cancel();
        co_return value;
    } catch (...) {
        timer.cancel();
        throw;
    }
}

void VeskServiceClient::settleHandshake(std::optional<StreamWaiter<QString>>& waiter,
                                        std::optional<std::variant<QString, std::exception_ptr>>& pending,
                                        std::variant<QString, std::exception_ptr> outcome) {
    if (!waiter || waiter->isSettled()) {
        pending = std::move(outcome);
        return;
    }
    if (auto* value = std::get_if<QString>(&outcome))
        waiter->resolve(*value);
    else
        waiter->fail(std::get<std::exception_ptr>(outcome));
}

// MARK: Receiving

void VeskServiceClient::startReceiveLoop() {
    [[maybe_unused]] auto loop = receiveLoop(weak_from_this(), m_transport, m_receiveCancel.token());
}

QCoro::Task<void> VeskServiceClient::receiveLoop(std::weak_ptr<VeskServiceClient> weak,
                                                 std::shared_ptr<WebSocketTransport> transport,
                                                 CancellationToken token) {
    while (!token.isCancelled()) {
        std::optional<TransportEvent> event;
        std::exception_ptr failure;
        try {
            event = co_await transport->nextEvent();
        } catch (...) {
            failure = std::current_exception();
        }
        // Teardown stopped the loop while it waited: what is left is not routed.
        if (token.isCancelled()) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        if (failure) {
            bool overflow = false;
            try {
                std::rethrow_exception(failure);
            } catch (const TransportError& e) {
                overflow = e.kind() == TransportError::Kind::eventBufferOverflow;
            } catch (...) {
            }
            self->recordTransportError(failure, QStringLiteral("transport_stream_error"));
            self->bump(&ProtocolTelemetrySnapshot::inboundStreamFailures);
            if (!self->m_incognito && !std::exchange(self->m_didEmitStreamFailure, true)) {
                self->publish(AppEvent::Severity::error,
                              overflow ? QStringLiteral("ws.eventBufferOverflow") : QStringLiteral("ws.inboundStreamFailed"),
                              QStringLiteral("reason=%1 ").arg(overflow ? "buffer_drop" : "transport_stream_error") +
                                  self->takeAndTrace(),
                              true);
            }
            qCInfo(lcClient).noquote() << "transport stream threw:" << describe(failure);
            if (self->m_state == State::open) self->markLinkLost(LinkLostReason::transportClosed);
            self->teardown(false, std::nullopt);
            co_return;
        }
        if (!event) {
            self->teardown(false, std::nullopt);
            co_return;
        }
        self->handle(*event);
    }
}

void VeskServiceClient::handle(const TransportEvent& event) {
    switch (event.kind) {
    case TransportEvent::Kind::text: {
        const double arrivedMs = nowMs();
        if (auto message = ServerMessageDecoder::decode(event.text)) {
            if (std::holds_alternative<server::Final>(*message)) {
                m_finalTransportReceivedMs.set(arrivedMs);
                m_finalDecodedMs.set(nowMs());
            }
            route(*message);
            return;
        }
        bump(&ProtocolTelemetrySnapshot::inboundMalformedFrames);
        if (!m_incognito && !std::exchange(m_didEmitMalformed, true)) {
            publish(AppEvent::Severity::warning, QStringLiteral("ws.inboundDecodeDropped"),
                    QStringLiteral("reason=decoder_rejected stage=decode ") + takeAndTrace(), true);
        }
        return;
    }
    case TransportEvent::Kind::data:
        bump(&ProtocolTelemetrySnapshot::inboundDataFrames);
        if (!m_incognito && !std::exchange(m_didEmitData, true))
            publish(AppEvent::Severity::warning, QStringLiteral("ws.inboundDecodeDropped"),
                    QStringLiteral("reason=data_frame stage=receive ") + takeAndTrace(), true);
        return;
    case TransportEvent::Kind::closed: {
        m_lastCloseCode = event.code;
        m_lastURLErrorCode = event.urlErrorCode;
        m_lastTransportErrorKind = event.errorKind;
        // 101 is the accepted upgrade, not a refusal worth keeping.
        if (event.httpStatus && *event.httpStatus != 101) m_lastUpgradeHTTPStatus = event.httpStatus;
        if (event.code) m_lockedCloseCode.set(event.code);
        if (event.urlErrorCode) m_lockedURLErrorCode.set(event.urlErrorCode);
        if (m_state == State::connecting && (event.httpStatus == 401 || event.httpStatus == 403)) {
            settleHandshake(m_ackWaiter, m_pendingHandshake,
                            std::make_exception_ptr(ClientError::unauthorizedUpgrade(static_cast<int>(*event.httpStatus))));
        }
        if (m_state == State::open) {
            if (m_diagnostics)
                m_diagnostics->linkClosed(nowMs(), {event.urlErrorCode, event.code, std::nullopt, event.errorKind});
            publish(AppEvent::Severity::error, QStringLiteral("ws.transportClosed"),
                    QStringLiteral("code=%1").arg(event.code ? QString::number(*event.code) : QStringLiteral("none")),
                    false);
            // The take learns of the loss and keeps its audio for the next connection.
            markLinkLost(LinkLostReason::transportClosed);
        }
        teardown(false, event.code ? std::optional<int>(static_cast<int>(*event.code)) : std::nullopt);
        return;
    }
    }
}

void VeskServiceClient::route(const ServerMessage& message) {
    bool yield = true;
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, server::Ack>) {
                yield = false;
                if (m_state != State::connecting) return;
                m_openAcknowledgement.set(m);
                m_serverAudioProtocols = QSet<QString>(m.audioProtocols.begin(), m.audioProtocols.end());
                settleHandshake(m_ackWaiter, m_pendingHandshake, m.sessionID);
            } else if constexpr (std::is_same_v<T, server::Ready>) {
                yield = false;
                if (m_state != State::connecting) return;
                const bool confirms = !m_addressedEnabled ||
                                      (m.audioProtocol == addressedProtocol && m.socketGeneration == m_socketGeneration &&
                                       m.replayFromSequence == std::uint64_t(0));
                if (confirms) {
                    settleHandshake(m_readyWaiter, m_pendingReady, m.sessionID);
                } else {
                    m_addressedEnabled = false;
                    m_addressedNegotiated.set(false);
                    settleHandshake(m_readyWaiter, m_pendingReady,
                                    std::make_exception_ptr(ClientError::serverError("ADDRESSED_READY_MISMATCH")));
                }
            } else if constexpr (std::is_same_v<T, server::AudioAck> || std::is_same_v<T, server::AudioIncomplete>) {
                // Another socket's acknowledgements say nothing about this one; a
                // report without a generation (read as 0) is this socket's.
                if (m_addressedEnabled && m.socketGeneration != 0 && m.socketGeneration != m_socketGeneration) return;
                const auto& ack = m.acknowledgement;
                const auto previous = m_highestAcknowledged.get();
                // A link still moving audio forward is slow, not dead.
                if (ack.highestContiguousSequence && (!previous || *ack.highestContiguousSequence > *previous))
                    m_lastAcknowledgementProgressMs = nowMs();
                // The latest report wins, also when it lowers or clears the mark: the catch-up must resend
                // what the service no longer holds.
                m_highestAcknowledged.set(ack.highestContiguousSequence);
                m_framesAcknowledged.set(ack.acceptedFrameCount);
                m_duplicateFrames.set(ack.duplicateFrameCount);
            } else if constexpr (std::is_same_v<T, server::AudioComplete>) {
                m_framesAcknowledged.set(m.frameCount);
            } else if constexpr (std::is_same_v<T, server::Error>) {
                if (m_state == State::connecting) {
                    yield = false;
                    auto error = std::make_exception_ptr(ClientError::serverError(m.code.wireValue(), m.message));
                    if (m_readyWaiter && !m_readyWaiter->isSettled())
                        m_readyWaiter->fail(error);
                    else
                        settleHandshake(m_ackWaiter, m_pendingHandshake, error);
                }
            } else if constexpr (std::is_same_v<T, server::AuthRefreshAck>) {
                yield = false;
                if (m_authRefreshWaiter && !m_authRefreshWaiter->isSettled())
                    m_authRefreshWaiter->resolve(m.ok);
                else
                    m_pendingAuthRefreshAck = m.ok;
            } else if constexpr (std::is_same_v<T, server::Unknown>) {
                yield = false;
                bump(&ProtocolTelemetrySnapshot::inboundUnknownMessageFrames);
                if (!std::exchange(m_didEmitUnknown, true))
                    publish(AppEvent::Severity::warning, QStringLiteral("ws.unknownMessageType"),
                            QStringLiteral("outcome=ignored ") + takeAndTrace(), true);
            } else if constexpr (std::is_same_v<T, server::Pong>) {
                yield = false;
            }
        },
        message);
    if (yield) m_eventsContinuation.yield(message);
}

// MARK: Audio

VeskServiceClient::QueuedAudioFrame VeskServiceClient::numberFrame(const QByteArray& frame) {
    m_pcmByteCount += static_cast<std::uint64_t>(frame.size());
    m_pcmHasher.update(frame);
    return QueuedAudioFrame{m_nextAudioSequence++, frame};
}

void VeskServiceClient::enqueueNewAudio(const QByteArray& frame, bool capExempt) {
    enqueueAudio(numberFrame(frame), capExempt);
}

void VeskServiceClient::enqueueAudio(QueuedAudioFrame frame, bool capExempt) {
    if (m_linkLostReason) return bufferLinkLost(std::move(frame), false);
    switch (m_state) {
    case State::idle:
    case State::closed:
    case State::linkDead:
        ++m_framesRejectedNotOpen;
        m_bytesRejectedNotOpen += frame.data.size();
        m_rejectedNotOpen.update([](auto& n) { ++n; });
        if (m_state == State::idle) m_rejectedIdle.update([](auto& n) { ++n; });
        if (m_state == State::closed) m_rejectedClosed.update([](auto& n) { ++n; });
        return;
    case State::connecting:
        ++m_framesRejectedConnecting;
        m_bytesRejectedConnecting += frame.data.size();
        m_rejectedNotOpen.update([](auto& n) { ++n; });
        m_rejectedConnecting.update([](auto& n) { ++n; });
        return;
    case State::open:
        break;
    }
    // The startup prefix is handed over before any live frame, so exempt
    // frames still gather at the front.
    const auto before = static_cast<int>(m_pendingAudio.size());
    m_pendingAudio.push_back(std::move(frame));
    if (capExempt) ++m_capExemptFrames;
    if (before >= m_capExemptFrames + maxPendingAudioFrames &&
        static_cast<int>(m_pendingAudio.size()) > m_capExemptFrames) {
        m_pendingAudio.erase(m_pendingAudio.begin() + m_capExemptFrames);
        ++m_droppedFrames;
        if (!std::exchange(m_didWarnBackpressure, true))
            publish(AppEvent::Severity::warning, QStringLiteral("ws.backpressureDropping"),
                    QStringLiteral("cap=%1").arg(maxPendingAudioFrames), false);
    }
    startPump();
}

void VeskServiceClient::bufferLinkLost(QueuedAudioFrame frame, bool atFront) {
    if (atFront)
        m_linkLostBuffer.push_front(std::move(frame));
    else
        m_linkLostBuffer.push_back(std::move(frame));
    std::int64_t evicted = 0;
    while (static_cast<int>(m_linkLostBuffer.size()) > linkLostBufferCapFrames) {
        m_bytesIrrecoverablyLost += m_linkLostBuffer.front().data.size();
        m_linkLostBuffer.pop_front();
        ++evicted;
    }
    if (evicted > 0) {
        m_framesNotSentAfterLinkDeath.update([evicted](auto& n) { n += evicted; });
        m_framesEvictedAfterLinkDeath.update([evicted](auto& n) { n += evicted; });
    }
    m_bufferedFramesAfterLinkDeath.set(static_cast<std::int64_t>(m_linkLostBuffer.size()));
}

void VeskServiceClient::beginOfflineBuffering() {
    if (m_state != State::idle || m_linkLostReason) return;
    m_linkLostReason = LinkLostReason::transportClosed;
    m_state = State::linkDead;
}

QList<QByteArray> VeskServiceClient::drainLinkLostBuffer() {
    QList<QByteArray> frames;
    frames.reserve(static_cast<qsizetype>(m_linkLostBuffer.size()));
    for (auto& frame : m_linkLostBuffer) frames.push_back(std::move(frame.data));
    m_linkLostBuffer.clear();
    m_bufferedFramesAfterLinkDeath.set(0);
    return frames;
}

void VeskServiceClient::sendReplayedAudio(const QByteArray& frame) {
    QueuedAudioFrame queued = numberFrame(frame);
    if (m_linkLostReason) return bufferLinkLost(std::move(queued), false);
    if (m_state != State::open) return;
    const auto at = std::min(static_cast<std::size_t>(m_capExemptFrames), m_pendingAudio.size());
    m_pendingAudio.insert(m_pendingAudio.begin() + static_cast<std::ptrdiff_t>(at), std::move(queued));
    ++m_capExemptFrames;
    startPump();
}

QList<AddressedAudioFrame> VeskServiceClient::linkLostAudio() const {
    QList<AddressedAudioFrame> frames;
    for (const auto& frame : m_linkLostBuffer) frames.push_back({frame.sequence, frame.data});
    return frames;
}

void VeskServiceClient::startPump() {
    if (m_pumpRunning) return;
    m_pumpRunning = true;
    [[maybe_unused]] auto pump = pumpAudio(weak_from_this(), m_transport);
}

QCoro::Task<void> VeskServiceClient::pumpAudio(std::weak_ptr<VeskServiceClient> weak,
                                               std::shared_ptr<WebSocketTransport> transport) {
    while (true) {
        auto self = weak.lock();
        if (!self) co_return;
        if (self->m_state != State::open || self->m_pendingAudio.empty()) {
            self->m_pumpRunning = false;
            auto waiters = std::move(self->m_pumpIdleWaiters);
            for (auto& waiter : waiters) waiter.resolve(true);
            co_return;
        }
        QueuedAudioFrame frame = std::move(self->m_pendingAudio.front());
        self->m_pendingAudio.pop_front();
        const bool exempt = self->m_capExemptFrames > 0;
        if (exempt) --self->m_capExemptFrames;
        std::exception_ptr failure;
        try {
            QByteArray payload = self->m_addressedEnabled
                                     ? AddressedAudioFrame::payload(frame.sequence, frame.data, self->m_addressedTakeID,
                                                                    self->m_socketGeneration)
                                     : frame.data;
            co_await transport->sendData(payload);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            ++self->m_framesSocketSent;
            self->m_bytesSocketSent += frame.data.size();
            if (exempt) ++self->m_preconnectFramesSocketSent;
            continue;
        }
        const QString reason = describe(failure);
        qCCritical(lcClient).noquote() << "audio send failed:" << reason;
        self->publish(AppEvent::Severity::error, QStringLiteral("ws.audioPumpDied"),
                      QStringLiteral("error=%1 dropped=%2").arg(reason).arg(self->m_droppedFrames.load()), false);
        ++self->m_sendFailures;
        self->recordTransportError(failure, QStringLiteral("audio_send_error"));
        if (self->m_addressedEnabled) {
            // The service reports it missing; the next connection resends it first.
            self->bufferLinkLost(std::move(frame), true);
        } else {
            self->m_framesNotSentAfterLinkDeath.update([](auto& n) { ++n; });
            self->m_bytesIrrecoverablyLost += frame.data.size();
            self->m_bufferedFramesAfterLinkDeath.set(static_cast<std::int64_t>(self->m_linkLostBuffer.size()));
        }
        self->m_framesWithFailedTransportSend.update([](auto& n) { ++n; });
        self->m_pumpRunning = false;
        auto waiters = std::move(self->m_pumpIdleWaiters);
        for (auto& waiter : waiters) waiter.resolve(true);
        self->markLinkLost(LinkLostReason::audioSendFailed);
        self->teardown(true, std::nullopt);
        co_return;
    }
}

QCoro::Task<void> VeskServiceClient::drainQueue() {
    auto self = shared_from_this();
    while (m_state == State::open) {
        if (!m_pumpRunning) {
            if (m_pendingAudio.empty()) co_return;
            startPump();
        }
        StreamWaiter<bool> idle;
        m_pumpIdleWaiters.push_back(idle);
        co_await idle;
    }
}

void VeskServiceClient::markLinkLost(LinkLostReason reason) {
    // The first loss of an open stream wins; nothing else records one.
    if (m_linkLostReason || m_state != State::open) return;
    m_linkLostReason = reason;
    m_state = State::linkDead;
    // Queued audio waits for the take's next connection, behind a failed frame.
    for (auto& frame : m_pendingAudio) bufferLinkLost(std::move(frame), false);
    m_pendingAudio.clear();
    m_capExemptFrames = 0;
    m_pingCancel.cancel();
    m_linkStatusContinuation.yield(DictationLinkStatus::lost(reason));
}

QCoro::Task<void> VeskServiceClient::sendAddressedCatchUp(QList<AddressedAudioFrame> frames) {
    auto self = shared_from_this();
    auto openCheck = [this] {
        if (!m_addressedEnabled || m_linkLostReason || m_state != State::open)
            throw ClientError(ClientError::Kind::notOpen);
    };
    openCheck();
    if (frames.isEmpty()) co_return;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (frames[i].sequence != m_nextAudioSequence + static_cast<std::uint64_t>(i) ||
            frames[i].data.size() != AddressedAudioFrame::pcmBytes)
            throw ClientError::serverError("INVALID_ADDRESSED_CATCH_UP");
    }
    for (const auto& frame : frames) {
        ++m_nextAudioSequence;
        m_pcmByteCount += AddressedAudioFrame::pcmBytes;
        m_pcmHasher.update(frame.data);
        m_pendingAudio.insert(m_pendingAudio.begin() + m_capExemptFrames, QueuedAudioFrame{frame.sequence, frame.data});
        ++m_capExemptFrames;
    }
    startPump();
    co_await drainQueue();
    openCheck();
    const std::uint64_t n = frames.back().sequence + 1;
    if (n < 50) co_return;
    const std::uint64_t target = n - (n % 50) - 1;
    auto remembered = m_highestAcknowledged.get();
    double lastProgress = nowMs();
    while (true) {
        const auto highest = m_highestAcknowledged.get();
        if (highest && *highest >= target) co_return;
        if (highest != remembered) {
            remembered = highest;
            lastProgress = nowMs();
        }
        openCheck();
        if (nowMs() - lastProgress >= readyTimeoutMs) {
            bump(&ProtocolTelemetrySnapshot::audioCatchupAckTimeouts);
            throw ClientError::transportClosed(std::nullopt);
        }
        co_await m_clock.sleep(std::chrono::milliseconds(20));
    }
}

QCoro::Task<void> VeskServiceClient::resendMissingAddressedAudio(QList<AddressedAudioFrame> frames,
                                                                 bool repeatEndOfSpeech) {
    auto self = shared_from_this();
    if (!m_addressedEnabled || m_linkLostReason || m_state != State::open) throw ClientError(ClientError::Kind::notOpen);
    std::stable_sort(frames.begin(), frames.end(),
                     [](const AddressedAudioFrame& a, const AddressedAudioFrame& b) { return a.sequence < b.sequence; });
    for (const auto& frame : frames)
        if (frame.sequence >= m_nextAudioSequence || frame.data.size() != AddressedAudioFrame::pcmBytes)
            throw ClientError::serverError("INVALID_ADDRESSED_REPAIR");
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        m_pendingAudio.push_front(QueuedAudioFrame{it->sequence, it->data});
    m_capExemptFrames += static_cast<int>(frames.size());
    startPump();
    if (!repeatEndOfSpeech) co_return;
    if (!m_lastEndOfSpeech) throw ClientError::serverError("ADDRESSED_EOS_MISSING");
    co_await drainQueue();
    if (m_state != State::open) throw ClientError(ClientError::Kind::notOpen);
    co_await m_transport->sendText(ClientMessageEncoder::encode(*m_lastEndOfSpeech));
}

bool VeskServiceClient::matchesExpectedAudioComplete(std::uint32_t generation, std::uint64_t frameCount,
                                                     const QString& pcmSHA256) const {
    if (!m_addressedEnabled || !m_lastEndOfSpeech || !m_lastEndOfSpeech->audioManifest) return false;
    const auto& manifest = *m_lastEndOfSpeech->audioManifest;
    return manifest.socketGeneration == generation && manifest.frameCount == frameCount &&
           manifest.pcmSHA256.compare(pcmSHA256, Qt::CaseInsensitive) == 0;
}

AudioTelemetrySnapshot VeskServiceClient::audioTelemetrySnapshot() const {
    AudioTelemetrySnapshot s;
    s.framesSocketSent = m_framesSocketSent;
    s.bytesSocketSent = m_bytesSocketSent;
    s.preconnectFramesSocketSent = m_preconnectFramesSocketSent;
    s.sendFailures = m_sendFailures;
    s.framesRejectedConnecting = m_framesRejectedConnecting;
    s.bytesRejectedConnecting = m_bytesRejectedConnecting;
    s.framesRejectedNotOpen = m_framesRejectedNotOpen;
    s.bytesRejectedNotOpen = m_bytesRejectedNotOpen;
    s.linkLostBufferedFrames = static_cast<std::int64_t>(m_linkLostBuffer.size());
    for (const auto& frame : m_linkLostBuffer) s.linkLostBufferedBytes += frame.data.size();
    s.irrecoverablyLostFramesAfterLinkDeath = m_framesNotSentAfterLinkDeath.get();
    s.irrecoverablyLostBytesAfterLinkDeath = m_bytesIrrecoverablyLost;
    s.wsCloseCode = m_lastCloseCode;
    s.urlErrorCode = m_lastURLErrorCode;
    s.transportErrorKind = m_lastTransportErrorKind;
    return s;
}

// MARK: Control

QCoro::Task<EndOfSpeechTimings> VeskServiceClient::endOfSpeechWithTimings(EndOfSpeechMessage message) {
    auto self = shared_from_this();
    auto stage = [this](const char* word) {
        m_endOfSpeechMilestones.update([word](EndOfSpeechMilestones& m) { m.stage = QLatin1String(word); });
    };
    m_endOfSpeechMilestones.set(EndOfSpeechMilestones{});
    stage("validate_open");
    if (m_linkLostReason || m_state != State::open) throw ClientError(ClientError::Kind::notOpen);
    if (m_addressedEnabled) {
        stage("validate_audio");
        if (m_nextAudioSequence == 0) throw ClientError::serverError("EMPTY_ADDRESSED_AUDIO");
        message.audioManifest = AudioManifestWire{m_socketGeneration, m_nextAudioSequence - 1, m_nextAudioSequence,
                                                  m_pcmByteCount, 16000, 1, 16,
                                                  QString::fromLatin1(m_pcmHasher.finalize().toHex())};
    }
    m_lastEndOfSpeech = message;
    EndOfSpeechTimings timings;
    timings.audioQueueDrainStartedMs = nowMs();
    m_endOfSpeechMilestones.update([&](EndOfSpeechMilestones& m) {
        m.stage = QStringLiteral("audio_queue_drain");
        m.audioQueueDrainStartedMs = timings.audioQueueDrainStartedMs;
    });
    co_await drainQueue();
    timings.audioQueueDrainedMs = nowMs();
    m_endOfSpeechMilestones.update([&](EndOfSpeechMilestones& m) {
        m.stage = QStringLiteral("validate_after_drain");
        m.audioQueueDrainedMs = timings.audioQueueDrainedMs;
        m.audioFramesSocketSent = m_framesSocketSent;
        m.audioBytesSocketSent = m_bytesSocketSent;
    });
    if (m_state != State::open) throw ClientError(ClientError::Kind::notOpen);
    timings.eosSendStartedMs = nowMs();
    m_endOfSpeechMilestones.update([&](EndOfSpeechMilestones& m) { m.eosSendStartedMs = timings.eosSendStartedMs; });
    // No liveness ping after end of speech: the service is busy formatting.
    m_keepaliveEnabled = false;
    m_pingCancel.cancel();
    stage("encode");
    QString text;
    try {
        text = ClientMessageEncoder::encode(message);
    } catch (...) {
        recordTransportError(std::current_exception(), QStringLiteral("eos_send_error"));
        throw;
    }
    stage("transport_send");
    try {
        co_await m_transport->sendText(text);
    } catch (...) {
        recordTransportError(std::current_exception(), QStringLiteral("eos_send_error"));
        throw;
    }
    timings.eosTransportAcceptedMs = nowMs();
    m_endOfSpeechMilestones.update([&](EndOfSpeechMilestones& m) {
        m.stage = QStringLiteral("transport_accepted");
        m.eosTransportAcceptedMs = timings.eosTransportAcceptedMs;
    });
    timings.audioFramesSocketSent = m_framesSocketSent;
    timings.audioBytesSocketSent = m_bytesSocketSent;
    timings.preconnectFramesSocketSent = m_preconnectFramesSocketSent;
    timings.audioSendFailures = m_sendFailures;
    timings.audioFramesRejectedConnecting = m_framesRejectedConnecting;
    timings.audioBytesRejectedConnecting = m_bytesRejectedConnecting;
    timings.audioFramesRejectedNotOpen = m_framesRejectedNotOpen;
    timings.audioBytesRejectedNotOpen = m_bytesRejectedNotOpen;
    co_return timings;
}

QCoro::Task<void> VeskServiceClient::endOfSpeech(EndOfSpeechMessage message) {
    auto self = shared_from_this();
    co_await endOfSpeechWithTimings(std::move(message));
}

QCoro::Task<void> VeskServiceClient::refreshAuth(QString token) {
    auto self = shared_from_this();
    const bool accepted = co_await authRefresh(std::move(token));
    if (!accepted) throw ClientError(ClientError::Kind::authRefreshRejected);
}

QCoro::Task<bool> VeskServiceClient::authRefresh(QString token) {
    auto self = shared_from_this();
    auto report = [this](AppEvent::Severity severity, const QString& outcome) {
        if (m_incognito) return;
        AppEventBus::shared().publish(AppEvent::Category::auth, severity, QStringLiteral("ws.authRefreshOutcome"),
                                      outcome);
    };
    if (m_state != State::open) {
        report(AppEvent::Severity::warning, QStringLiteral("outcome=not_open attempt=0 ") + takeAndTrace());
        throw ClientError(ClientError::Kind::notOpen);
    }
    bump(&ProtocolTelemetrySnapshot::authRefreshAttempts);
    if (!m_openedWithBearer) {
        // An anonymous socket is never answered.
        qCInfo(lcClient) << "authRefresh skipped: anonymous session (server never acks)";
        bump(&ProtocolTelemetrySnapshot::authRefreshAnonymousSkipped);
        report(AppEvent::Severity::info, QStringLiteral("outcome=anonymous_skipped attempt=1 ") + takeAndTrace());
        co_return false;
    }
    if (m_authRefreshWaiter && !m_authRefreshWaiter->isSettled())
        m_authRefreshWaiter->fail(std::make_exception_ptr(ClientError(ClientError::Kind::authRefreshRejected)));
    m_pendingAuthRefreshAck.reset();
    StreamWaiter<bool> waiter;
    m_authRefreshWaiter = waiter;
    try {
        co_await m_transport->sendText(ClientMessageEncoder::authRefresh(token));
    } catch (...) {
        m_authRefreshWaiter.reset();
        bump(&ProtocolTelemetrySnapshot::authRefreshTransportFailed);
        report(AppEvent::Severity::warning, QStringLiteral("outcome=transport_failed attempt=1 ") + takeAndTrace());
        throw;
    }
    if (auto pending = std::exchange(m_pendingAuthRefreshAck, std::nullopt)) waiter.resolve(*pending);
    auto timedOut = std::make_shared<bool>(false);
    auto timer = m_clock.schedule(ms(authRefreshTimeoutMs), [waiter, timedOut] {
        if (waiter.resolve(false)) *timedOut = true;
    });
    bool ok = false;
    try {
        ok = co_await waiter;
    } catch (...) {
        timer.cancel();
        m_authRefreshWaiter.reset();
        bump(&ProtocolTelemetrySnapshot::authRefreshInterrupted);
        QString reason = QStringLiteral("unknown");
        try {
            throw;
        } catch (const ClientError& e) {
            if (e.kind() == ClientError::Kind::transportClosed) reason = QStringLiteral("transport_closed");
        } catch (...) {
        }
        report(AppEvent::Severity::warning,
               QStringLiteral("outcome=interrupted reason=%1 attempt=1 ").arg(reason) + takeAndTrace());
        throw;
    }
    timer.cancel();
    m_authRefreshWaiter.reset();
    if (ok) {
        bump(&ProtocolTelemetrySnapshot::authRefreshAcked);
        report(AppEvent::Severity::info, QStringLiteral("outcome=acked attempt=1 ") + takeAndTrace());
        co_return true;
    }
    if (*timedOut) {
        qCInfo(lcClient) << "authRefresh: no ack within budget — treating as not refreshed";
        bump(&ProtocolTelemetrySnapshot::authRefreshTimedOut);
        report(AppEvent::Severity::warning, QStringLiteral("outcome=timed_out attempt=1 ") + takeAndTrace());
        co_return false;
    }
    bump(&ProtocolTelemetrySnapshot::authRefreshRejected);
    report(AppEvent::Severity::warning, QStringLiteral("outcome=rejected attempt=1 ") + takeAndTrace());
    throw ClientError(ClientError::Kind::authRefreshRejected);
}

QCoro::Task<void> VeskServiceClient::sendScreenContext(QString requestID, QList<ScreenNodeWire> nodes) {
    auto self = shared_from_this();
    bump(&ProtocolTelemetrySnapshot::screenContextAttempts);
    // Only a UUID may appear in telemetry; any other identifier reads "none".
    const QString label = lowerUuid(requestID).value_or(QStringLiteral("none"));
    auto report = [&](AppEvent::Severity severity, const char* outcome) {
        publish(severity, QStringLiteral("ws.screenContextSendOutcome"),
                QStringLiteral("outcome=%1 request=%2 ").arg(QLatin1String(outcome), label) + takeAndTrace(), true);
    };
    if (m_state != State::open) {
        bump(&ProtocolTelemetrySnapshot::screenContextNotOpen);
        report(AppEvent::Severity::warning, "not_open");
        co_return;
    }
    QString text;
    try {
        text = ClientMessageEncoder::screenContext(requestID, nodes);
    } catch (...) {
        bump(&ProtocolTelemetrySnapshot::screenContextEncodeFailed);
        report(AppEvent::Severity::warning, "encode_failed");
        co_return;
    }
    try {
        co_await m_transport->sendText(text);
    } catch (...) {
        bump(&ProtocolTelemetrySnapshot::screenContextTransportFailed);
        report(AppEvent::Severity::warning, "transport_failed");
        co_return;
    }
    bump(&ProtocolTelemetrySnapshot::screenContextTransportAccepted);
    report(AppEvent::Severity::info, "transport_accepted");
}

QCoro::Task<void> VeskServiceClient::cancel(std::optional<TakeCancelReason> reason) {
    auto self = shared_from_this();
    const QString reasonWord = reason ? rawValue(*reason) : QStringLiteral("unspecified");
    if (m_state != State::connecting && m_state != State::open) {
        bump(&ProtocolTelemetrySnapshot::cancelNotOpen);
        publish(AppEvent::Severity::warning, QStringLiteral("ws.cancelSendOutcome"),
                QStringLiteral("outcome=not_open reason=%1 ").arg(reasonWord) + takeAndTrace(), true);
        co_return;
    }
    bump(&ProtocolTelemetrySnapshot::cancelAttempts);
    // The send is bounded so a stuck socket cannot hold the cancel.
    enum Outcome { accepted = 1, failed, timedOut };
    StreamWaiter<int> sent;
    auto timer = m_clock.schedule(ms(cancelSendBudgetMs), [sent] { sent.resolve(timedOut); });
    auto send = [](std::shared_ptr<WebSocketTransport> transport, QString text, StreamWaiter<int> done) -> QCoro::Task<void> {
        try {
            co_await transport->sendText(text);
            done.resolve(accepted);
        } catch (...) {
            done.resolve(failed);
        }
    };
    [[maybe_unused]] auto sending = send(m_transport, ClientMessageEncoder::cancel(reason), sent);
    int outcome = 0;
    try {
        outcome = co_await sent;
    } catch (...) {
    }
    timer.cancel();
    QString word = QStringLiteral("unknown");
    auto severity = AppEvent::Severity::warning;
    switch (outcome) {
    case accepted:
        bump(&ProtocolTelemetrySnapshot::cancelTransportAccepted);
        word = QStringLiteral("transport_accepted");
        severity = AppEvent::Severity::info;
        break;
    case failed:
        bump(&ProtocolTelemetrySnapshot::cancelTransportFailed);
        word = QStringLiteral("transport_failed");
        break;
    case timedOut:
        bump(&ProtocolTelemetrySnapshot::cancelTimedOut);
        word = QStringLiteral("timed_out");
        severity = AppEvent::Severity::info;
        break;
    default:
        bump(&ProtocolTelemetrySnapshot::cancelUnknown);
        break;
    }
    publish(severity, QStringLiteral("ws.cancelSendOutcome"),
            QStringLiteral("outcome=%1 reason=%2 ").arg(word, reasonWord) + takeAndTrace(), true);
    co_await close();
}

QCoro::Task<void> VeskServiceClient::close() {
    if (m_diagnostics) m_diagnostics->closeRequested(nowMs());
    teardown(true, std::nullopt);
    co_return;
}

// MARK: Liveness

void VeskServiceClient::startPingLoop() {
    m_keepaliveEnabled = true;
    [[maybe_unused]] auto loop = pingLoop(weak_from_this(), m_transport, m_pingCancel.token());
}

QCoro::Task<void> VeskServiceClient::pingLoop(std::weak_ptr<VeskServiceClient> weak,
                                              std::shared_ptr<WebSocketTransport> transport, CancellationToken token) {
    Clock* clock = nullptr;
    if (auto self = weak.lock()) clock = &self->m_clock;
    if (!clock) co_return;
    try {
        while (!token.isCancelled()) {
            co_await clock->sleep(ms(pingIntervalMs), token);
            double pingStartedMs = 0;
            {
                auto self = weak.lock();
                if (!self || !self->m_keepaliveEnabled || self->m_state != State::open) co_return;
                pingStartedMs = self->nowMs();
            }
            std::exception_ptr failure;
            bool timedOut = false;
            {
                CancellationSource deadline;
                auto expired = std::make_shared<bool>(false);
                auto timer = clock->schedule(ms(nativePingTimeoutMs), [deadline, expired]() mutable {
                    *expired = true;
                    deadline.cancel();
                });
                auto relay = token.onCancel([deadline]() mutable { deadline.cancel(); });
                try {
                    co_await transport->sendPing(deadline.token());
                } catch (const CancellationError&) {
                    // Cancelled by the loop's own ending rather than by the deadline.
                    if (!*expired) throw;
                    timedOut = true;
                    failure = std::make_exception_ptr(NativePingTimeout());
                } catch (...) {
                    failure = std::current_exception();
                }
                timer.cancel();
            }
            if (token.isCancelled()) co_return;
            auto self = weak.lock();
            // The session changed during the wait: this check no longer owns it.
            if (!self || !self->m_keepaliveEnabled || self->m_state != State::open) co_return;
            if (!failure) continue;
            // A backlogged link still moving audio is slow, not dead.
            if (timedOut && self->m_lastAcknowledgementProgressMs &&
                *self->m_lastAcknowledgementProgressMs >= pingStartedMs) {
                ++self->m_pingsForgiven;
                self->bump(&ProtocolTelemetrySnapshot::pongTimeoutsWhileAcknowledging);
                qCWarning(lcClient) << "native WebSocket ping missed its deadline while audio acknowledgements "
                                       "advanced — link is backlogged, not dead";
                continue;
            }
            self->recordTransportError(failure, QStringLiteral("native_ping_error"));
            qCCritical(lcClient).noquote() << "native WebSocket ping failed:" << describe(failure);
            self->publish(AppEvent::Severity::error,
                          timedOut ? QStringLiteral("ws.nativePingTimeout") : QStringLiteral("ws.nativePingFailed"),
                          QStringLiteral("deadlineMs=%1").arg(nativePingTimeoutMs), false);
            self->markLinkLost(timedOut ? LinkLostReason::pongTimeout : LinkLostReason::transportClosed);
            self->teardown(true, std::nullopt);
            co_return;
        }
    } catch (const CancellationError&) {
    }
}

// MARK: Teardown

void VeskServiceClient::teardown(bool notifyTransport, std::optional<int> closeCode) {
    if (closeCode) m_lockedCloseCode.set(*closeCode);
    if (m_state == State::closed) return;
    m_state = State::closed;
    auto closed = [closeCode] { return std::make_exception_ptr(ClientError::transportClosed(closeCode)); };
    // A failed wait cancels its own time-out.
    if (m_ackWaiter) m_ackWaiter->fail(closed());
    if (m_readyWaiter) m_readyWaiter->fail(closed());
    if (auto refresh = std::exchange(m_authRefreshWaiter, std::nullopt)) refresh->fail(closed());
    m_pingCancel.cancel();
    m_keepaliveEnabled = false;
    m_receiveCancel.cancel();
    m_pendingAudio.clear();
    m_capExemptFrames = 0;
    // Queue drains waiting on the pump learn that the stream left `open`.
    auto waiters = std::move(m_pumpIdleWaiters);
    for (auto& waiter : waiters) waiter.resolve(true);
    if (notifyTransport) m_transport->close();
    m_eventsContinuation.finish();
    m_linkStatusContinuation.finish();
}

} // namespace vesk
