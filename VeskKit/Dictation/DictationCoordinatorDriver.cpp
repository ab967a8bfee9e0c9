// The take driver: retained-audio registration, microphone permission,
// audio start, token resolution and the stream open within the connect
// budget, up to the pre-connect flush.

#include "VeskKit/Dictation/DictationBudgets.h"
#include "VeskKit/Dictation/DictationCoordinator.h"

#include "VeskKit/Audio/AudioCapture.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Settings/SettingsStore.h"

namespace vesk {

VESK_LOGGING_CATEGORY(driverLog, "DictationCoordinator")

QCoro::Task<void> DictationCoordinator::runTakeDriver(Weak weak, Box box, std::int64_t gen, ContextMessage context,
                                                      bool suppressPersistence, CancellationToken token) {
    auto self = weak.lock();
    if (!self) co_return;
    DictationLatencyTrace& trace = box->latencyTrace;
    context.clientCapabilities.addressedPCMV1 = box->isReplay;

    // Retained audio: only a dictation of a signed-in user whose content may
    // be kept; an incognito or suppressed take never reaches the disk.
    const bool retentionWanted = box->kind == TakeKind::dictation && !box->isReplay && box->ownerUserId &&
                                 !suppressPersistence && self->m_deps.retainFailedTakeAudio();
    bool capacityAllows = true;
    trace.stringMetadata[QStringLiteral("startup_stage")] = QStringLiteral("retention_capacity");
    self->mark(box, QStringLiteral("startup_capacity_started"));
    if (retentionWanted && self->m_deps.audioStore) {
        const std::shared_ptr<TakeAudioStore> store = self->m_deps.audioStore;
        self.reset();
        const TakeAudioStore::CapacitySnapshot snapshot = co_await store->capacitySnapshot(box->takeID);
        self = weak.lock();
        if (!self) co_return;
        if (const auto reason = snapshot.blockReason) {
            capacityAllows = false;
            box->retentionWriteFailed = true;
            trace.stringMetadata[QStringLiteral("retention_admission_block_reason")] = rawValue(*reason);
            trace.setCount(QStringLiteral("retention_admission_degraded"), 1);
            AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::warning,
                                          QStringLiteral("take.localStorageAdmissionDegraded"),
                                          QStringLiteral("gen=%1 reason=%2 retainedBytes=%3 retainedTakes=%4")
                                              .arg(gen)
                                              .arg(rawValue(*reason))
                                              .arg(snapshot.retainedBytes)
                                              .arg(snapshot.retainedTakes));
            using Reason = TakeAudioStore::CapacityBlockReason;
            const OfflineCapturePhase phase = *reason == Reason::diskSpace        ? OfflineCapturePhase::diskSpaceLow
                                              : *reason == Reason::writeQueueFull ? OfflineCapturePhase::localWriteLagging
                                                                                  : OfflineCapturePhase::storageFull;
            self->deliver(DictationEvent::OfflineCapture{phase}, gen);
        }
    }
    self->mark(box, QStringLiteral("startup_capacity_completed"));

    trace.stringMetadata[QStringLiteral("startup_stage")] = QStringLiteral("microphone_permission");
    self->mark(box, QStringLiteral("mic_permission_started"));
    bool granted = true;
    QString outcome = QStringLiteral("preauthorized");
    if (!self->m_deps.micPreauthorized()) {
        auto request = self->m_deps.requestMicPermission;
        self.reset();
        granted = co_await request();
        self = weak.lock();
        if (!self) co_return;
        outcome = granted ? QStringLiteral("granted") : QStringLiteral("denied");
    }
    trace.stringMetadata[QStringLiteral("startup_permission_outcome")] = outcome;
    self->mark(box, QStringLiteral("mic_permission_completed"));
    if (!self->isCurrent(box, gen) || token.isCancelled()) co_return;
    if (!granted) {
        box->resolved = true;
        self->uploadFailedLatencyTrace(box, QStringLiteral("server.MIC_DENIED"), self->m_deps.isLikelyOffline());
        self->deliver(DictationEvent::Failure{TakeFailure::server(QStringLiteral("MIC_DENIED"))}, gen);
        self->startTeardown(box);
        co_return;
    }

