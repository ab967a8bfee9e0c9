// A take while it streams: the service's messages and the link's health,
// addressed-audio repair, the stop, its drain and the end of speech.

#include "VeskKit/Dictation/DictationCoordinator.h"
#include "VeskKit/Selection/SelectionSnapshotter.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Settings/SettingsStore.h"

#include <limits>

namespace vesk {

VESK_LOGGING_CATEGORY(streamLog, "DictationCoordinator")

namespace {

std::int64_t clampToInt64(std::uint64_t value) {
    return value > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                           : std::int64_t(value);
}

constexpr std::int64_t midSessionMaxNodes = 2000;

} // namespace

// MARK: Consumers

void DictationCoordinator::startEventConsumer(const Box& box, std::int64_t gen,
                                              const std::shared_ptr<VeskServiceClient>& client) {
    if (!isCurrentClient(box, gen, client)) return;
    const Weak weak = weak_from_this();
    box->eventTask = spawn([weak, box, gen, client](CancellationToken token) {
        return consumeEvents(weak, box, gen, client, token);
    });
    box->linkStatusTask = spawn([weak, box, gen, client](CancellationToken token) {
        return consumeLinkStatuses(weak, box, gen, client, token);
    });
}

QCoro::Task<void> DictationCoordinator::consumeEvents(Weak weak, Box box, std::int64_t gen,
                                                      std::shared_ptr<VeskServiceClient> client,
                                                      CancellationToken token) {
    while (auto message = co_await client->events().next()) {
        if (token.isCancelled()) break;
        auto self = weak.lock();
        if (!self) continue;
        if (!self->isCurrentClient(box, gen, client)) {
            // A final that arrives for a resolved or replaced take is only noted.
            if (std::holds_alternative<server::Final>(*message))
                self->publish(box, AppEvent::Severity::info, QStringLiteral("take.resultObservation"),
                              QStringLiteral("schema_version=1 step=final_acceptance outcome=stale_client take=%1 "
                                             "logical_take=%2 trace=%3")
                                  .arg(uuidString(box->takeID), box->latencyTrace.logicalTakeID,
                                       box->latencyTrace.traceID),
                              true);
            break;
        }
        auto routing = self->route(std::move(*message), client, box, gen);
        self.reset();
        co_await std::move(routing);
    }
    if (const auto self = weak.lock()) self->handleStreamEnd(box, gen, client);
}

QCoro::Task<void> DictationCoordinator::consumeLinkStatuses(Weak weak, Box box, std::int64_t gen,
                                                            std::shared_ptr<VeskServiceClient> client,
                                                            CancellationToken token) {
    while (auto status = co_await client->linkStatuses().next()) {
        if (token.isCancelled()) break;
        const auto self = weak.lock();
        if (!self || !self->isCurrentClient(box, gen, client)) break;
        // Live reconnect belongs to the recovery; here a lost link is noted
        // and reported, and the stream end decides the take.
        if (status->kind() == DictationLinkStatus::Kind::lost) box->linkLostDuringTake = true;
        self->deliver(DictationEvent::LinkStatus{*status}, gen);
    }
}

void DictationCoordinator::handleStreamEnd(const Box& box, std::int64_t gen,
                                           const std::shared_ptr<VeskServiceClient>& client) {
    if (!isCurrentClient(box, gen, client)) return;
    if (const auto reason = client->activeLinkLossReason(); reason && !box->linkLostDuringTake) {
        box->linkLostDuringTake = true;
        deliver(DictationEvent::LinkStatus{DictationLinkStatus::lost(*reason)}, gen);
    }
    QString trigger = QStringLiteral("transport_stream_ended");
    if (box->linkLostDuringTake) {
        if (!(box->stopRequested && box->stopAudioDrained)) return;
        trigger = QStringLiteral("link_lost_after_audio_drain");
    } else if (box->offlineCapture && !box->stopRequested) {
        box->latencyTrace.incrementCount(QStringLiteral("stream_end_ignored_offline_capture"));
        return;
    }
    resolveTransportFailure(TakeFailure::network(box->sawSegment), box, gen, trigger);
}

// MARK: Routing

QCoro::Task<void> DictationCoordinator::route(ServerMessage message, std::shared_ptr<VeskServiceClient> client, Box box,
                                              std::int64_t gen) {
    if (!isCurrentClient(box, gen, client)) co_return;
    m_deps.reportServiceAvailability(true, std::nullopt, std::nullopt);
    DictationLatencyTrace& trace = box->latencyTrace;

    if (const auto* ack = std::get_if<server::Ack>(&message)) {
        routeAck(box, *ack);
    } else if (const auto* audioAck = std::get_if<server::AudioAck>(&message)) {
        routeAudioAck(box, gen, *audioAck, client);
    } else if (const auto* incomplete = std::get_if<server::AudioIncomplete>(&message)) {
        if (incomplete->socketGeneration != box->socketGeneration) {
            trace.incrementCount(QStringLiteral("audio_stale_generation_messages"));
        } else {
            repairAddressedAudio(incomplete->acknowledgement, true, client, box, gen);
        }
    } else if (const auto* complete = std::get_if<server::AudioComplete>(&message)) {
        if (complete->socketGeneration != box->socketGeneration) {
            trace.incrementCount(QStringLiteral("audio_stale_generation_messages"));
            co_return;
        }
        const bool matches =
            client->matchesExpectedAudioComplete(complete->socketGeneration, complete->frameCount, complete->pcmSHA256);
        if (!m_take || m_take != box || box->resolved || box->client != client) co_return;
        const QString tail = QStringLiteral(" take=%1 logical_take=%2 trace=%3 socket_generation=%4 ")
                                 .arg(uuidString(box->takeID), trace.logicalTakeID, trace.traceID)
                                 .arg(box->socketGeneration);
        if (matches) {
            box->audioRepairInFlight = false;
            trace.stringMetadata[QStringLiteral("audio_integrity")] = QStringLiteral("verified");
            publish(box, AppEvent::Severity::info, QStringLiteral("take.networkStep"),
                    QStringLiteral("schema_version=1 step=audio_complete outcome=verified stage=manifest reason=none") +
                        tail,
                    true);
            box->addressedManifestVerified = true;
            mark(box, QStringLiteral("audio_manifest_verified"));
            deliverDeliveryProgress(box, gen, clampToInt64(complete->frameCount));
            trace.setCount(QStringLiteral("audio_manifest_verified_frames"), clampToInt64(complete->frameCount));
        } else {
            trace.stringMetadata[QStringLiteral("audio_integrity")] = QStringLiteral("manifest_mismatch");
            publish(box, AppEvent::Severity::info, QStringLiteral("take.networkStep"),
                    QStringLiteral("schema_version=1 step=audio_complete outcome=failed stage=manifest "
                                   "reason=manifest_mismatch") +
                        tail,
                    true);
            trace.incrementCount(QStringLiteral("audio_manifest_mismatch"));
            resolveError(ServiceErrorCode(ServiceErrorCode::Kind::protocolError), box, gen);
        }
    } else if (const auto* interim = std::get_if<server::Interim>(&message)) {
        routeSegment(box, gen, *interim);
    } else if (const auto* request = std::get_if<server::ScreenContextRequest>(&message)) {
        answerScreenContextRequest(box, gen, *request, client);
    } else if (const auto* final = std::get_if<server::Final>(&message)) {
        // With addressed audio the final counts only once the service has
        // confirmed the exact audio the client sent.
        if (!client->addressedAudioNegotiated() || box->addressedManifestVerified) {
            resolveFinal(final->payload, box, gen);
        } else {
            trace.stringMetadata[QStringLiteral("audio_integrity")] = QStringLiteral("final_before_manifest");
            trace.incrementCount(QStringLiteral("final_rejected_before_audio_manifest"));
            publish(box, AppEvent::Severity::info, QStringLiteral("take.resultObservation"),
                    QStringLiteral("schema_version=1 step=final_acceptance outcome=manifest_rejected take=%1 "
                                   "logical_take=%2 trace=%3")
                        .arg(uuidString(box->takeID), trace.logicalTakeID, trace.traceID),
                    true);
            mark(box, QStringLiteral("final_rejected_before_audio_manifest_at"));
            AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::warning,
                                          QStringLiteral("take.finalRejectedBeforeAudioManifest"),
                                          QStringLiteral("gen=%1 socketGeneration=%2").arg(gen).arg(box->socketGeneration));
            resolveError(ServiceErrorCode(ServiceErrorCode::Kind::protocolError), box, gen);
        }
    } else if (const auto* eosAck = std::get_if<server::EosAck>(&message)) {
        const auto expected = boundedMilliseconds(eosAck->expectedFormatMs);
        trace.setCount(QStringLiteral("server_expected_format_ms"), expected.value_or(0));
        if (eosAck->expectedFormatMs && *eosAck->expectedFormatMs > 0)
            deliver(DictationEvent::FormattingBudget{eosAck->rawWords, *eosAck->expectedFormatMs}, gen);
    } else if (const auto* progress = std::get_if<server::FormattingProgress>(&message)) {
        if (progress->expectedFormatMs && *progress->expectedFormatMs > 0)
            deliver(DictationEvent::FormattingProgress{progress->elapsedMs, *progress->expectedFormatMs}, gen);
    } else if (const auto* error = std::get_if<server::Error>(&message)) {
        resolveError(error->code, box, gen);
    } else if (const auto* query = std::get_if<server::AppQuery>(&message)) {
        onAppQuery(query->query);
    } else if (std::holds_alternative<server::SpeechStart>(message)) {
        deliver(DictationEvent::SpeechStart{}, gen);
    }
}

