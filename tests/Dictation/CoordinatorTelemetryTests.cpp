#include "tests/Dictation/CoordinatorFixture.h"

#include "VeskKit/Audio/AudioCapture.h"
#include "VeskKit/Contracts/DictationLatencyTraceUpload.h"

#include <QThread>

#include <algorithm>

using namespace vesk;
using namespace vesk::dictationtest;

namespace {

using Fixture = CoordinatorFixture;

struct RecordingUploader : DictationTelemetryUploading {
    std::vector<QString> started;
    std::vector<DictationLatencyTraceUpload> uploads;
    void dictationAttemptStarted(const QString& traceID, const std::optional<QString>&, bool) override {
        started.push_back(traceID);
    }
    QCoro::Task<void> dictationLatencyTrace(DictationLatencyTraceUpload upload) override {
        uploads.push_back(std::move(upload));
        co_return;
    }
};

bool hasSpan(const DictationLatencyTrace& trace, const QString& name, const QString& status) {
    return std::any_of(trace.spans.begin(), trace.spans.end(),
                       [&](const LatencyTraceSpan& s) { return s.name == name && s.status == status; });
}

std::int64_t count(const DictationLatencyTrace& trace, const QString& name) {
    const auto counts = trace.resolvedCounts();
    const auto found = counts.find(name);
    return found == counts.end() ? -1 : found->second;
}

double uptimeMs(const Clock& clock) {
    return std::chrono::duration<double, std::milli>(clock.uptime()).count();
}

DictationLatencyTrace freshTrace(double baseMs = 0) {
    DictationLatencyTrace::Params params;
    params.traceID = QStringLiteral("T");
    params.baseMonotonicMs = baseMs;
    return DictationLatencyTrace(params);
}

} // namespace

// What the microphone reported while starting, the press anchor, the level
// statistics of the take and each open attempt end up in the take's trace.
TEST_F(Fixture, MicrophoneStartLevelsAndOpenAttemptReachTheTrace) {
    AudioLevelMeter meter;
    auto deps = dependencies();
    deps.levelMeter = &meter;
    makeCoordinator(deps);
    const double pressAt = uptimeMs(clock);
    coordinator->noteFunctionInputEvidence({QStringLiteral("g1"), QStringLiteral("fnDown"), QStringLiteral("tap"),
                                            QStringLiteral("down"), true, std::nullopt, std::nullopt, pressAt});
    clock.advance(100ms);
    prepareSource = [&](ScriptedAudioSource& s) {
        s.telemetry = {{QStringLiteral("startup_capture_path"), QStringLiteral("early_slot")},
                       {QStringLiteral("startup_capture_claim_first"), QStringLiteral("claimed")}};
        CaptureStartupFacts::Snapshot facts;
        facts.preparedBeforeStart = true;
        facts.adoptedPreparedGraph = false;
        facts.processFirstStart = false;
        facts.startRunningMs = 12.5;
        facts.firstDeviceBufferAtMs = pressAt + 40;
        facts.adoptedPrefixFrames = 3;
        s.facts = facts;
        s.meter = &meter;
    };
    for (float level : {0.2f, 0.2f, 0.0f, 0.5f}) meter.ingest(level);
    runTake(4, 4);
    ASSERT_TRUE(last<DictationEvent::Final>());
    const DictationLatencyTrace& trace = *last<DictationEvent::Final>()->result.latencyTrace;

    EXPECT_EQ(trace.stringMetadata.at(QStringLiteral("startup_capture_path")), QStringLiteral("early_slot"));
    EXPECT_EQ(trace.stringMetadata.at(QStringLiteral("startup_capture_claim_first")), QStringLiteral("claimed"));
    EXPECT_EQ(trace.stringMetadata.at(QStringLiteral("startup_capture_outcome")), QStringLiteral("frame_received"));
    EXPECT_EQ(count(trace, QStringLiteral("capture_prepared_before_take")), 1);
    EXPECT_EQ(count(trace, QStringLiteral("capture_prepared_graph_adopted")), 0);
    EXPECT_EQ(count(trace, QStringLiteral("capture_process_first_start")), 0);
    EXPECT_EQ(count(trace, QStringLiteral("capture_start_running_ms")), 13);
    EXPECT_EQ(trace.stringMetadata.at(QStringLiteral("press_anchor")), QStringLiteral("fn_down"));
    EXPECT_EQ(count(trace, QStringLiteral("press_to_first_device_buffer_ms")), 40);
    EXPECT_EQ(coordinator->currentTake()->startupPrefixFrames, 3);

    EXPECT_EQ(count(trace, QStringLiteral("audio_level_observed_frames")), 4);
    EXPECT_EQ(count(trace, QStringLiteral("audio_level_below_meter_floor_frames")), 1);
    EXPECT_EQ(count(trace, QStringLiteral("audio_level_below_meter_floor_ratio_permille")), 250);
    EXPECT_GT(count(trace, QStringLiteral("audio_level_peak_dbfs_plus100")), 40);

    EXPECT_EQ(count(trace, QStringLiteral("open_attempts_total")), 1);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_result_ok")), 1);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_kind_initial")), 1);
    EXPECT_TRUE(hasSpan(trace, QStringLiteral("ws_open_attempt_1_initial_ok"), QStringLiteral("ok")));
    EXPECT_EQ(count(trace, QStringLiteral("auth_token_resolution_present")), 1);
    EXPECT_TRUE(hasSpan(trace, QStringLiteral("auth_token_resolution"), QStringLiteral("present")));
    EXPECT_TRUE(hasSpan(trace, QStringLiteral("initial_token_resolution"), QStringLiteral("ok")));
    EXPECT_GE(count(trace, QStringLiteral("open_connect_budget_remaining_ms")), 0);
}