    trace.stringMetadata[QStringLiteral("startup_stage")] = QStringLiteral("retention_registration");
    self->mark(box, QStringLiteral("startup_registration_started"));
    const bool eligible = box->kind == TakeKind::dictation && !box->isReplay && box->ownerUserId.has_value();
    const bool policyEnabled =
        eligible && capacityAllows && !suppressPersistence && self->m_deps.retainFailedTakeAudio();
    trace.setCount(QStringLiteral("retention_policy_enabled"), policyEnabled ? 1 : 0);
    trace.setCount(QStringLiteral("retention_capture_eligible"), eligible ? 1 : 0);
    trace.setCount(QStringLiteral("retention_store_available"), self->m_deps.audioStore ? 1 : 0);
    trace.setCount(QStringLiteral("retention_capture_registered"), 0);
    if (policyEnabled && self->m_deps.audioStore) {
        const std::shared_ptr<TakeAudioStore> store = self->m_deps.audioStore;
        TakeAudioStore::RetryContext retry;
        retry.sourceRaw = sourceWord(box->source);
        if (box->appContext) {
            retry.appBundleID = box->appContext->bundleID;
            retry.appName = box->appContext->appName;
        }
        retry.languageHint = box->languageHint;
        retry.autoEdit = box->autoEdit;
        retry.parentTraceID = trace.traceID;
        retry.tenantScope = box->tenantScope;
        retry.incognito = trace.incognito;
        // The writer reports from its own thread; the flag is read back on
        // the main thread.
        auto onWriteFailure = [weak, box, gen](TakeAudioStore::AppendResult result) {
            if (result.kind == TakeAudioStore::AppendResult::Kind::appended) return;
            postToMain([weak, box, gen] {
                const auto self = weak.lock();
                if (!self || box->generation != gen) return;
                box->retentionWriteFailed = true;
                box->latencyTrace.setCount(QStringLiteral("audio_retention_write_failed"), 1);
            });
        };
        self.reset();
        const bool registered = co_await store->beginCapture(box->takeID, *box->ownerUserId, retry, onWriteFailure);
        self = weak.lock();
        if (!self) co_return;
        trace.setCount(QStringLiteral("retention_capture_registered"), registered ? 1 : 0);
        if (!self->isCurrent(box, gen)) {
            if (registered) co_await store->discard(box->takeID, QStringLiteral("deliberate_discard"));
            co_return;
        }
        if (registered) {
            context.clientCapabilities.addressedPCMV1 = true;
            box->retentionStore = store;
        }
    }
    self->mark(box, QStringLiteral("startup_registration_completed"));

    // A live take does not wait for its microphone: frames wait in the
    // pre-connect buffer while the stream opens.
    std::shared_ptr<AudioSource> source = self->m_deps.makeAudioSource();
    box->audioStartTask = spawn([weak, box, gen, source](CancellationToken) -> QCoro::Task<void> {
        return [](Weak weak, Box box, std::int64_t gen, std::shared_ptr<AudioSource> source) -> QCoro::Task<void> {
            co_await startAudio(weak, box, gen, source);
        }(weak, box, gen, source);
    });