void DictationCoordinator::routeAck(const Box& box, const server::Ack& ack) {
    box->sessionID = ack.sessionID;
    box->privacyAck = ack.privacy;
    if (!ack.privacy) return;
    // The service's privacy settings apply to this user's defaults; the
    // caller has checked that the ack came from the take's own client.
    platform::UserDefaults& defaults = m_deps.settings->defaults();
    const QString retentionKey = QStringLiteral("veskDataRetentionEnabled");
    if (defaults.boolValue(retentionKey).value_or(true) != ack.privacy->dataRetentionEnabled)
        m_deps.settings->setDataRetentionEnabled(ack.privacy->dataRetentionEnabled);
    defaults.setBool(QStringLiteral("veskPrivacyMode"), ack.privacy->privacyMode);
}

void DictationCoordinator::routeSegment(const Box& box, std::int64_t gen, const server::Interim& interim) {
    if (!interim.isFinal) return;
    if (!box->firstSegmentAtMs) {
        box->firstSegmentAtMs = nowMs();
        mark(box, QStringLiteral("first_interim_received"));
    }
    box->sawSegment = true;
    const auto previous = box->segments.find(interim.segmentIdx);
    const bool repeated = previous != box->segments.end() && previous->second == interim.text;
    box->segments[interim.segmentIdx] = interim.text;
    if (repeated) {
        box->latencyTrace.incrementCount(QStringLiteral("live_reconnect_duplicate_segments_suppressed"));
        return;
    }
    if (box->kind == TakeKind::dictation && m_deps.ledger)
        m_deps.ledger->append(TakeLedger::Event::segment(interim.segmentIdx, interim.text), box->takeID);
    deliver(DictationEvent::Segment{interim.segmentIdx, interim.text}, gen);
}

