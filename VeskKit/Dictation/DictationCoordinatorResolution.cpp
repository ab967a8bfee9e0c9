// How a take ends: its final, a service error, an open or transport failure,
// a cancel; the capture draft, the ledger, retained audio and teardown.

#include "VeskKit/Dictation/DictationBudgets.h"
#include "VeskKit/Dictation/DictationCoordinator.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

namespace vesk {

VESK_LOGGING_CATEGORY(resolutionLog, "DictationCoordinator")

// MARK: Final

void DictationCoordinator::resolveFinal(const FinalPayload& payload, const Box& box, std::int64_t gen) {
    DictationLatencyTrace& trace = box->latencyTrace;
    const std::shared_ptr<VeskServiceClient> client = box->client;
    if (client) {
        if (const auto at = client->finalTransportReceivedMs()) markAt(box, QStringLiteral("final_transport_received"), *at);
        if (const auto at = client->finalDecodedMs()) markAt(box, QStringLiteral("final_decoded"), *at);
    }
    mark(box, QStringLiteral("final_coordinator_received"));
    publish(box, AppEvent::Severity::info, QStringLiteral("take.resultObservation"),
            QStringLiteral("schema_version=1 step=final_acceptance outcome=accepted take=%1 logical_take=%2 trace=%3 "
                           "raw_present=%4 formatted_present=%5")
                .arg(uuidString(box->takeID), trace.logicalTakeID, trace.traceID,
                     payload.rawTranscript.trimmed().isEmpty() ? "false" : "true",
                     payload.formattedText.trimmed().isEmpty() ? "false" : "true"),
            true);

    const QStringList rawSegments = splitSegments(payload.rawTranscript);
    const QStringList finalLines = payload.formattedText.split(u'\n');
    const double now = nowMs();
    mark(box, QStringLiteral("final_received"));
    trace.requestID = payload.requestID;
    trace.sessionID = box->sessionID;
    trace.billableWordCount = payload.usage ? std::optional(payload.usage->billableWordCount) : std::nullopt;
    if (payload.latency) {
        trace.setCount(QStringLiteral("server_stt_segment_arrival_count"),
                       std::min<std::int64_t>(payload.latency->sttSegmentsMs.size(), 10000));
        std::optional<std::int64_t> last;
        for (double ms : payload.latency->sttSegmentsMs)
            if (const auto bounded = boundedMilliseconds(ms)) last = std::max(last.value_or(0), *bounded);
        if (last) trace.setCount(QStringLiteral("server_stt_last_segment_arrival_ms"), *last);
        if (const auto ms = boundedMilliseconds(payload.latency->formattingMs))
            trace.setCount(QStringLiteral("server_formatting_ms"), *ms);
        if (const auto ms = boundedMilliseconds(payload.latency->totalMs))
            trace.setCount(QStringLiteral("server_total_from_session_start_ms"), *ms);
    }

    std::int64_t dropped = 0;
    const auto counted = [&](const QString& name) {
        const auto found = trace.counts.find(name);
        return found == trace.counts.end() ? std::int64_t(0) : found->second;
    };
    const std::int64_t captured = counted(QStringLiteral("audio_frames_captured"));
    const std::int64_t padding = counted(QStringLiteral("audio_silence_padding_frames"));
    if (client) {
        dropped = client->droppedFrames();
        const EndOfSpeechMilestones eos = client->endOfSpeechMilestones();
        const std::int64_t framesSent = eos.audioFramesSocketSent.value_or(counted(QStringLiteral("audio_frames_socket_sent")));
        const std::int64_t bytesSent = eos.audioBytesSocketSent.value_or(counted(QStringLiteral("audio_bytes_socket_sent")));
        trace.setCount(QStringLiteral("audio_frames_sent"), framesSent);
        trace.setCount(QStringLiteral("audio_frames_transport_accepted"), framesSent);
        trace.setCount(QStringLiteral("audio_bytes_sent"), bytesSent);
        trace.setCount(QStringLiteral("audio_bytes_transport_accepted"), bytesSent);
        trace.setCount(QStringLiteral("audio_frames_dropped"), dropped);
        trace.setCount(QStringLiteral("audio_frames_unaccepted_by_transport"), captured + padding - framesSent);
        trace.stringMetadata[QStringLiteral("protocol_telemetry_schema")] = QStringLiteral("2");
        trace.setCount(QStringLiteral("protocol_sockets_observed"),
                       box->retiredClientCount + (client->openAttempted() ? 1 : 0));
    } else {
        trace.setCount(QStringLiteral("audio_frames_transport_accepted"), 0);
        trace.setCount(QStringLiteral("audio_bytes_transport_accepted"), 0);
        trace.setCount(QStringLiteral("audio_frames_unaccepted_by_transport"), captured + padding);
    }
    trace.setCount(QStringLiteral("audio_frames_backpressure_dropped"), dropped);
    trace.setCount(QStringLiteral("audio_retention_write_failed"), box->retentionWriteFailed ? 1 : 0);
    const bool audioDegraded = client && !client->addressedAudioNegotiated() &&
                               dropped > DictationBudgets::audioDegradedFrameThreshold;
    mark(box, QStringLiteral("capture_persist_enqueued"));

    TakeResult result;
    result.rawSegments = rawSegments;
    result.finalLines = finalLines;
    if (box->firstSegmentAtMs) result.metrics.firstSegmentMs = *box->firstSegmentAtMs - box->startedAtMs;
    if (box->eosAtMs) result.metrics.eosToFinalMs = now - *box->eosAtMs;
    if (payload.latency) result.metrics.serverLatencyMs = payload.latency->totalMs;
    if (payload.usage) result.metrics.billableWords = payload.usage->billableWordCount;
    result.latencyTrace = trace;
    result.pasteContext = PasteContext::from(box->screenContext, payload.insertionReplaceBefore);
    result.audioDegraded = audioDegraded;
    if (box->isReplay && box->appContext) result.replayOriginalAppBundleID = box->appContext->bundleID;
    result.outputSuspect = payload.outputSuspect;
    result.formattingDegraded = payload.formattingDegraded;
    result.takeID = box->takeID;
    box->resolved = true;

    if (audioDegraded)
        AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::warning,
                                      QStringLiteral("take.audioDegraded"), QStringLiteral("dropped=%1").arg(dropped));
    if (box->kind == TakeKind::dictation && m_deps.ledger)
        m_deps.ledger->append(TakeLedger::Event::finalReceived(), box->takeID);
    onFinal(result);
    const QString status = payload.outputSuspect || payload.formattingDegraded ? QStringLiteral("rawOnly")
                           : box->isReplay                                      ? QStringLiteral("retried")
                                                                                : QStringLiteral("complete");
    const std::shared_ptr<CapturePersistenceReceipt> receipt = emitCaptureDraft(box, result, status);
    trace.markLate(QStringLiteral("final_routed_to_engine"), nowMs());
    deliver(DictationEvent::Final{result}, gen);
    startTeardown(box);
    const Weak weak = weak_from_this();
    spawn([weak, receipt, box](CancellationToken) { return finishFinalAfterPersistence(weak, receipt, box); });
}

