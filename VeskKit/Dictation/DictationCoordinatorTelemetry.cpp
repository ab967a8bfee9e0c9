// What a take's trace learns from the microphone start, each stream open
// attempt, the level meter and the stream clients, and the upload of a
// failed take's trace.

#include "VeskKit/Dictation/DictationBudgets.h"
#include "VeskKit/Dictation/DictationCoordinator.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Time.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace vesk {

VESK_LOGGING_CATEGORY(telemetryLog, "DictationCoordinator")

namespace {

std::int64_t clamp(std::int64_t value, std::int64_t cap) {
    return std::clamp<std::int64_t>(value, 0, std::max<std::int64_t>(0, cap));
}

std::int64_t nearestMs(double value) {
    return std::int64_t(roundHalfAwayFromZero(value));
}

} // namespace

QString DictationCoordinator::canonicalOpenAttemptResult(const QString& result) {
    static const QSet<QString> known{
        QStringLiteral("ok"),           QStringLiteral("connect_timeout"), QStringLiteral("ack_timeout"),
        QStringLiteral("ready_timeout"), QStringLiteral("transport_closed"), QStringLiteral("server_error"),
        QStringLiteral("unauthorized_upgrade"), QStringLiteral("already_open"), QStringLiteral("not_open"),
        QStringLiteral("auth_refresh_rejected"), QStringLiteral("other_error")};
    return known.contains(result) ? result : QStringLiteral("other_error");
}

QString DictationCoordinator::canonicalTokenResult(const QString& result) {
    static const QSet<QString> known{QStringLiteral("not_configured"), QStringLiteral("present"),
                                     QStringLiteral("absent"), QStringLiteral("error")};
    return known.contains(result) ? result : QStringLiteral("error");
}

std::vector<DictationCoordinator::ConnectionPhaseCount>
DictationCoordinator::connectionPhaseCounts(const WebSocketHandshakeTelemetry& handshake) {
    std::vector<ConnectionPhaseCount> counts;
    if (handshake.fetchToConnectMs) counts.push_back({QStringLiteral("fetch_to_connect_ms"), *handshake.fetchToConnectMs, 120000});
    if (handshake.requestToResponseMs)
        counts.push_back({QStringLiteral("request_to_response_ms"), *handshake.requestToResponseMs, 120000});
    if (handshake.waitedForConnectivity)
        counts.push_back({QStringLiteral("waited_for_connectivity"), *handshake.waitedForConnectivity ? 1 : 0, 1});
    if (handshake.tcpState == QLatin1String("started")) counts.push_back({QStringLiteral("tcp_incomplete"), 1, 1});
    if (handshake.tlsState == QLatin1String("started")) counts.push_back({QStringLiteral("tls_incomplete"), 1, 1});
    if (handshake.addressFamily == QLatin1String("ipv4") || handshake.addressFamily == QLatin1String("ipv6"))
        counts.push_back({QStringLiteral("address_") + *handshake.addressFamily, 1, 1});
    return counts;
}