void DictationCoordinator::routeAudioAck(const Box& box, std::int64_t gen, const server::AudioAck& ack,
                                         const std::shared_ptr<VeskServiceClient>& client) {
    DictationLatencyTrace& trace = box->latencyTrace;
    if (ack.socketGeneration != box->socketGeneration) {
        trace.incrementCount(QStringLiteral("audio_stale_generation_messages"));
        return;
    }
    const AudioAcknowledgement& a = ack.acknowledgement;
    const std::int64_t accepted = clampToInt64(a.acceptedFrameCount);
    trace.setCount(QStringLiteral("audio_frames_server_acknowledged"), accepted);
    trace.setCount(QStringLiteral("audio_duplicate_frames_ignored"), clampToInt64(a.duplicateFrameCount));
    trace.setCount(QStringLiteral("audio_missing_range_count"), a.missingRanges.size());
    const auto peak = trace.counts.find(QStringLiteral("audio_missing_range_peak"));
    trace.setCount(QStringLiteral("audio_missing_range_peak"),
                   std::max<std::int64_t>(peak == trace.counts.end() ? 0 : peak->second, a.missingRanges.size()));
    deliverDeliveryProgress(box, gen, accepted);
    if (a.missingRanges.isEmpty()) {
        if (box->audioRepairInFlight) mark(box, QStringLiteral("audio_repair_acknowledged"));
        box->audioRepairInFlight = false;
    } else if (!box->audioRepairInFlight) {
        repairAddressedAudio(a, false, client, box, gen);
    }
}

void DictationCoordinator::answerScreenContextRequest(const Box& box, std::int64_t gen,
                                                      const server::ScreenContextRequest& request,
                                                      const std::shared_ptr<VeskServiceClient>& client) {
    // Declined without a reply while accessibility work is suspended.
    if (m_accessibilityWorkSuspended) return;
    const std::int64_t maxNodes = std::clamp<std::int64_t>(request.maxNodes, 0, midSessionMaxNodes);
    box->latencyTrace.setCount(QStringLiteral("mid_session_screen_context_max_nodes"), maxNodes);
    const QString requestID = request.requestID;
    const Weak weak = weak_from_this();
    const QString bundleID =
        box->appContext && box->appContext->bundleID ? box->appContext->bundleID->trimmed() : QString();
    const bool enabled =
        m_deps.settings->defaults().boolValue(QStringLiteral("veskScreenContextEnabled")).value_or(true);
    if (!enabled || bundleID.isEmpty()) {
        spawn([client, requestID, weak, box, gen](CancellationToken) -> QCoro::Task<void> {
            const auto self = weak.lock();
            if (!self || !self->isCurrentClient(box, gen, client)) return []() -> QCoro::Task<void> { co_return; }();
            return client->sendScreenContext(requestID, {});
        });
        return;
    }
    box->screenContextCaptureTask.cancel();
    MidSessionScreenCapture capture = m_midSessionScreenCapture;
    box->screenContextCaptureTask = spawn([capture, client, requestID, bundleID, maxNodes, weak, box,
                                           gen](CancellationToken) -> QCoro::Task<void> {
        return [](MidSessionScreenCapture capture, std::shared_ptr<VeskServiceClient> client, QString requestID,
                  QString bundleID, std::int64_t maxNodes, Weak weak, Box box, std::int64_t gen) -> QCoro::Task<void> {
            {
                const auto self = weak.lock();
                if (!self || !self->isCurrentClient(box, gen, client)) co_return;
            }
            QList<ScreenNodeWire> nodes;
            try {
                nodes = co_await capture(maxNodes, bundleID);
            } catch (const std::exception& error) {
                qCWarning(streamLog) << "mid-session screen context failed:" << error.what();
            }
            {
                const auto self = weak.lock();
                if (!self || !self->isCurrentClient(box, gen, client)) co_return;
            }
            co_await client->sendScreenContext(requestID, nodes);
        }(capture, client, requestID, bundleID, maxNodes, weak, box, gen);
    });
}