    // The bearer is resolved once and pinned for the open.
    trace.setCount(QStringLiteral("ws_open_attempt_ack_budget_ms"), std::int64_t(DictationBudgets::openAttemptAckTimeoutMs));
    trace.setCount(QStringLiteral("ws_open_connect_budget_ms"), std::int64_t(DictationBudgets::openConnectBudgetMs));
    trace.stringMetadata[QStringLiteral("startup_stage")] = QStringLiteral("token_resolution");
    const double tokenStart = self->nowMs();
    self->markAt(box, QStringLiteral("initial_token_resolution_started"), tokenStart);
    self->markAt(box, QStringLiteral("auth_token_resolution_started"), tokenStart);
    trace.incrementCount(QStringLiteral("auth_token_resolution_attempts"));
    const auto tokenSpan = [&trace, tokenStart](double end, const QString& status) {
        trace.spans.push_back(LatencyTraceSpan(QStringLiteral("auth_token_resolution"), trace.relativeMs(tokenStart),
                                               trace.relativeMs(end), status));
    };
    std::optional<TokenProvider> firstProvider;
    if (const auto provider = self->m_deps.tokenProvider) {
        const bool requiresTenant = self->m_deps.requiresTenantContext;
        self.reset();
        std::optional<AuthToken> bearer;
        std::exception_ptr failure;
        try {
            bearer = co_await (*provider)();
        } catch (...) {
            failure = std::current_exception();
        }
        self = weak.lock();
        if (!self) co_return;
        const double tokenEnd = self->nowMs();
        if (failure) {
            self->markAt(box, QStringLiteral("initial_token_resolution_completed"), tokenEnd);
            trace.incrementCount(QStringLiteral("initial_token_resolution_result_error"));
            trace.stringMetadata[QStringLiteral("initial_token_resolution_error_owner")] = QStringLiteral("token_provider");
            trace.addSpan(QStringLiteral("initial_token_resolution"), QStringLiteral("initial_token_resolution_started"),
                          QStringLiteral("initial_token_resolution_completed"), QStringLiteral("error"));
            trace.incrementCount(QStringLiteral("auth_token_resolution_failures"));
            self->markAt(box, QStringLiteral("auth_token_resolution_failed"), tokenEnd);
            self->markAt(box, QStringLiteral("auth_token_resolution_completed"), tokenEnd);
            tokenSpan(tokenEnd, QStringLiteral("error"));
            if (!self->mapOpenFailure(failure, gen)) self->startTeardown(box);
            co_return;
        }
        const QString presence = bearer ? QStringLiteral("present") : QStringLiteral("absent");
        self->markAt(box, QStringLiteral("auth_token_resolution_completed"), tokenEnd);
        trace.incrementCount(QStringLiteral("auth_token_resolution_") + presence);
        if (!bearer && box->ownerUserId) trace.incrementCount(QStringLiteral("auth_token_absent_while_owner_present"));
        tokenSpan(tokenEnd, presence);
        self->markAt(box, QStringLiteral("initial_token_resolution_completed"), tokenEnd);
        trace.incrementCount(QStringLiteral("initial_token_resolution_result_") + presence);
        trace.addSpan(QStringLiteral("initial_token_resolution"), QStringLiteral("initial_token_resolution_started"),
                      QStringLiteral("initial_token_resolution_completed"), QStringLiteral("ok"));
        if (!self->isCurrent(box, gen) || token.isCancelled()) co_return;
        if (requiresTenant && bearer && tenantScope(bearer->jwt) != box->tenantScope) {
            self->resolveTenantContextTransition(box, gen);
            co_return;
        }
        firstProvider = pinnedTokenProvider(bearer);
    } else {
        const double tokenEnd = self->nowMs();
        self->markAt(box, QStringLiteral("auth_token_resolution_completed"), tokenEnd);
        trace.incrementCount(QStringLiteral("auth_token_resolution_absent"));
        if (box->ownerUserId) trace.incrementCount(QStringLiteral("auth_token_absent_while_owner_present"));
        tokenSpan(tokenEnd, QStringLiteral("absent"));
        self->markAt(box, QStringLiteral("initial_token_resolution_completed"), tokenEnd);
        trace.incrementCount(QStringLiteral("initial_token_resolution_result_not_configured"));
        trace.addSpan(QStringLiteral("initial_token_resolution"), QStringLiteral("initial_token_resolution_started"),
                      QStringLiteral("initial_token_resolution_completed"), QStringLiteral("ok"));
    }
    self.reset();
    co_await openStream(weak, box, gen, std::move(context), std::move(firstProvider), token);
}