std::shared_ptr<CapturePersistenceReceipt> DictationCoordinator::emitCaptureDraft(const Box& box,
                                                                                  const TakeResult& result,
                                                                                  const QString& statusRaw) {
    if (box->kind != TakeKind::dictation) return nullptr;
    const QString raw = result.rawSegments.join(u'\n');
    const QString formatted = statusRaw == QLatin1String("rawOnly") ? QString() : result.finalLines.join(u'\n');
    if (raw.trimmed().isEmpty() && formatted.trimmed().isEmpty()) return nullptr;
    CaptureDraft draft;
    draft.rawText = raw;
    draft.formattedText = formatted;
    draft.sourceRaw = sourceWord(box->source);
    if (box->appContext) draft.appBundleId = box->appContext->bundleID;
    draft.languageHint = box->languageHint;
    if (box->eosAtMs) draft.durationSeconds = (*box->eosAtMs - box->startedAtMs) / 1000;
    draft.ownerUserId = box->ownerUserId;
    if (box->tenantScope) {
        draft.orgId = box->tenantScope->orgId;
        draft.workspaceId = box->tenantScope->workspaceId;
    }
    draft.modeRaw = QStringLiteral("dictate");
    draft.statusRaw = statusRaw;
    draft.takeID = box->takeID;
    draft.isAuthoritativeReplay = box->isReplay && statusRaw == QLatin1String("retried");
    return onCapture(draft);
}