void DictationCoordinator::deliverDeliveryProgress(const Box& box, std::int64_t gen, std::int64_t acknowledgedFrames) {
    if (!box->stopRequested || box->resolved) return;
    if (box->lastDeliveryProgressFrames && acknowledgedFrames <= *box->lastDeliveryProgressFrames) return;
    box->lastDeliveryProgressFrames = acknowledgedFrames;
    box->latencyTrace.incrementCount(QStringLiteral("post_stop_delivery_progress_events"));
    deliver(DictationEvent::DeliveryProgress{
                std::max<std::int64_t>(0, acknowledgedFrames),
                box->capturedAudioFrames > 0 ? std::optional(box->capturedAudioFrames) : std::nullopt},
            gen);
}

// MARK: Repair

void DictationCoordinator::repairAddressedAudio(const AudioAcknowledgement& acknowledgement, bool repeatEndOfSpeech,
                                                const std::shared_ptr<VeskServiceClient>& sourceClient,
                                                const Box& box, std::int64_t gen) {
    DictationLatencyTrace& trace = box->latencyTrace;
    QString skip;
    if (acknowledgement.missingRanges.isEmpty()) skip = QStringLiteral("no_missing_ranges");
    else if (!box->retentionStore) skip = QStringLiteral("no_local_audio");
    else if (!box->client || box->client != sourceClient) skip = QStringLiteral("superseded");
    if (!skip.isEmpty()) {
        trace.stringMetadata[QStringLiteral("audio_repair_outcome")] = skip;
        trace.incrementCount(QStringLiteral("audio_repair_skipped"));
        publish(box, AppEvent::Severity::info, QStringLiteral("take.networkStep"),
                QStringLiteral("schema_version=1 step=repair outcome=skipped stage=eligibility reason=%1 %2 ")
                    .arg(skip, takeTail(box)),
                true);
        return;
    }
    if (box->audioRepairInFlight && !repeatEndOfSpeech) {
        trace.stringMetadata[QStringLiteral("audio_repair_outcome")] = QStringLiteral("already_in_flight");
        return;
    }
    trace.stringMetadata[QStringLiteral("audio_repair_outcome")] = QStringLiteral("requested");
    mark(box, QStringLiteral("audio_repair_started"));
    publish(box, AppEvent::Severity::info, QStringLiteral("take.networkStep"),
            QStringLiteral("schema_version=1 step=repair outcome=started stage=replay_read reason=none %1 ")
                .arg(takeTail(box)),
            true);
    box->audioRepairInFlight = true;
    // Saturating: a reversed or overflowing range asks for everything.
    constexpr std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t requested = 0;
    std::vector<AudioSequenceRange> ranges;
    for (const AudioSequenceRange& range : acknowledgement.missingRanges) {
        ranges.push_back(range);
        if (requested == all) continue;
        if (range.last < range.first || range.last - range.first == all) {
            requested = all;
            continue;
        }
        const std::uint64_t length = range.last - range.first + 1;
        requested = length > all - requested ? all : requested + length;
    }
    trace.incrementCount(QStringLiteral("audio_repair_rounds"));
    trace.setCount(QStringLiteral("audio_repair_requested_frames"), clampToInt64(requested));
    const Weak weak = weak_from_this();
    const std::shared_ptr<TakeAudioStore> store = box->retentionStore;
    spawn([weak, box, gen, sourceClient, store, ranges, repeatEndOfSpeech](CancellationToken) {
        return runRepair(weak, box, gen, sourceClient, store, ranges, repeatEndOfSpeech);
    });
}