QCoro::Task<bool> DictationCoordinator::startAudio(Weak weak, Box box, std::int64_t gen,
                                                   std::shared_ptr<AudioSource> source) {
    {
        const auto self = weak.lock();
        if (!self || !self->isCurrent(box, gen)) co_return false;
        // A live take's driver is resolving its token meanwhile and owns the stage.
        if (box->isReplay) box->latencyTrace.stringMetadata[QStringLiteral("startup_stage")] = QStringLiteral("audio_start");
        box->latencyTrace.stringMetadata[QStringLiteral("startup_capture_outcome")] = QStringLiteral("start_requested");
        self->mark(box, QStringLiteral("audio_start_started"));
        // Set before the start, so that teardown stops a source whose start
        // is still under way.
        box->audioSource = source;
    }
    std::optional<FrameStream> frames;
    std::exception_ptr error;
    try {
        frames.emplace(co_await source->start());
    } catch (...) {
        error = std::current_exception();
    }
    DictationLatencyTrace& trace = box->latencyTrace;
    const QMap<QString, QString> telemetry = source->startupTelemetry();
    for (auto it = telemetry.begin(); it != telemetry.end(); ++it) trace.stringMetadata[it.key()] = it.value();
    const std::optional<CaptureStartupFacts::Snapshot> facts = source->captureStartupFacts();
    recordCaptureStartupFacts(facts, trace);
    if (error) {
        co_await failAudioStart(weak, box, gen, error);
        co_return false;
    }
    box->startupPrefixFrames = facts ? facts->adoptedPrefixFrames.value_or(0) : 0;
    if (box->isReplay) trace.stringMetadata[QStringLiteral("startup_capture_backend")] = QStringLiteral("replay");
    trace.stringMetadata[QStringLiteral("startup_capture_outcome")] = QStringLiteral("stream_open");
    const auto self = weak.lock();
    if (!self) co_return false;
    self->mark(box, QStringLiteral("audio_start_completed"));
    if (!self->isCurrent(box, gen)) {
        co_await source->stop();
        co_return false;
    }
    auto stream = std::make_shared<FrameStream>(std::move(*frames));
    box->captureTask = spawn([weak, box, gen, stream](CancellationToken) {
        return captureLoop(weak, box, gen, std::move(*stream));
    });
    box->captureAttached = true;
    self->startStopDrainIfPossible(gen);
    co_return true;
}

QCoro::Task<void> DictationCoordinator::failAudioStart(Weak weak, Box box, std::int64_t gen, std::exception_ptr error) {
    {
        const auto self = weak.lock();
        if (!self || box->resolved || !self->isCurrent(box, gen)) co_return;
    }
    DictationLatencyTrace& trace = box->latencyTrace;
    trace.stringMetadata[QStringLiteral("startup_stage")] = QStringLiteral("audio_start");
    trace.stringMetadata[QStringLiteral("startup_capture_outcome")] = QStringLiteral("start_failed");
    QString label = QStringLiteral("audio_start_error");
    QString description;
    try {
        std::rethrow_exception(error);
    } catch (const AudioCaptureError& e) {
        label = e.code() == AudioCaptureError::Code::alreadyCapturing ? QStringLiteral("already_capturing")
                                                                       : QStringLiteral("invalid_audio_format");
        description = QString::fromUtf8(e.what());
    } catch (const CancellationError& e) {
        label = QStringLiteral("cancelled");
        description = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        description = QString::fromUtf8(e.what());
    } catch (...) {
    }
    trace.stringMetadata[QStringLiteral("startup_capture_error")] = label;
    std::shared_ptr<TakeAudioStore> store;
    {
        const auto self = weak.lock();
        self->mark(box, QStringLiteral("audio_start_failed"));
        qCWarning(driverLog).noquote() << "audio start failed:" << description;
        store = box->retentionStore;
    }
    box->resolved = true;
    if (store) co_await store->discard(box->takeID, QStringLiteral("deliberate_discard"));
    const auto self = weak.lock();
    if (!self) co_return;
    self->uploadFailedLatencyTrace(box, QStringLiteral("audioStartFailed"), self->m_deps.isLikelyOffline());
    self->deliver(DictationEvent::Failure{TakeFailure::server(QStringLiteral("MIC_START_FAILED"))}, gen);
    self->startTeardown(box);
}