void DictationCoordinator::recordOpenAttempt(const OpenAttemptTelemetry& attempt, int ordinal, const QString& kind,
                                             double deadlineMs, DictationLatencyTrace& trace) {
    if (ordinal < 1) return;
    const QString result = canonicalOpenAttemptResult(attempt.result);
    trace.setCount(QStringLiteral("open_attempts_total"), ordinal);
    trace.incrementCount(QStringLiteral("open_attempt_result_") + result);
    trace.incrementCount(QStringLiteral("open_attempt_kind_") + kind);
    // Only the first attempts of a take get detail, so a take that keeps
    // retrying cannot grow its trace without bound.
    if (ordinal > openAttemptDetailLimit) return;

    const QString n = QString::number(ordinal);
    const QString status = result == QLatin1String("ok") ? QStringLiteral("ok") : QStringLiteral("error");
    const auto span = [&trace](const QString& name, double start, double end, const QString& spanStatus) {
        trace.spans.push_back(LatencyTraceSpan(name, trace.relativeMs(start), trace.relativeMs(end), spanStatus));
    };
    span(QStringLiteral("ws_open_attempt_%1_%2_%3").arg(n, kind, result), attempt.startedMs, attempt.completedMs, status);
    if (attempt.transportConnectStartedMs && attempt.transportConnectReturnedMs)
        span(QStringLiteral("transport_connect_call_") + n, *attempt.transportConnectStartedMs,
             *attempt.transportConnectReturnedMs, QStringLiteral("returned"));
    if (attempt.transportTaskResumedMs)
        trace.setCount(QStringLiteral("open_attempt_last_transport_resumed_at_ms"),
                       trace.relativeMs(*attempt.transportTaskResumedMs));

    const WebSocketHandshakeTelemetry& handshake = attempt.transportHandshake;
    if (!attempt.transportConnectStartedMs || !handshake.httpUpgradeCompletedMs) {
        trace.incrementCount(QStringLiteral("open_attempt_http_upgrade_unobserved"));
    } else {
        const double upgradeAt = *handshake.httpUpgradeCompletedMs;
        const std::int64_t upgrade = nearestMs(upgradeAt - *attempt.transportConnectStartedMs);
        span(QStringLiteral("ws_http_upgrade_") + n, *attempt.transportConnectStartedMs, upgradeAt, QStringLiteral("ok"));
        trace.setCount(QStringLiteral("open_attempt_%1_http_upgrade_ms").arg(n), upgrade);
        trace.setCount(QStringLiteral("open_attempt_last_http_upgrade_ms"), upgrade);
        trace.incrementCount(QStringLiteral("open_attempt_http_upgrade_completed"));
        if (attempt.ackReceivedMs) {
            span(QStringLiteral("ws_upgrade_to_ack_") + n, upgradeAt, *attempt.ackReceivedMs, QStringLiteral("ok"));
            trace.setCount(QStringLiteral("open_attempt_last_upgrade_to_ack_ms"),
                           nearestMs(*attempt.ackReceivedMs - upgradeAt));
        }
    }
    if (handshake.metricsCollected) trace.incrementCount(QStringLiteral("open_attempt_metrics_collected"));
    const std::pair<const char*, std::optional<std::int64_t>> phases[] = {
        {"task", handshake.taskDurationMs},       {"dns", handshake.dnsDurationMs},
        {"tcp", handshake.tcpDurationMs},         {"tls", handshake.tlsDurationMs},
        {"request", handshake.requestDurationMs}, {"response", handshake.responseDurationMs}};
    for (const auto& [phase, duration] : phases) {
        if (!duration) continue;
        const std::int64_t value = std::max<std::int64_t>(0, *duration);
        trace.setCount(QStringLiteral("open_attempt_%1_%2_ms").arg(n, QLatin1String(phase)), value);
        trace.setCount(QStringLiteral("open_attempt_last_%1_ms").arg(QLatin1String(phase)), value);
    }
    if (handshake.redirectCount) trace.setCount(QStringLiteral("open_attempt_last_redirect_count"), *handshake.redirectCount);
    if (handshake.connectionReused)
        trace.setCount(QStringLiteral("open_attempt_last_connection_reused"), *handshake.connectionReused ? 1 : 0);
    if (handshake.proxyConnection)
        trace.setCount(QStringLiteral("open_attempt_last_proxy_connection"), *handshake.proxyConnection ? 1 : 0);
    if (handshake.networkProtocol)
        trace.stringMetadata[QStringLiteral("open_attempt_last_network_protocol")] = *handshake.networkProtocol;
    if (handshake.resourceFetchType)
        trace.stringMetadata[QStringLiteral("open_attempt_last_resource_fetch_type")] = *handshake.resourceFetchType;
    for (const ConnectionPhaseCount& count : connectionPhaseCounts(handshake))
        trace.setCount(QStringLiteral("open_attempt_%1_%2").arg(n, count.suffix), clamp(count.value, count.cap));
    if (attempt.connectionID)
        trace.stringMetadata[QStringLiteral("open_attempt_%1_connection_id").arg(n)] = *attempt.connectionID;

    const auto wait = [&](const QString& name, const std::optional<double>& start, const std::optional<double>& done) {
        if (!start) return;
        span(name + n, *start, done.value_or(attempt.completedMs), done ? QStringLiteral("ok") : status);
    };
    wait(QStringLiteral("ws_ack_wait_"), attempt.ackWaitStartedMs, attempt.ackReceivedMs);
    wait(QStringLiteral("context_send_"), attempt.contextSendStartedMs, attempt.contextSendCompletedMs);
    wait(QStringLiteral("server_ready_wait_"), attempt.readyWaitStartedMs, attempt.readyReceivedMs);

    trace.setCount(QStringLiteral("open_attempt_last_ack_deadline_ms"), attempt.ackDeadlineMs);
    trace.setCount(QStringLiteral("open_attempt_last_ready_deadline_ms"), attempt.readyDeadlineMs);
    trace.incrementCount(QStringLiteral("open_attempt_token_result_") + canonicalTokenResult(attempt.tokenResult));
    const double budgetStart = deadlineMs - DictationBudgets::openConnectBudgetMs;
    trace.setCount(QStringLiteral("open_connect_budget_elapsed_ms"),
                   std::max<std::int64_t>(0, nearestMs(attempt.completedMs - budgetStart)));
    trace.setCount(QStringLiteral("open_connect_budget_remaining_ms"),
                   std::max<std::int64_t>(0, nearestMs(deadlineMs - attempt.completedMs)));
}