QCoro::Task<void> DictationCoordinator::runRepair(Weak weak, Box box, std::int64_t gen,
                                                  std::shared_ptr<VeskServiceClient> client,
                                                  std::shared_ptr<TakeAudioStore> store,
                                                  std::vector<AudioSequenceRange> ranges, bool repeatEndOfSpeech) {
    {
        const auto self = weak.lock();
        if (!self || !self->isCurrentClient(box, gen, client)) co_return;
    }
    const auto stillCurrent = [&] {
        const auto self = weak.lock();
        return self && self->m_take == box && !box->resolved && box->client == client;
    };
    QString stage = QStringLiteral("replay_read");
    std::int64_t resent = 0;
    bool failed = false;
    try {
        const std::vector<TakeAudioStore::SequencedFrame> frames =
            co_await store->addressedFrames(box->takeID, box->ownerUserId, ranges);
        if (!stillCurrent()) co_return;
        QList<AddressedAudioFrame> addressed;
        for (const auto& frame : frames) addressed.push_back(AddressedAudioFrame{frame.sequence, frame.data});
        resent = addressed.size();
        stage = QStringLiteral("replay_send");
        co_await client->resendMissingAddressedAudio(addressed, repeatEndOfSpeech);
    } catch (const CancellationError&) {
        co_return;
    } catch (const std::exception& error) {
        qCWarning(streamLog) << "addressed audio repair failed at" << stage << error.what();
        failed = true;
    }
    if (!stillCurrent()) co_return;
    const auto self = weak.lock();
    DictationLatencyTrace& trace = box->latencyTrace;
    if (!failed) {
        trace.incrementCount(QStringLiteral("audio_repair_resent_frames"), resent);
        trace.stringMetadata[QStringLiteral("audio_repair_outcome")] = QStringLiteral("repair_queued");
        self->mark(box, QStringLiteral("audio_repair_queued"));
        self->publish(box, AppEvent::Severity::info, QStringLiteral("take.networkStep"),
                      QStringLiteral("schema_version=1 step=repair outcome=repair_queued stage=replay_send reason=none %1 ")
                          .arg(self->takeTail(box)),
                      true);
        co_return;
    }
    const QString reason =
        stage == QLatin1String("replay_read") ? QStringLiteral("local_audio_read_failed") : QStringLiteral("send_failed");
    trace.incrementCount(QStringLiteral("audio_repair_failures"));
    trace.stringMetadata[QStringLiteral("audio_repair_outcome")] = QStringLiteral("failed");
    self->mark(box, QStringLiteral("audio_repair_failed"));
    self->publish(box, AppEvent::Severity::info, QStringLiteral("take.networkStep"),
                  QStringLiteral("schema_version=1 step=repair outcome=failed stage=%1 reason=%2 %3 ")
                      .arg(stage, reason, self->takeTail(box)),
                  true);
    box->audioRepairInFlight = false;
    box->fullAudioRecoveryPending = true;
    trace.stringMetadata[QStringLiteral("audio_repair_failure")] = reason;
    if (repeatEndOfSpeech || box->stopRequested) {
        self->resolveTransportFailure(TakeFailure::network(box->sawSegment), box, gen,
                                      QStringLiteral("addressed_audio_repair_failed"));
        co_return;
    }
    self->mark(box, QStringLiteral("full_audio_recovery_armed_repair_failure"));
    AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::warning,
                                  QStringLiteral("take.addressedAudioRepairDeferred"), QStringLiteral("gen=%1").arg(gen));
}

// MARK: Stop

void DictationCoordinator::requestStop(const EndOfSpeechInfo& info) {
    if (!m_take || m_take->resolved) return;
    const Box box = m_take;
    DictationLatencyTrace& trace = box->latencyTrace;
    const QString source = rawValue(info.source);
    if (box->stopRequested) {
        trace.incrementCount(QStringLiteral("stop_requests_ignored"));
        publish(box, AppEvent::Severity::info, QStringLiteral("take.networkStep"),
                QStringLiteral("schema_version=1 step=control outcome=ignored stage=routing reason=stop_requested %1 "
                               "source=%2")
                    .arg(takeTail(box), source),
                true);
        return;
    }
    trace.stringMetadata[QStringLiteral("stop_source")] = source;
    trace.stringMetadata[QStringLiteral("stop_route")] = QStringLiteral("awaiting_capture");
    trace.incrementCount(QStringLiteral("control_stop_") + source);
    publish(box, AppEvent::Severity::info, QStringLiteral("take.networkStep"),
            QStringLiteral("schema_version=1 step=control outcome=accepted stage=routing reason=stop_requested %1 "
                           "source=%2")
                .arg(takeTail(box), source),
            true);
    box->stopRequested = true;
    if (box->kind == TakeKind::dictation && m_deps.ledger)
        m_deps.ledger->append(TakeLedger::Event::stopRequested(), box->takeID);
    const std::int64_t gen = box->generation;
    box->eosAtMs = nowMs();
    mark(box, QStringLiteral("stop_requested"));

    platform::UserDefaults& defaults = m_deps.settings->defaults();
    TakeBox::StopContext stop;
    stop.languageHint = nonEmpty(defaults.string(QStringLiteral("veskLanguageHint")));
    stop.screenContextEnabled = defaults.boolValue(QStringLiteral("veskScreenContextEnabled")).value_or(true);
    const bool incognito = defaults.boolValue(QStringLiteral("veskIncognitoMode")).value_or(false);
    stop.evidenceCaptureEnabled =
        !incognito && defaults.boolValue(QStringLiteral("veskDataRetentionEnabled")).value_or(true);
    box->stopContext = stop;
    // The field the words go to, as it stands at the stop: read without
    // waiting when end of speech is sent.
    if (m_deps.accessibility && m_deps.workspace && !m_accessibilityWorkSuspended)
        box->eosEditableSnapshotTask = SelectionSnapshotter::beginEOSFocusedEditableSnapshotCapture(
            *m_deps.accessibility, *m_deps.workspace, trace.traceID, m_deps.workspace->ownBundleIdentifier(),
            box->appContext ? box->appContext->bundleID : std::nullopt);
    startStopDrainIfPossible(gen);
}