QCoro::Task<void> DictationCoordinator::finishFinalAfterPersistence(Weak weak,
                                                                    std::shared_ptr<CapturePersistenceReceipt> receipt,
                                                                    Box box) {
    std::shared_ptr<TakeLedger> ledger;
    if (const auto self = weak.lock()) ledger = self->m_deps.ledger;
    else co_return;
    const bool persisted = co_await awaitPersistence(receipt, ledger, TakeLedger::Outcome::final, box);
    if (!weak.lock()) co_return;
    if (persisted) {
        co_await settleRetainedAudio(box, false, QStringLiteral("capture_persisted"));
    } else {
        AppEventBus::shared().publish(AppEvent::Category::persistence, AppEvent::Severity::warning,
                                      QStringLiteral("take.recoveryOutcome"),
                                      QStringLiteral("take=%1 trace=%2 outcome=persistence_failed")
                                          .arg(uuidLowerString(box->takeID), box->latencyTrace.traceID.toLower()));
        co_await settleRetainedAudio(box, true, QStringLiteral("persistence_failed"));
    }
}

QCoro::Task<bool> DictationCoordinator::awaitPersistence(std::shared_ptr<CapturePersistenceReceipt> receipt,
                                                         std::shared_ptr<TakeLedger> ledger,
                                                         TakeLedger::Outcome outcome, Box box) {
    // A failed take's trace upload waits for this fact.
    bool persisted = false;
    if (receipt) {
        const CapturePersistenceResult result = co_await receipt->value();
        persisted = result.isDurable();
        box->markLate(persisted ? QStringLiteral("history_persist_completed") : QStringLiteral("history_persist_failed"));
    } else {
        box->markLate(QStringLiteral("history_persist_not_applicable"));
    }
    if (ledger && box->kind == TakeKind::dictation) ledger->close(outcome, box->takeID);
    co_return persisted;
}

QCoro::Task<void> DictationCoordinator::settleRetainedAudio(Box box, bool retain, QString label) {
    const std::shared_ptr<TakeAudioStore> store = box->retentionStore;
    QString outcome = QStringLiteral("retained_audio_not_applicable");
    if (store) {
        try {
            if (retain) {
                const auto kept = co_await store->retain(box->takeID, label, box->ownerUserId, box->sessionID, std::nullopt);
                outcome = kept ? QStringLiteral("retained_audio_available")
                          : box->capturedAudioFrames > 0 || box->retentionWriteFailed
                              ? QStringLiteral("retained_audio_failed")
                              : QStringLiteral("retained_audio_empty");
            } else {
                const auto deletion = co_await store->discard(box->takeID, label);
                outcome = !TakeAudioStore::cleanupComplete(deletion) ? QStringLiteral("retained_audio_cleanup_incomplete")
                          : label == QLatin1String("capture_persisted")
                              ? QStringLiteral("retained_audio_discarded_after_success")
                              : QStringLiteral("retained_audio_discarded_silence");
            }
        } catch (const std::exception& error) {
            qCWarning(resolutionLog) << "settling retained audio failed:" << error.what();
            outcome = QStringLiteral("retained_audio_failed");
        }
    }
    box->markLate(outcome);
}