void DictationCoordinator::recordLastOpenAttempt(const Box& box, const std::shared_ptr<VeskServiceClient>& client,
                                                 const QString& kind, double deadlineMs) {
    if (!client) return;
    if (const auto attempt = client->lastOpenAttemptTelemetry())
        recordOpenAttempt(*attempt, box->openAttemptOrdinal, kind, deadlineMs, box->latencyTrace);
}

void DictationCoordinator::observeHandshakeMetrics(const Box& box, const std::shared_ptr<VeskServiceClient>& client,
                                                   int ordinal) {
    // A copy: the observer may run on any thread, and writes only into the
    // late state that the copy shares with the take's trace.
    const DictationLatencyTrace trace = box->latencyTrace;
    client->observeHandshakeTelemetry([trace, ordinal](const WebSocketHandshakeTelemetry& handshake) {
        if (!handshake.metricsCollected) return;
        const QString prefix = QStringLiteral("open_attempt_%1_").arg(ordinal);
        const auto write = [&](const QString& suffix, std::int64_t value, std::int64_t cap) {
            trace.setLateCount(prefix + suffix, value, cap);
        };
        trace.incrementLateCount(QStringLiteral("open_attempt_metrics_collected"), openAttemptDetailLimit);
        write(QStringLiteral("metrics_collected"), 1, 1);
        const std::pair<const char*, std::optional<std::int64_t>> phases[] = {
            {"dns", handshake.dnsDurationMs},
            {"tcp", handshake.tcpDurationMs},
            {"tls", handshake.tlsDurationMs},
            {"request", handshake.requestDurationMs},
            {"response", handshake.responseDurationMs}};
        for (const auto& [phase, duration] : phases)
            if (duration) write(QStringLiteral("%1_ms").arg(QLatin1String(phase)), *duration, 120000);
        if (handshake.redirectCount) write(QStringLiteral("redirect_count"), *handshake.redirectCount, 20);
        if (handshake.connectionReused) write(QStringLiteral("connection_reused"), *handshake.connectionReused ? 1 : 0, 1);
        if (handshake.proxyConnection) write(QStringLiteral("proxy_connection"), *handshake.proxyConnection ? 1 : 0, 1);
        if (handshake.networkProtocol) write(QStringLiteral("protocol_") + *handshake.networkProtocol, 1, 1);
        if (handshake.resourceFetchType) write(QStringLiteral("fetch_") + *handshake.resourceFetchType, 1, 1);
        for (const ConnectionPhaseCount& count : connectionPhaseCounts(handshake))
            write(count.suffix, count.value, count.cap);
    });
}

void DictationCoordinator::recordCaptureStartupFacts(const std::optional<CaptureStartupFacts::Snapshot>& facts,
                                                     DictationLatencyTrace& trace) {
    if (!facts) return;
    if (facts->preparedBeforeStart)
        trace.setCount(QStringLiteral("capture_prepared_before_take"), *facts->preparedBeforeStart ? 1 : 0);
    if (facts->adoptedPreparedGraph)
        trace.setCount(QStringLiteral("capture_prepared_graph_adopted"), *facts->adoptedPreparedGraph ? 1 : 0);
    if (facts->processFirstStart)
        trace.setCount(QStringLiteral("capture_process_first_start"), *facts->processFirstStart ? 1 : 0);
    if (facts->startRunningMs) trace.setCount(QStringLiteral("capture_start_running_ms"), nearestMs(*facts->startRunningMs));
}