void DictationCoordinator::startStopDrainIfPossible(std::int64_t gen) {
    if (!m_take || m_take->generation != gen) return;
    const Box box = m_take;
    // Before the capture is attached its start calls again.
    if (!box->stopRequested || box->stopDrainStarted || !box->captureAttached) return;
    box->stopDrainStarted = true;
    mark(box, QStringLiteral("audio_stop_started"));
    const Weak weak = weak_from_this();
    const std::shared_ptr<AudioSource> source = box->audioSource;
    box->stopDrainTask = spawn([weak, box, gen, source](CancellationToken) { return stopDrain(weak, box, gen, source); });
}

QCoro::Task<void> DictationCoordinator::stopDrain(Weak weak, Box box, std::int64_t gen,
                                                  std::shared_ptr<AudioSource> source) {
    Clock* clock = nullptr;
    {
        const auto self = weak.lock();
        if (!self) co_return;
        clock = &self->clock();
    }
    // The microphone runs on for a short tail, so the last word is whole.
    try {
        co_await clock->sleep(std::chrono::milliseconds(std::int64_t(stopTrailingTailMs)));
    } catch (const CancellationError&) {
    }
    if (source) co_await source->stop();
    // The stopped live source has the meter close the take's statistics.
    if (!box->isReplay) {
        AudioLevelMeter* meter = nullptr;
        if (const auto self = weak.lock()) meter = self->m_deps.levelMeter;
        if (meter)
            if (const auto levels = meter->consumeCompletedTakeSnapshot())
                recordLevelStatistics(*levels, box->latencyTrace);
    }
    co_await box->captureTask.finished();
    auto self = weak.lock();
    if (!self) co_return;
    DictationLatencyTrace& trace = box->latencyTrace;
    trace.setCount(QStringLiteral("audio_frames_captured"), box->capturedAudioFrames);
    trace.setCount(QStringLiteral("audio_bytes_captured"), box->capturedAudioBytes);
    if (self->m_take == box && box->generation == gen) {
        const QByteArray silence(frameBytes, '\0');
        int padded = 0;
        for (int i = 0; i < silencePaddingFrames; ++i) {
            if (box->preBuffer.isFlushed()) {
                self->routeCapturedAudio(box, gen, silence);
            } else if (box->preBuffer.frameCount() < box->preBuffer.maxFrames()) {
                box->preBuffer.enqueue(silence);
            } else {
                // A full buffer keeps its speech rather than the padding.
                break;
            }
            if (box->retentionStore) box->retentionStore->enqueueFrame(silence, box->takeID);
            ++padded;
        }
        trace.incrementCount(QStringLiteral("audio_silence_padding_frames"), padded);
    }
    self->mark(box, QStringLiteral("audio_stop_drained"));
    self->markStopAudioDrained(gen);
}

void DictationCoordinator::markStopAudioDrained(std::int64_t gen) {
    if (!m_take || m_take->generation != gen) return;
    const Box box = m_take;
    box->stopAudioDrained = true;
    auto& route = box->latencyTrace.stringMetadata[QStringLiteral("stop_route")];
    if (box->fullAudioRecoveryPending) {
        route = QStringLiteral("whole_file_recovery");
        resolveTransportFailure(TakeFailure::network(box->sawSegment), box, gen,
                                QStringLiteral("mid_take_full_audio_recovery"));
    } else if (box->drainStale && !box->clientReadyForEOS) {
        route = QStringLiteral("incomplete_audio");
        resolveTransportFailure(TakeFailure::network(box->sawSegment), box, gen,
                                QStringLiteral("incomplete_audio_no_recovery_source"));
    } else if (box->linkLostDuringTake && !box->clientReadyForEOS) {
        route = QStringLiteral("link_lost_no_recovery");
        resolveTransportFailure(TakeFailure::network(box->sawSegment), box, gen,
                                QStringLiteral("mid_take_no_full_audio_recovery"));
    } else if (box->clientReadyForEOS) {
        sendStopIfReady(gen);
    } else if (box->offlineCapture) {
        route = QStringLiteral("offline_recording");
        resolveTransportFailure(TakeFailure::network(box->sawSegment), box, gen, QStringLiteral("open_failure"));
    } else {
        route = QStringLiteral("waiting_for_open");
        if (box->stoppedOpeningFallbackTask.isFinished()) {
            const Weak weak = weak_from_this();
            box->stoppedOpeningFallbackTask = spawn(
                [weak, box, gen](CancellationToken token) { return stoppedOpeningFallback(weak, box, gen, token); });
        }
    }
}