// A microphone that cannot start fails the take with "MIC_START_FAILED",
// names its cause, discards the retained copy and uploads the trace without
// waiting for facts nobody will write.
TEST_F(Fixture, FailedMicrophoneStartFailsTheTakeAndUploadsItsTrace) {
    struct Case {
        std::exception_ptr error;
        QString label;
    };
    const std::vector<Case> cases{
        {std::make_exception_ptr(AudioCaptureError(AudioCaptureError::Code::invalidAudioFormat)),
         QStringLiteral("invalid_audio_format")},
        {std::make_exception_ptr(AudioCaptureError(AudioCaptureError::Code::alreadyCapturing)),
         QStringLiteral("already_capturing")},
        {std::make_exception_ptr(CancellationError()), QStringLiteral("cancelled")},
        {std::make_exception_ptr(std::runtime_error("no device")), QStringLiteral("audio_start_error")},
    };
    auto uploader = std::make_shared<RecordingUploader>();
    auto deps = dependencies();
    deps.telemetryUploader = uploader;
    makeCoordinator(deps);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        events.clear();
        uploader->uploads.clear();
        prepareSource = [&](ScriptedAudioSource& s) {
            s.startError = c.error;
            s.telemetry = {{QStringLiteral("startup_capture_path"), QStringLiteral("cold")}};
        };
        coordinator->begin(request(), sink());
        ASSERT_TRUE(pump([&] { return ended() && !uploader->uploads.empty(); }));
        ASSERT_TRUE(last<DictationEvent::Failure>());
        EXPECT_EQ(last<DictationEvent::Failure>()->failure, TakeFailure::server(QStringLiteral("MIC_START_FAILED")));
        const DictationLatencyTrace& trace = coordinator->currentTake()->latencyTrace;
        EXPECT_EQ(trace.stringMetadata.at(QStringLiteral("startup_capture_error")), c.label);
        EXPECT_EQ(trace.stringMetadata.at(QStringLiteral("startup_capture_outcome")), QStringLiteral("start_failed"));
        EXPECT_EQ(trace.stringMetadata.at(QStringLiteral("startup_capture_path")), QStringLiteral("cold"));

        ASSERT_EQ(uploader->uploads.size(), 1u);
        const DictationLatencyTraceUpload& upload = uploader->uploads[0];
        EXPECT_EQ(upload.status, QStringLiteral("client_failed"));
        EXPECT_EQ(upload.failureLabel, QStringLiteral("audioStartFailed"));
        EXPECT_EQ(upload.deliveryFailureOwner, QStringLiteral("unknown"));
        const auto marks = upload.trace.resolvedMarks();
        EXPECT_TRUE(marks.count(QStringLiteral("retained_audio_not_applicable")));
        EXPECT_TRUE(marks.count(QStringLiteral("history_persist_not_applicable")));
        EXPECT_FALSE(marks.count(QStringLiteral("retained_audio_telemetry_wait_timeout")));
        EXPECT_EQ(count(upload.trace, QStringLiteral("audio_frames_captured")), 0);
        pump([] { return false; }, 40);
        // The retained copy registered for the take is gone.
        EXPECT_TRUE(test::runSync(audioStore->indexEntries()).empty());
    }
    EXPECT_EQ(uploader->started.size(), cases.size());
}