void DictationCoordinator::recordFirstDeviceBuffer(const std::optional<CaptureStartupFacts::Snapshot>& facts,
                                                   const TakeBox& box, DictationLatencyTrace& trace) {
    if (!facts || !facts->firstDeviceBufferAtMs) return;
    const double at = *facts->firstDeviceBufferAtMs;
    const double anchor = box.pressAtMs.value_or(box.startedAtMs);
    trace.mark(QStringLiteral("first_device_buffer"), at);
    trace.stringMetadata[QStringLiteral("press_anchor")] =
        box.pressAtMs ? QStringLiteral("fn_down") : QStringLiteral("take_started");
    const std::int64_t sincePress = nearestMs(at - anchor);
    if (sincePress < 0) trace.stringMetadata[QStringLiteral("press_to_first_device_buffer")] = QStringLiteral("before_anchor");
    else trace.setCount(QStringLiteral("press_to_first_device_buffer_ms"), sincePress);
}

void DictationCoordinator::recordLevelStatistics(const AudioLevelMeter::CompletedTakeSnapshot& levels,
                                                 DictationLatencyTrace& trace) {
    trace.setCount(QStringLiteral("audio_level_observed_frames"), levels.observedFrames);
    trace.setCount(QStringLiteral("audio_level_below_meter_floor_frames"), levels.belowMeterFloorFrames);
    const std::int64_t permille =
        levels.observedFrames > 0
            ? std::clamp<std::int64_t>(std::int64_t(levels.belowMeterFloorFrames) * 1000 / levels.observedFrames, 0, 1000)
            : 0;
    trace.setCount(QStringLiteral("audio_level_below_meter_floor_ratio_permille"), permille);
    trace.setCount(QStringLiteral("audio_peak_dbfs_bucket_") + levels.peakDBFSBucket, 1);
    trace.setCount(QStringLiteral("audio_level_median_dbfs_plus100"), std::max(0, levels.medianDBFS + 100));
    trace.setCount(QStringLiteral("audio_level_p90_dbfs_plus100"), std::max(0, levels.p90DBFS + 100));
    trace.setCount(QStringLiteral("audio_level_peak_dbfs_plus100"), std::max(0, levels.peakDBFS + 100));
}