QCoro::Task<void> DictationCoordinator::stoppedOpeningFallback(Weak weak, Box box, std::int64_t gen,
                                                               CancellationToken token) {
    Clock* clock = nullptr;
    if (const auto self = weak.lock()) clock = &self->clock();
    if (!clock) co_return;
    co_await clock->sleep(std::chrono::milliseconds(20000), token);
    const auto self = weak.lock();
    if (!self || !self->isCurrent(box, gen) || !box->stopAudioDrained || box->clientReadyForEOS) co_return;
    self->mark(box, QStringLiteral("stopped_opening_grace_exhausted"));
    self->resolveTransportFailure(TakeFailure::network(box->sawSegment), box, gen,
                                  QStringLiteral("stopped_opening_grace_exhausted"));
}

void DictationCoordinator::sendStopIfReady(std::int64_t gen) {
    if (!isCurrent(m_take, gen)) return;
    const Box box = m_take;
    if (!box->stopRequested || !box->stopAudioDrained || !box->clientReadyForEOS || box->stopEOSStarted ||
        !box->client || !box->stopContext)
        return;
    box->latencyTrace.stringMetadata[QStringLiteral("stop_route")] = QStringLiteral("live_eos");
    box->stopEOSStarted = true;
    const Weak weak = weak_from_this();
    const std::shared_ptr<VeskServiceClient> client = box->client;
    const TakeBox::StopContext stop = *box->stopContext;
    spawn([weak, box, gen, client, stop](CancellationToken) { return sendEndOfSpeech(weak, box, gen, client, stop); });
}

void DictationCoordinator::suspendAccessibilityBackedWork() {
    m_accessibilityWorkSuspended = true;
    if (!isBusy()) return;
    const Box box = m_take;
    box->screenContextStartTask.cancel();
    box->screenContextStartTask = {};
    box->eosEditableSnapshotTask.cancel();
    box->eosEditableSnapshotTask = {};
    // Nothing more will come: end of speech must not wait for it.
    box->startScreenContext.reset();
    box->screenContextStartFinished = true;
    box->screenContext = MergedScreenContext{};
    if (box->stopContext) box->stopContext->screenContextEnabled = false;
    box->latencyTrace.stringMetadata[QStringLiteral("screen_context_runtime")] = QStringLiteral("accessibility_suspended");
    AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::warning,
                                  QStringLiteral("dictation.accessibilitySuspended"),
                                  QStringLiteral("screen_context=cancelled audio=running transcript=running"));
}

void DictationCoordinator::resumeAccessibilityBackedWorkIfNeeded() {
    if (!std::exchange(m_accessibilityWorkSuspended, false)) return;
    AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::info,
                                  QStringLiteral("dictation.accessibilityResumed"),
                                  QStringLiteral("screen_context=armed_for_next_take"));
}

QCoro::Task<MergedScreenContext> DictationCoordinator::buildScreenContext(Box box, bool enabledAtStop) {
    if (!enabledAtStop) co_return MergedScreenContext{};
    // The capture started with the take gets what is left of the budget.
    const double deadline = nowMs() + screenContextEOSBudgetMs;
    Clock& clock = this->clock();
    while (!box->screenContextStartFinished && nowMs() < deadline)
        co_await clock.sleep(std::chrono::milliseconds(10));
    box->latencyTrace.stringMetadata[QStringLiteral("screen_context_eos_outcome")] =
        box->screenContextStartFinished ? QStringLiteral("captured") : QStringLiteral("budget_exhausted");
    if (!box->startScreenContext) co_return MergedScreenContext{};
    co_return MergedScreenContext::from(*box->startScreenContext);
}