// A service error's upload carries the client's audio and protocol counters
// and names the service as the owner of the failure.
TEST_F(Fixture, ServiceErrorUploadCarriesTheStreamCounters) {
    auto uploader = std::make_shared<RecordingUploader>();
    auto deps = dependencies();
    deps.telemetryUploader = uploader;
    makeCoordinator(deps);
    stream.script().errorCode = QStringLiteral("SERVICE_BUSY");
    runTake(3, 3);
    ASSERT_TRUE(last<DictationEvent::Failure>());
    // The failure is persisted first; the upload waits for that fact.
    ASSERT_TRUE(pump([&] { return !uploader->uploads.empty(); }, 20000));
    const DictationLatencyTraceUpload& upload = uploader->uploads[0];
    EXPECT_EQ(upload.failureLabel, QStringLiteral("busy"));
    EXPECT_EQ(upload.deliveryFailureOwner, QStringLiteral("server"));
    EXPECT_EQ(upload.trace.stringMetadata.at(QStringLiteral("protocol_telemetry_schema")), QStringLiteral("2"));
    EXPECT_EQ(count(upload.trace, QStringLiteral("protocol_sockets_observed")), 1);
    EXPECT_EQ(count(upload.trace, QStringLiteral("ws_context_transport_accepted")), 1);
    EXPECT_EQ(count(upload.trace, QStringLiteral("audio_frames_socket_sent")), 16);
    EXPECT_EQ(count(upload.trace, QStringLiteral("audio_frames_unaccepted_by_transport")), 0);
}

// The press-time capture is armed at the start; its first audio, reported
// from any thread, tells the overlay the take hears before a frame arrives.
TEST_F(Fixture, PressTimeCaptureAnnouncesAudioReady) {
    std::function<void()> onFirstAudio;
    auto deps = dependencies();
    deps.armEarlyCapture = [&](std::function<void()> callback) { onFirstAudio = std::move(callback); };
    makeCoordinator(deps);
    holdToken = true;
    coordinator->begin(request(), sink());
    ASSERT_TRUE(onFirstAudio);
    EXPECT_FALSE(last<DictationEvent::AudioReady>());
    QThread* caller = QThread::create([&] { onFirstAudio(); });
    caller->start();
    caller->wait();
    delete caller;
    ASSERT_TRUE(pump([&] { return last<DictationEvent::AudioReady>() != nullptr; }));
    EXPECT_EQ(coordinator->currentTake()->capturedAudioFrames, 0);
    holdToken = false;
}

// MARK: Recording one open attempt

TEST(OpenAttemptTelemetry, DetailIsBoundedAndNamesAreCanonical) {
    OpenAttemptTelemetry attempt;
    attempt.startedMs = 1000;
    attempt.completedMs = 4000;
    attempt.result = QStringLiteral("weird");
    attempt.tokenResult = QStringLiteral("strange");
    attempt.transportConnectStartedMs = 1010;
    attempt.ackWaitStartedMs = 1500;
    attempt.transportHandshake.fetchToConnectMs = 250000;
    attempt.transportHandshake.requestToResponseMs = -5;
    attempt.transportHandshake.addressFamily = QStringLiteral("ipv6");
    const double deadline = 1000 + 12000;

    auto trace = freshTrace();
    DictationCoordinator::recordOpenAttempt(attempt, 1, QStringLiteral("initial"), deadline, trace);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_result_other_error")), 1);
    EXPECT_TRUE(hasSpan(trace, QStringLiteral("ws_open_attempt_1_initial_other_error"), QStringLiteral("error")));
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_token_result_error")), 1);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_http_upgrade_unobserved")), 1);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_last_http_upgrade_ms")), -1);
    // An ack that never came: its wait ends with the attempt, as an error.
    const auto ackWait = std::find_if(trace.spans.begin(), trace.spans.end(),
                                      [](const auto& s) { return s.name == QLatin1String("ws_ack_wait_1"); });
    ASSERT_NE(ackWait, trace.spans.end());
    EXPECT_EQ(ackWait->endMs, 4000);
    EXPECT_EQ(ackWait->status, QStringLiteral("error"));
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_1_fetch_to_connect_ms")), 120000);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_1_request_to_response_ms")), 0);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_1_address_ipv6")), 1);
    EXPECT_EQ(count(trace, QStringLiteral("open_connect_budget_elapsed_ms")), 3000);
    EXPECT_EQ(count(trace, QStringLiteral("open_connect_budget_remaining_ms")), 9000);

    // Past the budget nothing remains; past eight attempts only the totals grow.
    attempt.completedMs = 14000;
    attempt.result = QStringLiteral("ok");
    DictationCoordinator::recordOpenAttempt(attempt, 2, QStringLiteral("auth_remint"), deadline, trace);
    EXPECT_EQ(count(trace, QStringLiteral("open_connect_budget_remaining_ms")), 0);
    EXPECT_EQ(count(trace, QStringLiteral("open_connect_budget_elapsed_ms")), 13000);
    const auto spansBefore = trace.spans.size();
    DictationCoordinator::recordOpenAttempt(attempt, 9, QStringLiteral("initial"), deadline, trace);
    EXPECT_EQ(trace.spans.size(), spansBefore);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempts_total")), 9);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_result_ok")), 2);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_kind_initial")), 2);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_9_address_ipv6")), -1);
    DictationCoordinator::recordOpenAttempt(attempt, 0, QStringLiteral("initial"), deadline, trace);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempts_total")), 9);
}