QCoro::Task<void> DictationCoordinator::captureLoop(Weak weak, Box box, std::int64_t gen, FrameStream frames) {
    while (auto frame = co_await frames.next()) {
        const auto self = weak.lock();
        if (!self || box->generation != gen || box->resolved) break;
        // The stream carries whole 20 ms frames: a short last frame of a
        // file is completed with silence.
        QByteArray pcm = std::move(*frame);
        if (pcm.isEmpty()) continue;
        if (pcm.size() < frameBytes) pcm.append(QByteArray(frameBytes - pcm.size(), '\0'));
        ++box->capturedAudioFrames;
        box->capturedAudioBytes += pcm.size();
        if (!box->hasCapturedAudioFrame) {
            self->publishAudioReady(box);
            box->hasCapturedAudioFrame = true;
            self->mark(box, QStringLiteral("first_audio_frame_captured"));
            DictationLatencyTrace& trace = box->latencyTrace;
            const auto facts = box->audioSource ? box->audioSource->captureStartupFacts() : std::nullopt;
            recordCaptureStartupFacts(facts, trace);
            recordFirstDeviceBuffer(facts, *box, trace);
            trace.stringMetadata[QStringLiteral("startup_capture_outcome")] = QStringLiteral("frame_received");
            self->publish(box, AppEvent::Severity::info, QStringLiteral("take.startupProgress"),
                          QStringLiteral("schema_version=1 phase=first_audio take=%1 trace=%2")
                              .arg(uuidLowerString(box->takeID), trace.traceID.toLower()),
                          true);
        }
        if (box->retentionStore) box->retentionStore->enqueueFrame(pcm, box->takeID);
        self->routeCapturedAudio(box, gen, pcm);
    }
    // The audio ended on its own (a file, a lost device): that is the stop.
    const auto self = weak.lock();
    if (!self || !self->isCurrent(box, gen) || box->stopRequested) co_return;
    if (!box->isReplay) {
        box->latencyTrace.stringMetadata[QStringLiteral("startup_capture_outcome")] = QStringLiteral("ended_unexpectedly");
        self->mark(box, QStringLiteral("audio_capture_ended_unexpectedly"));
        AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::warning,
                                      QStringLiteral("audio.captureEndedUnexpectedly"), QStringLiteral("gen=%1").arg(gen));
    }
    self->requestStop(EndOfSpeechInfo{EndOfSpeechInfo::Source::captureEnded});
}

void DictationCoordinator::routeCapturedAudio(const Box& box, std::int64_t gen, const QByteArray& frame) {
    if (!box->preBuffer.isFlushed() && box->preBuffer.enqueue(frame)) return;
    if (!isCurrent(box, gen) || box->offlineCapture || box->fullAudioRecoveryPending || !box->client) return;
    // The press-time prefix the source adopted is never dropped by the
    // client's queue limit.
    box->client->enqueueNewAudio(frame, box->capturedAudioFrames <= box->startupPrefixFrames);
}

void DictationCoordinator::attachClient(const Box& box, std::int64_t gen,
                                        const std::shared_ptr<VeskServiceClient>& client) {
    if (!m_take || m_take != box || box->generation != gen) return;
    if (box->client && box->client != client) retireClient(box, box->client);
    box->client = client;
}

void DictationCoordinator::recordOpenAttemptFailure(const Box& box, const std::exception_ptr& error,
                                                    const std::shared_ptr<VeskServiceClient>& client,
                                                    double startedAtMs) {
    DictationLatencyTrace& trace = box->latencyTrace;
    const double now = nowMs();
    trace.stringMetadata[QStringLiteral("startup_connection_outcome")] = QStringLiteral("failed");
    const OpenMilestones milestones = client ? client->openMilestones() : OpenMilestones{};
    trace.incrementCount(!milestones.bearerAttached ? QStringLiteral("ws_open_failures_bearer_unknown")
                         : *milestones.bearerAttached ? QStringLiteral("ws_open_failures_bearer_attached")
                                                      : QStringLiteral("ws_open_failures_bearer_absent"));
    trace.incrementCount(!milestones.transportStartRequested ? QStringLiteral("ws_open_failures_before_transport_start")
                         : !milestones.transportStartReturned ? QStringLiteral("ws_open_failures_during_transport_start")
                         : !milestones.ackReceived            ? QStringLiteral("ws_open_failures_before_ack")
                         : !milestones.contextTransportAccepted
                             ? QStringLiteral("ws_open_failures_during_context_send")
                             : QStringLiteral("ws_open_failures_after_context_transport_accept"));
    struct Cause {
        const char* counter;
        const char* mark;
        const char* label;
    };
    Cause cause{"ws_open_other_failures", "ws_open_failed", "other"};
    if (isAuthRejection(error)) {
        cause = {"ws_open_auth_rejections", "ws_auth_rejected", "auth_rejected"};
    } else {
        try {
            std::rethrow_exception(error);
        } catch (const ClientError& e) {
            switch (e.kind()) {
            case ClientError::Kind::transportClosed:
                cause = {"ws_open_transport_closed", "ws_transport_closed_during_open", "transport_closed"};
                break;
            case ClientError::Kind::serverError:
                cause = {"ws_open_server_rejections", "ws_server_rejected", "server_rejected"};
                break;
            case ClientError::Kind::connectTimeout:
                cause = {"ws_open_connect_timeouts", "ws_connect_timeout", "connect_timeout"};
                break;
            case ClientError::Kind::ackTimeout:
                cause = {"ws_open_ack_timeouts", "ws_ack_timeout", "ack_timeout"};
                break;
            case ClientError::Kind::readyTimeout:
                cause = {"ws_open_ready_timeouts", "ws_ready_timeout", "ready_timeout"};
                break;
            default:
                break;
            }
        } catch (...) {
        }
    }
    trace.incrementCount(QLatin1String(cause.counter));
    markAt(box, QLatin1String(cause.mark), now);
    trace.spans.push_back(LatencyTraceSpan(QStringLiteral("ws_open_attempt"), trace.relativeMs(startedAtMs),
                                           trace.relativeMs(now), QLatin1String(cause.label)));
}