void DictationCoordinator::recordClientTelemetry(DictationLatencyTrace& trace,
                                                 const std::shared_ptr<VeskServiceClient>& client,
                                                 const ProtocolTelemetrySnapshot& retired,
                                                 std::int64_t socketsObserved, std::int64_t capturedFrames,
                                                 std::int64_t paddingFrames) {
    const auto set = [&trace](const char* name, std::int64_t value) {
        trace.setCount(QLatin1String(name), std::max<std::int64_t>(0, value));
    };
    if (!client) {
        set("audio_frames_transport_accepted", 0);
        set("audio_bytes_transport_accepted", 0);
        set("audio_frames_unaccepted_by_transport", capturedFrames + paddingFrames);
        return;
    }
    const AudioTelemetrySnapshot audio = client->audioTelemetrySnapshot();
    const std::int64_t failedSends = client->framesWithFailedTransportSendCount();
    const std::int64_t evicted = client->framesEvictedAfterLinkDeathCount();
    set("audio_frames_sent", audio.framesSocketSent);
    set("audio_bytes_sent", audio.bytesSocketSent);
    set("audio_frames_transport_accepted", audio.framesSocketSent);
    set("audio_bytes_transport_accepted", audio.bytesSocketSent);
    set("audio_frames_unaccepted_by_transport", capturedFrames + paddingFrames - audio.framesSocketSent);
    set("audio_frames_rejected_transport_not_open", audio.framesRejectedNotOpen);
    set("audio_frames_rejected_while_connecting", audio.framesRejectedConnecting);
    set("audio_frames_rejected_while_idle", client->audioFramesRejectedWhileIdleCount());
    set("audio_frames_rejected_while_closed", client->audioFramesRejectedWhileClosedCount());
    set("audio_frames_evicted_after_link_death", evicted);
    set("audio_send_failed_frames", failedSends);
    set("audio_frames_not_sent_after_link_death",
        evicted + audio.linkLostBufferedFrames + (client->addressedAudioNegotiated() ? 0 : failedSends));
    set("audio_frames_socket_sent", audio.framesSocketSent);
    set("audio_bytes_socket_sent", audio.bytesSocketSent);
    set("preconnect_frames_socket_sent", audio.preconnectFramesSocketSent);
    set("audio_send_failures", audio.sendFailures);
    set("audio_frames_rejected_connecting", audio.framesRejectedConnecting);
    set("audio_bytes_rejected_connecting", audio.bytesRejectedConnecting);
    set("audio_frames_rejected_not_open", audio.framesRejectedNotOpen);
    set("audio_bytes_rejected_not_open", audio.bytesRejectedNotOpen);
    set("audio_frames_buffered_after_link_death", audio.linkLostBufferedFrames);
    set("audio_bytes_buffered_after_link_death", audio.linkLostBufferedBytes);
    set("audio_frames_irrecoverably_lost_after_link_death", audio.irrecoverablyLostFramesAfterLinkDeath);
    set("audio_bytes_irrecoverably_lost_after_link_death", audio.irrecoverablyLostBytesAfterLinkDeath);

    ProtocolTelemetrySnapshot protocol = client->protocolTelemetrySnapshot();
    protocol.add(retired);
    trace.stringMetadata[QStringLiteral("protocol_telemetry_schema")] = QStringLiteral("2");
    set("protocol_sockets_observed", socketsObserved);
    const std::pair<const char*, std::int64_t> counters[] = {
        {"ws_inbound_malformed_frames", protocol.inboundMalformedFrames},
        {"ws_inbound_unknown_message_frames", protocol.inboundUnknownMessageFrames},
        {"ws_inbound_data_frames", protocol.inboundDataFrames},
        {"ws_inbound_stream_failures", protocol.inboundStreamFailures},
        {"ws_context_transport_accepted", protocol.contextTransportAccepted},
        {"ws_context_transport_failed", protocol.contextTransportFailed},
        {"ws_screen_context_attempts", protocol.screenContextAttempts},
        {"ws_screen_context_transport_accepted", protocol.screenContextTransportAccepted},
        {"ws_screen_context_encode_failed", protocol.screenContextEncodeFailed},
        {"ws_screen_context_transport_failed", protocol.screenContextTransportFailed},
        {"ws_screen_context_not_open", protocol.screenContextNotOpen},
        {"ws_cancel_attempts", protocol.cancelAttempts},
        {"ws_cancel_transport_accepted", protocol.cancelTransportAccepted},
        {"ws_cancel_transport_failed", protocol.cancelTransportFailed},
        {"ws_cancel_timed_out", protocol.cancelTimedOut},
        {"ws_cancel_unknown", protocol.cancelUnknown},
        {"ws_cancel_not_open", protocol.cancelNotOpen},
        {"ws_auth_refresh_attempts", protocol.authRefreshAttempts},
        {"ws_auth_refresh_acked", protocol.authRefreshAcked},
        {"ws_auth_refresh_rejected", protocol.authRefreshRejected},
        {"ws_auth_refresh_timed_out", protocol.authRefreshTimedOut},
        {"ws_auth_refresh_transport_failed", protocol.authRefreshTransportFailed},
        {"ws_auth_refresh_interrupted", protocol.authRefreshInterrupted},
        {"ws_auth_refresh_anonymous_skipped", protocol.authRefreshAnonymousSkipped},
        {"ws_pong_timeouts_while_acknowledging", protocol.pongTimeoutsWhileAcknowledging}};
    for (const auto& [name, value] : counters) set(name, value);
    if (audio.transportErrorKind) trace.stringMetadata[QStringLiteral("transport_error_kind")] = *audio.transportErrorKind;
}

void DictationCoordinator::retireClient(const Box& box, const std::shared_ptr<VeskServiceClient>& client) {
    if (!client || !client->openAttempted()) return;
    ++box->retiredClientCount;
    box->retiredProtocolTelemetry.add(client->protocolTelemetrySnapshot());
}

QString DictationCoordinator::latencyFailureOwner(const QString& failureLabel) {
    if (failureLabel == QLatin1String("network")) return QStringLiteral("network");
    static const QSet<QString> client{QStringLiteral("finalTimeout"), QStringLiteral("appQuit"),
                                      QStringLiteral("authExpiry")};
    if (client.contains(failureLabel)) return QStringLiteral("vesk_client");
    static const QSet<QString> server{QStringLiteral("empty"),     QStringLiteral("unauthorized"),
                                      QStringLiteral("usageLimit"), QStringLiteral("busy"),
                                      QStringLiteral("idleTimeout")};
    if (failureLabel.startsWith(QLatin1String("server.")) || server.contains(failureLabel))
        return QStringLiteral("server");
    return QStringLiteral("unknown");
}