TEST(OpenAttemptTelemetry, UpgradeAndPhasesOfAnObservedHandshake) {
    OpenAttemptTelemetry attempt;
    attempt.startedMs = 100;
    attempt.completedMs = 400;
    attempt.result = QStringLiteral("ok");
    attempt.transportConnectStartedMs = 110;
    attempt.transportConnectReturnedMs = 120;
    attempt.ackReceivedMs = 300;
    attempt.connectionID = QStringLiteral("c-1");
    attempt.transportHandshake.httpUpgradeCompletedMs = 250;
    attempt.transportHandshake.metricsCollected = true;
    attempt.transportHandshake.tlsDurationMs = -3;
    attempt.transportHandshake.networkProtocol = QStringLiteral("http/1.1");
    attempt.transportHandshake.addressFamily = QStringLiteral("unix");
    auto trace = freshTrace();
    DictationCoordinator::recordOpenAttempt(attempt, 1, QStringLiteral("initial"), 12100, trace);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_1_http_upgrade_ms")), 140);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_last_upgrade_to_ack_ms")), 50);
    EXPECT_TRUE(hasSpan(trace, QStringLiteral("transport_connect_call_1"), QStringLiteral("returned")));
    EXPECT_TRUE(hasSpan(trace, QStringLiteral("ws_upgrade_to_ack_1"), QStringLiteral("ok")));
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_1_tls_ms")), 0);
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_metrics_collected")), 1);
    EXPECT_EQ(trace.stringMetadata.at(QStringLiteral("open_attempt_last_network_protocol")), QStringLiteral("http/1.1"));
    EXPECT_EQ(trace.stringMetadata.at(QStringLiteral("open_attempt_1_connection_id")), QStringLiteral("c-1"));
    EXPECT_EQ(count(trace, QStringLiteral("open_attempt_1_address_unix")), -1);
}

TEST(CaptureTelemetry, FirstBufferAnchorAndLevelStatistics) {
    DictationCoordinator::TakeBox box;
    box.startedAtMs = 1000;
    auto trace = freshTrace(1000);
    CaptureStartupFacts::Snapshot facts;
    facts.firstDeviceBufferAtMs = 960;
    box.pressAtMs = 1000;
    DictationCoordinator::recordFirstDeviceBuffer(facts, box, trace);
    EXPECT_EQ(trace.stringMetadata.at(QStringLiteral("press_to_first_device_buffer")), QStringLiteral("before_anchor"));
    EXPECT_EQ(count(trace, QStringLiteral("press_to_first_device_buffer_ms")), -1);
    box.pressAtMs.reset();
    facts.firstDeviceBufferAtMs = 1030.6;
    DictationCoordinator::recordFirstDeviceBuffer(facts, box, trace);
    EXPECT_EQ(trace.stringMetadata.at(QStringLiteral("press_anchor")), QStringLiteral("take_started"));
    EXPECT_EQ(count(trace, QStringLiteral("press_to_first_device_buffer_ms")), 31);
    DictationCoordinator::recordFirstDeviceBuffer(std::nullopt, box, trace);

    AudioLevelMeter::CompletedTakeSnapshot levels;
    levels.peakDBFSBucket = QStringLiteral("minus18_to_minus9");
    DictationCoordinator::recordLevelStatistics(levels, trace);
    EXPECT_EQ(count(trace, QStringLiteral("audio_level_below_meter_floor_ratio_permille")), 0);
    EXPECT_EQ(count(trace, QStringLiteral("audio_peak_dbfs_bucket_minus18_to_minus9")), 1);
    EXPECT_EQ(count(trace, QStringLiteral("audio_level_median_dbfs_plus100")), 40);
    levels.peakDBFS = -3;
    levels.observedFrames = 3;
    levels.belowMeterFloorFrames = 2;
    DictationCoordinator::recordLevelStatistics(levels, trace);
    EXPECT_EQ(count(trace, QStringLiteral("audio_level_peak_dbfs_plus100")), 97);
    EXPECT_EQ(count(trace, QStringLiteral("audio_level_below_meter_floor_ratio_permille")), 666);
}

TEST(CaptureTelemetry, FailureOwners) {
    const std::pair<const char*, const char*> cases[] = {
        {"network", "network"},    {"finalTimeout", "vesk_client"}, {"appQuit", "vesk_client"},
        {"server.X", "server"},    {"usageLimit", "server"},        {"idleTimeout", "server"},
        {"audioStartFailed", "unknown"}};
    for (const auto& [label, owner] : cases)
        EXPECT_EQ(DictationCoordinator::latencyFailureOwner(QLatin1String(label)), QLatin1String(owner)) << label;
}