QCoro::Task<void> DictationCoordinator::openStream(Weak weak, Box box, std::int64_t gen, ContextMessage context,
                                                   std::optional<TokenProvider> firstProvider,
                                                   CancellationToken token) {
    auto self = weak.lock();
    if (!self || !self->isCurrent(box, gen)) co_return;
    DictationLatencyTrace& trace = box->latencyTrace;
    box->reconnectContext = context;
    const double budgetStart = self->nowMs();
    const double deadline = budgetStart + DictationBudgets::openConnectBudgetMs;
    self->markAt(box, QStringLiteral("open_connect_budget_started"), budgetStart);
    trace.setCount(QStringLiteral("open_connect_budget_ms"), std::int64_t(DictationBudgets::openConnectBudgetMs));
    trace.setCount(QStringLiteral("open_connect_budget_exhausted"), 0);
    trace.stringMetadata[QStringLiteral("startup_stage")] = QStringLiteral("connection_open");
    trace.stringMetadata[QStringLiteral("startup_connection_outcome")] = QStringLiteral("opening");

    std::int64_t attempts = 0;
    std::exception_ptr lastError;
    bool reminted = false;
    std::optional<TokenProvider> provider = firstProvider;
    while (true) {
        ++attempts;
        const QString kind = reminted ? QStringLiteral("auth_remint") : QStringLiteral("initial");
        const int ordinal = ++box->openAttemptOrdinal;
        const std::shared_ptr<VeskServiceClient> client = self->m_deps.makeClient();
        self->attachClient(box, gen, client);
        self->observeHandshakeMetrics(box, client, ordinal);
        const double startedAt = self->nowMs();
        self->markAt(box, QStringLiteral("transport_start_requested"), startedAt);
        self->markAt(box, QStringLiteral("ws_open_attempt_started"), startedAt);
        trace.incrementCount(QStringLiteral("ws_open_attempts"));
        if (attempts >= 2) trace.incrementCount(QStringLiteral("ws_open_retries"));
        const double remaining = deadline - startedAt;
        std::exception_ptr error;
        if (remaining <= 0) {
            error = std::make_exception_ptr(ClientError(ClientError::Kind::connectTimeout));
        } else {
            self.reset();
            try {
                const bool streaming = co_await openAndWire(weak, box, gen, context, client, provider, remaining,
                                                            std::min(remaining, DictationBudgets::openAttemptAckTimeoutMs));
                // Streaming, or the take moved on and the client is closed.
                if (const auto owner = weak.lock()) {
                    if (streaming && reminted) {
                        trace.incrementCount(QStringLiteral("ws_auth_remint_recovered"));
                        owner->mark(box, QStringLiteral("ws_auth_remint_recovered"));
                        qCInfo(driverLog) << "reopen after forced re-mint SUCCEEDED — take recovered";
                    }
                    owner->recordLastOpenAttempt(box, client, kind, deadline);
                }
                co_return;
            } catch (...) {
                error = std::current_exception();
            }
            self = weak.lock();
            if (!self) co_return;
        }
        lastError = error;
        self->recordLastOpenAttempt(box, client, kind, deadline);
        self->recordOpenAttemptFailure(box, error, client, startedAt);

        if (isAuthRejection(error) && self->m_deps.tokenInvalidator && !reminted) {
            // A rejected bearer is re-minted once and the stream reopened
            // once, inside the same budget.
            reminted = true;
            trace.incrementCount(QStringLiteral("ws_auth_remint_attempts"));
            self->mark(box, QStringLiteral("ws_auth_remint_started"));
            qCInfo(driverLog) << "WS open rejected our bearer — forcing re-mint + one reopen";
            const auto invalidator = *self->m_deps.tokenInvalidator;
            const auto tokenProvider = self->m_deps.tokenProvider;
            const bool requiresTenant = self->m_deps.requiresTenantContext;
            self.reset();
            co_await client->close();
            if (const auto owner = weak.lock()) owner->mark(box, QStringLiteral("auth_remint_invalidation_started"));
            co_await invalidator();
            if (const auto owner = weak.lock()) {
                owner->mark(box, QStringLiteral("auth_remint_invalidation_completed"));
                trace.addSpan(QStringLiteral("auth_remint_invalidation"), QStringLiteral("auth_remint_invalidation_started"),
                              QStringLiteral("auth_remint_invalidation_completed"), QStringLiteral("ok"));
            }
            std::optional<AuthToken> fresh;
            std::exception_ptr tokenFailure;
            if (tokenProvider) {
                try {
                    fresh = co_await (*tokenProvider)();
                } catch (...) {
                    tokenFailure = std::current_exception();
                }
            }
            self = weak.lock();
            if (!self || !self->isCurrent(box, gen) || token.isCancelled()) co_return;
            if (tokenFailure) {
                trace.incrementCount(QStringLiteral("auth_remint_token_resolution_result_error"));
                if (!self->mapOpenFailure(tokenFailure, gen)) self->startTeardown(box);
                co_return;
            }
            if (requiresTenant && fresh && tenantScope(fresh->jwt) != box->tenantScope) {
                self->resolveTenantContextTransition(box, gen);
                co_return;
            }
            provider = tokenProvider ? std::optional(pinnedTokenProvider(fresh)) : std::nullopt;
            continue;
        }
        if (!isTransientOpenFailure(error)) {
            if (!self->mapOpenFailure(error, gen)) self->startTeardown(box);
            co_return;
        }
        // Transient: a new client after a growing gap, within the budget.
        self.reset();
        co_await client->close();
        self = weak.lock();
        if (!self) co_return;
        const double left = deadline - self->nowMs();
        if (left > 0) {
            qCInfo(driverLog) << "WS open attempt" << attempts
                              << "failed transiently — retrying within the connect budget";
            const double gap = std::min(left, DictationBudgets::openRetryGap(attempts));
            Clock& clock = self->clock();
            self.reset();
            try {
                co_await clock.sleep(std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(gap)),
                                     token);
            } catch (const CancellationError&) {
            }
            self = weak.lock();
            if (!self || !self->isCurrent(box, gen) || token.isCancelled()) co_return;
            if (deadline > self->nowMs()) {
                trace.stringMetadata[QStringLiteral("startup_connection_outcome")] = QStringLiteral("opening");
                continue;
            }
        }
        trace.setCount(QStringLiteral("open_connect_budget_exhausted"), 1);
        if (!self->isCurrent(box, gen)) co_return;
        // Offline capture is the recovery's: until it lands, an exhausted
        // budget ends the take as a network failure.
        self->resolveTransportFailure(TakeFailure::network(box->sawSegment), box, gen,
                                      QStringLiteral("open_failure_no_local_recovery"));
        co_return;
    }
}