// MARK: Failures

void DictationCoordinator::resolveError(const ServiceErrorCode& code, const Box& box, std::int64_t gen) {
    const double endMs = box->eosAtMs.value_or(nowMs());
    const TakeFailure failure = failureFor(code, (endMs - box->startedAtMs) / 1000);
    failTake(failure, box, gen, code.wireValue());
}

bool DictationCoordinator::mapOpenFailure(const std::exception_ptr& error, std::int64_t gen) {
    if (!isCurrent(m_take, gen)) return false;
    const Box box = m_take;
    TakeFailure failure = TakeFailure::network(box->sawSegment);
    try {
        std::rethrow_exception(error);
    } catch (const ClientError& e) {
        if (e.kind() == ClientError::Kind::unauthorizedUpgrade) failure = TakeFailure::unauthorized();
        else if (e.kind() == ClientError::Kind::serverError)
            failure = failureFor(ServiceErrorCode::fromWire(e.code()), (nowMs() - box->startedAtMs) / 1000);
    } catch (...) {
    }
    m_deps.reportServiceAvailability(false, QStringLiteral("open_failure"), failure.label());
    failTake(failure, box, gen, failure.label());
    return true;
}

void DictationCoordinator::resolveTransportFailure(const TakeFailure& failure, const Box& box, std::int64_t gen,
                                                   const QString& availabilityTrigger) {
    if (!isCurrent(box, gen)) return;
    m_deps.reportServiceAvailability(false, availabilityTrigger, std::nullopt);
    box->latencyTrace.stringMetadata[QStringLiteral("transport_failure_trigger")] = availabilityTrigger;
    failTake(failure, box, gen, failure.label());
}

void DictationCoordinator::resolveTenantContextTransition(const Box& box, std::int64_t gen) {
    if (!isCurrent(box, gen)) return;
    AppEventBus::shared().publish(AppEvent::Category::auth, AppEvent::Severity::warning,
                                  QStringLiteral("auth.takeTenantScopeMismatch"));
    qCWarning(resolutionLog) << "refusing to mix a take's frozen tenant with a newly minted tenant";
    failTake(TakeFailure::server(QStringLiteral("TENANT_CONTEXT_CHANGED")), box, gen,
             QStringLiteral("TENANT_CONTEXT_CHANGED"));
}

void DictationCoordinator::failTake(const TakeFailure& failure, const Box& box, std::int64_t gen,
                                    const QString& ledgerReason) {
    box->resolved = true;
    const bool lost = isLostByInfrastructure(failure, box);
    const std::shared_ptr<CapturePersistenceReceipt> receipt = emitFailureCaptureDraft(box, lost);
    if (box->kind == TakeKind::dictation && m_deps.ledger)
        m_deps.ledger->append(TakeLedger::Event::failed(ledgerReason), box->takeID);
    box->latencyTrace.stringMetadata[QStringLiteral("failure_label")] = failure.label();
    uploadFailedLatencyTrace(box, failure.label(), m_deps.isLikelyOffline());
    const bool retain = lost && m_deps.retainFailedTakeAudio();
    const Weak weak = weak_from_this();
    spawn([weak, receipt, failure, box, gen, retain](CancellationToken) {
        return finishFailureAfterPersistence(weak, receipt, failure, box, gen, retain);
    });
}

bool DictationCoordinator::isLostByInfrastructure(const TakeFailure& failure, const Box& box) const {
    return failure.kind() == TakeFailure::Kind::network && box->retentionStore && !box->retentionWriteFailed;
}