QCoro::Task<void> DictationCoordinator::sendEndOfSpeech(Weak weak, Box box, std::int64_t gen,
                                                        std::shared_ptr<VeskServiceClient> client,
                                                        TakeBox::StopContext stop) {
    auto self = weak.lock();
    if (!self || !self->isCurrentClient(box, gen, client) || !box->stopEOSStarted) co_return;
    DictationLatencyTrace& trace = box->latencyTrace;
    self->mark(box, QStringLiteral("screen_context_eos_started"));
    auto building = self->buildScreenContext(box, stop.screenContextEnabled);
    self.reset();
    const MergedScreenContext screenContext = co_await std::move(building);
    self = weak.lock();
    if (!self || !self->isCurrentClient(box, gen, client) || !box->stopEOSStarted) co_return;
    std::optional<CursorContextWire> cursorContext;
    if (stop.screenContextEnabled) {
        const auto capture = SelectionSnapshotter::resolvedEOSFocusedEditableSnapshot(trace.traceID);
        trace.setCount(QStringLiteral("eos_editable_snapshot_not_ready_at_send"), capture ? 0 : 1);
        if (capture) cursorContext = cursorContextWire(capture->snapshot);
    } else {
        trace.setCount(QStringLiteral("eos_editable_snapshot_wait_skipped"), 1);
    }
    self->mark(box, QStringLiteral("screen_context_ready_for_eos"));
    trace.setCount(QStringLiteral("screen_terms"), screenContext.terms.size());
    trace.setCount(QStringLiteral("screen_nodes"), screenContext.screenNodes ? screenContext.screenNodes->size() : 0);
    trace.setCount(QStringLiteral("focused_field_present"), screenContext.focusedField ? 1 : 0);
    trace.setCount(QStringLiteral("cursor_context_present"), cursorContext ? 1 : 0);
    box->screenContext = screenContext;
    const EndOfSpeechMessage message = self->buildEndOfSpeech(trace.traceID, stop.languageHint, screenContext,
                                                              stop.evidenceCaptureEnabled, cursorContext);
    if (box->kind == TakeKind::dictation && self->m_deps.ledger)
        self->m_deps.ledger->append(TakeLedger::Event::eosSent(), box->takeID);
    trace.stringMetadata[QStringLiteral("eos_outcome")] = QStringLiteral("attempted");
    self->publish(box, AppEvent::Severity::info, QStringLiteral("take.networkStep"),
                  QStringLiteral("schema_version=1 step=eos outcome=started stage=not_started reason=none %1 ")
                      .arg(self->takeTail(box)),
                  true);
    self->mark(box, QStringLiteral("eos_send_attempted"));
    trace.setCount(QStringLiteral("eos_send_attempts"), 1);
    self.reset();

    std::optional<EndOfSpeechTimings> timings;
    try {
        timings = co_await client->endOfSpeechWithTimings(message);
    } catch (const std::exception& error) {
        qCWarning(streamLog) << "endOfSpeech failed:" << error.what();
    }
    self = weak.lock();
    if (!self || !self->isCurrentClient(box, gen, client)) co_return;
    if (timings) {
        self->markAt(box, QStringLiteral("client_audio_queue_drain_started"), timings->audioQueueDrainStartedMs);
        self->markAt(box, QStringLiteral("client_audio_queue_drained"), timings->audioQueueDrainedMs);
        self->markAt(box, QStringLiteral("eos_send_started"), timings->eosSendStartedMs);
        self->markAt(box, QStringLiteral("eos_send_completed"), timings->eosTransportAcceptedMs);
        trace.stringMetadata[QStringLiteral("eos_outcome")] = QStringLiteral("transport_accepted");
        trace.stringMetadata[QStringLiteral("eos_stage")] = QStringLiteral("transport_accepted");
        self->publish(box, AppEvent::Severity::info, QStringLiteral("take.networkStep"),
                      QStringLiteral("schema_version=1 step=eos outcome=transport_accepted stage=transport_accepted "
                                     "reason=none %1 ")
                          .arg(self->takeTail(box)),
                      true);
        trace.setCount(QStringLiteral("eos_send_succeeded"), 1);
        trace.setCount(QStringLiteral("audio_frames_socket_sent"), timings->audioFramesSocketSent);
        trace.setCount(QStringLiteral("audio_bytes_socket_sent"), timings->audioBytesSocketSent);
        trace.setCount(QStringLiteral("preconnect_frames_socket_sent"), timings->preconnectFramesSocketSent);
        trace.setCount(QStringLiteral("audio_send_failures"), timings->audioSendFailures);
        co_return;
    }
    self->mark(box, QStringLiteral("eos_send_failed"));
    trace.setCount(QStringLiteral("eos_send_succeeded"), 0);
    const QString stage = client->endOfSpeechMilestones().stage;
    const QString reason = stage == QLatin1String("validate_audio")                                         ? QStringLiteral("empty_audio")
                           : stage == QLatin1String("validate_open") || stage == QLatin1String("validate_after_drain") ? QStringLiteral("not_open")
                           : stage == QLatin1String("encode")                                                 ? QStringLiteral("encode_failed")
                           : stage == QLatin1String("transport_send")                                         ? QStringLiteral("send_failed")
                                                                                                             : QStringLiteral("unknown");
    trace.stringMetadata[QStringLiteral("eos_stage")] = stage;
    trace.stringMetadata[QStringLiteral("eos_outcome")] = QStringLiteral("failed");
    self->publish(box, AppEvent::Severity::info, QStringLiteral("take.networkStep"),
                  QStringLiteral("schema_version=1 step=eos outcome=failed stage=%1 reason=%2 %3 ")
                      .arg(stage, reason, self->takeTail(box)),
                  true);
    AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::error,
                                  QStringLiteral("take.eosSendFailed"), QStringLiteral("gen=%1").arg(gen));
    self->resolveTransportFailure(TakeFailure::network(true), box, gen, QStringLiteral("eos_send_failure"));
}

} // namespace vesk