QCoro::Task<bool> DictationCoordinator::openAndWire(Weak weak, Box box, std::int64_t gen, ContextMessage context,
                                                    std::shared_ptr<VeskServiceClient> client,
                                                    std::optional<TokenProvider> provider, double connectTimeoutMs,
                                                    double ackWaitMs) {
    std::optional<VeskEndpoint> endpoint;
    if (const auto self = weak.lock()) endpoint = self->m_deps.endpoint;
    else co_return false;
    const OpenTimings timings =
        co_await client->openWithTimings(*endpoint, std::move(provider), context, ackWaitMs, connectTimeoutMs);
    auto self = weak.lock();
    if (!self || !self->isCurrent(box, gen)) {
        co_await client->close();
        co_return false;
    }
    DictationLatencyTrace& trace = box->latencyTrace;
    const auto bearer = client->openMilestones().bearerAttached;
    trace.incrementCount(!bearer ? QStringLiteral("ws_open_attempts_bearer_unknown")
                         : *bearer ? QStringLiteral("ws_open_attempts_bearer_attached")
                                   : QStringLiteral("ws_open_attempts_bearer_absent"));
    self->markAt(box, QStringLiteral("transport_start_requested"), timings.transportStartRequestedMs);
    self->markAt(box, QStringLiteral("transport_start_returned"), timings.transportStartReturnedMs);
    self->markAt(box, QStringLiteral("ws_ack_received"), timings.wsAckReceivedMs);
    self->markAt(box, QStringLiteral("context_send_started"), timings.contextSendStartedMs);
    self->markAt(box, QStringLiteral("context_send_completed"), timings.contextSendCompletedMs);
    self->markAt(box, QStringLiteral("server_ready_received"), timings.readyReceivedMs);
    trace.stringMetadata[QStringLiteral("startup_connection_outcome")] = QStringLiteral("ready");
    self->publish(box, AppEvent::Severity::info, QStringLiteral("take.startupProgress"),
                  QStringLiteral("schema_version=1 phase=service_ready take=%1 trace=%2")
                      .arg(uuidLowerString(box->takeID), trace.traceID.toLower()),
                  true);
    trace.spans.push_back(LatencyTraceSpan(QStringLiteral("ws_open_attempt"),
                                           trace.relativeMs(timings.transportStartRequestedMs),
                                           trace.relativeMs(timings.contextSendCompletedMs), QStringLiteral("ok")));
    box->sessionID = timings.sessionID;
    trace.sessionID = timings.sessionID;
    // The open consumed the service's "ack"; its privacy settings apply only
    // when this client is still the take's own.
    if (const auto ack = client->openAcknowledgement(); ack && self->isCurrentClient(box, gen, client))
        self->routeAck(box, *ack);
    self->m_deps.reportServiceAvailability(true, std::nullopt, std::nullopt);
    self->deliver(DictationEvent::Opened{timings.sessionID}, gen);

    // Audio captured before the stream was ready goes first, in order; frames
    // captured meanwhile join the same flush.
    self->mark(box, QStringLiteral("preconnect_flush_started"));
    trace.stringMetadata[QStringLiteral("startup_stage")] = QStringLiteral("preconnect_flush");
    auto bytes = std::make_shared<qsizetype>(0);
    PreConnectBuffer::Sender sender = PreConnectBuffer::streamSender(*client, [bytes](qsizetype n) { *bytes += n; });
    self.reset();
    const int flushed = co_await box->preBuffer.flush(sender);
    self = weak.lock();
    if (!self) co_return false;
    self->mark(box, QStringLiteral("preconnect_flush_completed"));
    trace.stringMetadata[QStringLiteral("startup_stage")] = QStringLiteral("streaming");
    trace.setCount(QStringLiteral("preconnect_flushed_frames"), flushed);
    trace.setCount(QStringLiteral("preconnect_flushed_bytes"), *bytes);
    const int evicted = box->preBuffer.evictedFrameCount();
    trace.setCount(QStringLiteral("preconnect_evicted_frames"), evicted);
    if (evicted == 0) {
        self->markClientReadyForEOS(gen);
    } else {
        // The start of the take never reached the stream.
        box->drainStale = true;
        if (!box->isReplay && box->kind == TakeKind::dictation && box->retentionStore && !box->retentionWriteFailed) {
            box->fullAudioRecoveryPending = true;
            self->mark(box, QStringLiteral("full_audio_recovery_armed_preconnect_eviction"));
        }
        AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::warning,
                                      QStringLiteral("take.preconnectAudioIncomplete"),
                                      QStringLiteral("gen=%1 evictedFrames=%2 retained=%3")
                                          .arg(gen)
                                          .arg(evicted)
                                          .arg(box->fullAudioRecoveryPending ? "true" : "false"));
    }
    self->startEventConsumer(box, gen, client);
    co_return true;
}

void DictationCoordinator::markClientReadyForEOS(std::int64_t gen) {
    if (!m_take || m_take->generation != gen || m_take->resolved) return;
    m_take->stoppedOpeningFallbackTask.cancel();
    m_take->stoppedOpeningFallbackTask = {};
    m_take->clientReadyForEOS = true;
    sendStopIfReady(gen);
}

} // namespace vesk