// MARK: Failed take upload

void DictationCoordinator::uploadFailedLatencyTrace(const Box& box, const QString& failureLabel, bool offline) {
    const std::shared_ptr<DictationTelemetryUploading> uploader = m_deps.telemetryUploader;
    if (!uploader) return;
    DictationLatencyTrace trace = box->latencyTrace;
    trace.setCount(QStringLiteral("audio_frames_captured"), std::max<std::int64_t>(0, box->capturedAudioFrames));
    trace.setCount(QStringLiteral("audio_bytes_captured"), std::max<std::int64_t>(0, box->capturedAudioBytes));
    trace.setCount(QStringLiteral("audio_retention_write_failed"), box->retentionWriteFailed ? 1 : 0);
    if (box->sessionID) trace.sessionID = box->sessionID;
    const double now = nowMs();
    trace.mark(QStringLiteral("client_trace_completed"), now);
    // Nobody will write these facts for this take: the upload need not wait.
    if (!box->sawSegment) trace.markLate(QStringLiteral("history_persist_not_applicable"), now);
    if (!m_deps.audioStore || failureLabel.endsWith(QLatin1String("MIC_DENIED")) ||
        failureLabel == QLatin1String("audioStartFailed"))
        trace.markLate(QStringLiteral("retained_audio_not_applicable"), now);
    const std::shared_ptr<VeskServiceClient> client = box->client;
    const std::int64_t sockets = box->retiredClientCount + (client && client->openAttempted() ? 1 : 0);
    Clock* clock = m_deps.clock;
    spawn([uploader, client, trace, frames = box->capturedAudioFrames, retired = box->retiredProtocolTelemetry, sockets,
           failureLabel, offline, clock](CancellationToken) {
        return runFailedTraceUpload(uploader, client, trace, frames, retired, sockets, failureLabel, offline, clock);
    });
}

QCoro::Task<void> DictationCoordinator::runFailedTraceUpload(std::shared_ptr<DictationTelemetryUploading> uploader,
                                                             std::shared_ptr<VeskServiceClient> client,
                                                             DictationLatencyTrace trace, std::int64_t capturedFrames,
                                                             ProtocolTelemetrySnapshot retired,
                                                             std::int64_t socketsObserved, QString failureLabel,
                                                             bool offline, Clock* clock) {
    const auto padding = trace.counts.find(QStringLiteral("audio_silence_padding_frames"));
    recordClientTelemetry(trace, client, retired, socketsObserved, capturedFrames,
                          padding == trace.counts.end() ? 0 : padding->second);

    // Persistence and retained audio report late; wait a little for both.
    const Duration timeout = std::chrono::seconds(5);
    auto history = trace.waitForMarks({QStringLiteral("history_persist_completed"), QStringLiteral("history_persist_failed"),
                                       QStringLiteral("history_persist_not_applicable")},
                                      timeout, *clock);
    auto retained = trace.waitForMarks({QStringLiteral("retained_audio_available"), QStringLiteral("retained_audio_failed"),
                                        QStringLiteral("retained_audio_empty"),
                                        QStringLiteral("retained_audio_not_applicable"),
                                        QStringLiteral("retained_audio_preserved_replay")},
                                       timeout, *clock);
    const bool historySeen = co_await std::move(history);
    const bool retainedSeen = co_await std::move(retained);
    const double now = std::chrono::duration<double, std::milli>(clock->uptime()).count();
    if (!historySeen) trace.mark(QStringLiteral("history_persist_telemetry_wait_timeout"), now);
    if (!retainedSeen) trace.mark(QStringLiteral("retained_audio_telemetry_wait_timeout"), now);

    DictationLatencyTraceUpload upload{trace, QStringLiteral("client_failed")};
    upload.deliveryOutcome = QStringLiteral("failed");
    upload.deliveryReason = failureLabel;
    upload.deliveryFailureOwner = latencyFailureOwner(failureLabel);
    upload.failureLabel = failureLabel;
    upload.offline = offline;
    try {
        co_await uploader->dictationLatencyTrace(std::move(upload));
    } catch (const std::exception& error) {
        qCWarning(telemetryLog) << "failed-take trace upload failed:" << error.what();
    }
}

} // namespace vesk