std::shared_ptr<CapturePersistenceReceipt> DictationCoordinator::emitFailureCaptureDraft(const Box& box,
                                                                                         bool lostByInfrastructure) {
    if (box->kind != TakeKind::dictation) return nullptr;
    QStringList texts;
    for (const auto& [index, text] : box->segments) texts.push_back(text);
    const QString raw = texts.join(u' ').trimmed();
    // Nothing heard and nothing kept to retry from: nothing to record.
    if (raw.isEmpty() && !lostByInfrastructure) return nullptr;
    CaptureDraft draft;
    draft.rawText = raw;
    draft.sourceRaw = sourceWord(box->source);
    if (box->appContext) draft.appBundleId = box->appContext->bundleID;
    draft.languageHint = box->languageHint;
    if (box->eosAtMs) draft.durationSeconds = (*box->eosAtMs - box->startedAtMs) / 1000;
    draft.ownerUserId = box->ownerUserId;
    if (box->tenantScope) {
        draft.orgId = box->tenantScope->orgId;
        draft.workspaceId = box->tenantScope->workspaceId;
    }
    draft.modeRaw = QStringLiteral("dictate");
    draft.statusRaw = lostByInfrastructure ? QStringLiteral("audioPending") : QStringLiteral("rawOnly");
    draft.takeID = box->takeID;
    return onCapture(draft);
}

QCoro::Task<void> DictationCoordinator::finishFailureAfterPersistence(
    Weak weak, std::shared_ptr<CapturePersistenceReceipt> receipt, TakeFailure failure, Box box, std::int64_t gen,
    bool retainAudio) {
    std::shared_ptr<TakeLedger> ledger;
    if (const auto self = weak.lock()) ledger = self->m_deps.ledger;
    else co_return;
    co_await awaitPersistence(receipt, ledger, TakeLedger::Outcome::failed, box);
    co_await settleRetainedAudio(box, retainAudio, retainAudio ? failure.label() : QStringLiteral("take_failed"));
    const auto self = weak.lock();
    if (!self) co_return;
    self->deliver(DictationEvent::Failure{failure}, gen);
    self->startTeardown(box);
}

// MARK: Cancel and teardown

void DictationCoordinator::cancel(CancelReason reason) {
    if (!isBusy()) return;
    const Box box = m_take;
    box->resolved = true;
    box->latencyTrace.stringMetadata[QStringLiteral("cancel_reason")] = rawValue(reason);
    AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::info, QStringLiteral("take.cancelled"),
                                  QStringLiteral("gen=%1 reason=%2").arg(box->generation).arg(rawValue(reason)));
    if (box->kind == TakeKind::dictation && m_deps.ledger) {
        m_deps.ledger->append(TakeLedger::Event::cancelled(), box->takeID);
        m_deps.ledger->close(TakeLedger::Outcome::cancelled, box->takeID);
    }
    if (const auto client = box->client) {
        spawn([client, reason](CancellationToken) { return client->cancel(reason); });
    }
    spawn([box](CancellationToken) { return settleRetainedAudio(box, false, QStringLiteral("user_cancelled")); });
    startTeardown(box);
}

void DictationCoordinator::startTeardown(const Box& box) {
    spawn([box](CancellationToken) { return teardown(box); });
}

QCoro::Task<void> DictationCoordinator::teardown(Box box) {
    if (std::exchange(box->tornDown, true)) co_return;
    if (!box->latencyTrace.incognito)
        AppEventBus::shared().publish(
            AppEvent::Category::take, AppEvent::Severity::info, QStringLiteral("take.startupProgress"),
            QStringLiteral("schema_version=1 phase=teardown take=%1 trace=%2 frames=%3 stop_requested=%4")
                .arg(uuidLowerString(box->takeID), box->latencyTrace.traceID.toLower())
                .arg(box->capturedAudioFrames)
                .arg(box->stopRequested ? "true" : "false"));
    for (TaskHandle* task : {&box->driver, &box->audioStartTask, &box->eventTask, &box->linkStatusTask,
                             &box->stoppedOpeningFallbackTask, &box->screenContextStartTask,
                             &box->screenContextCaptureTask})
        task->cancel();
    box->preBuffer.discard();
    if (const auto source = box->audioSource) co_await source->stop();
    if (const auto client = box->client) co_await client->close();
}

} // namespace vesk
