#include "FlowEngineSupport.h"

#include "Orb/Core/DemoScript.h"

using namespace vesk;
using namespace vesk::app;
using namespace vesk::app::test;

namespace {

TakeResult resultOf(const QStringList& lines) {
    TakeResult result;
    result.rawSegments = lines;
    result.finalLines = lines;
    return result;
}

} // namespace

TEST_F(FlowEngineTest, WithoutServicesEveryTakeAndEditFailsUnavailable) {
    auto engine = makeEngine(nullptr);
    engine->fnDown();
    EXPECT_EQ(engine->phase(), FlowPhase::listening);
    engine->step(16);
    // The take ends at once; the orb never opened, so it falls asleep with it.
    EXPECT_EQ(engine->phase(), FlowPhase::rest);
    EXPECT_EQ(engine->hintContent().text, s("vesk is unavailable — try again later"));

    std::optional<EditResponse> answer;
    engine->edit().applyEdit(s("text"), EditInstruction::preset(s("polish")),
                             [&](const EditResponse& response) { answer = response; });
    ASSERT_TRUE(answer);
    const auto* failure = std::get_if<EditFailure>(&*answer);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->code(), s("VESK_SERVICE_UNAVAILABLE"));
}

TEST_F(FlowEngineTest, ServiceChoiceAtConstruction) {
    int draws = 0;
    auto given = std::make_shared<ScriptedDictationService>();
    auto givenEdit = std::make_shared<RecordingEditService>();
    FlowEngine both(store, [&] { return ++draws, 0.5; }, true, given, givenEdit, &clock, &bus);
    EXPECT_EQ(&both.dictation(), given.get());
    EXPECT_EQ(&both.edit(), givenEdit.get());
    EXPECT_EQ(draws, 0);

    FlowEngine paired(store, {}, true, given, {}, &clock, &bus);
    EXPECT_NE(dynamic_cast<DemoEditService*>(&paired.edit()), nullptr);

    FlowEngine demo(store, {}, true, {}, {}, &clock, &bus);
    EXPECT_NE(dynamic_cast<DemoDictationService*>(&demo.dictation()), nullptr);

    FlowEngine none(store, {}, false, {}, {}, &clock, &bus);
    EXPECT_NE(dynamic_cast<UnavailableDictationService*>(&none.dictation()), nullptr);
    EXPECT_NE(dynamic_cast<UnavailableEditService*>(&none.edit()), nullptr);
}

TEST_F(FlowEngineTest, ConstructionLoadsSettingsAndHistory) {
    auto empty = makeScripted();
    EXPECT_FALSE(empty->lastSessionEventText());
    EXPECT_EQ(empty->phase(), FlowPhase::rest);

    FlowSettings settings;
    settings.sounds = false;
    store.saveSettings(settings);
    TranscriptModel model;
    model.recordHistory(s("kept from yesterday"), store);
    auto loaded = makeScripted();
    EXPECT_EQ(loaded->settings(), settings);
    EXPECT_EQ(loaded->lastSessionEventText(), s("kept from yesterday"));
}

TEST_F(FlowEngineTest, SetServicesWhileListeningCancelsAndDropsOldEvents) {
    auto engine = makeScripted();
    auto old = dictation;
    engine->step(100);
    engine->fnDown();
    ASSERT_EQ(engine->phase(), FlowPhase::listening);
    old->send(DictationEvent::Segment{0, s("queued before the swap")});

    auto fresh = std::make_shared<ScriptedDictationService>();
    auto freshEdit = std::make_shared<RecordingEditService>();
    const auto generation = engine->takeGeneration();
    engine->setServices(fresh, freshEdit);
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
    EXPECT_GT(engine->takeGeneration(), generation);
    EXPECT_EQ(engine->pendingServiceEventCount(), 0u);
    ASSERT_GE(old->cancels.size(), 2u);
    EXPECT_EQ(old->cancels.back(), TakeCancelReason::internalSupersede);
    EXPECT_EQ(fresh->ticks, std::vector<double>{100});
    EXPECT_EQ(freshEdit->ticks, std::vector<double>{100});

    old->send(DictationEvent::Segment{0, s("sent after the swap")});
    engine->step(116);
    EXPECT_TRUE(engine->takeSegments().isEmpty());

    // In done nothing is cancelled through the take, the old services still are.
    auto third = std::make_shared<ScriptedDictationService>();
    const auto cancelsBefore = fresh->cancels.size();
    engine->setServices(third, std::make_shared<RecordingEditService>());
    EXPECT_EQ(fresh->cancels.size(), cancelsBefore + 1);
}

TEST_F(FlowEngineTest, DrainHonoursGenerationOrderAndHandlerEnqueues) {
    auto engine = makeScripted();
    std::vector<bool> urgency;
    engine->onServiceWorkEnqueued = [&](bool urgent) { urgency.push_back(urgent); };
    engine->fnDown();
    const auto generation = engine->takeGeneration();

    engine->enqueueServiceEvent(generation - 1, DictationEvent{DictationEvent::Segment{0, s("stale")}});
    engine->enqueueServiceEvent(generation + 1, DictationEvent{DictationEvent::Segment{0, s("future")}});
    engine->enqueueServiceEvent(generation, DictationEvent{DictationEvent::Segment{0, s("one")}});
    engine->enqueueServiceEvent(generation, DictationEvent{DictationEvent::Segment{1, s("two")}});
    engine->enqueueServiceEvent(generation, DictationEvent{DictationEvent::AudioReady{}});
    EXPECT_EQ(urgency, (std::vector<bool>{false, false, false, false, true}));
    engine->step(16);
    EXPECT_EQ(engine->takeSegments(), (QStringList{s("one"), s("two")}));

    // A handler's own enqueue is handled in the same drain.
    engine->fnUp();
    engine->step(500);
    engine->fnDown(); // stops: processing
    engine->fnUp();
    ASSERT_EQ(engine->phase(), FlowPhase::processing);
    bool enqueued = false;
    engine->onStateTransition = [&](CueEvent event) {
        if (event.to == FlowPhase::done && !enqueued) {
            enqueued = true;
            engine->enqueueServiceEvent(engine->takeGeneration(),
                                        DictationEvent{DictationEvent::Segment{5, s("from a handler")}});
        }
    };
    dictation->send(DictationEvent::Final{resultOf({s("one two")})});
    dictation->send(DictationEvent::Segment{2, s("behind the final")});
    engine->step(1000);
    EXPECT_EQ(engine->phase(), FlowPhase::done);
    EXPECT_EQ(engine->pendingServiceEventCount(), 0u);
    EXPECT_TRUE(enqueued);
    // The segment behind the final was stale; the handler's was handled.
    EXPECT_EQ(engine->takeSegments().size(), 6);
    EXPECT_EQ(engine->takeSegments()[2], QString());
    EXPECT_EQ(engine->takeSegments()[5], s("from a handler"));
}

TEST_F(FlowEngineTest, OpenedMarksServiceReachedAudioReadyDoesNot) {
    auto engine = makeScripted();
    engine->fnDown();
    dictation->send(DictationEvent::AudioReady{});
    engine->step(16);
    EXPECT_FALSE(engine->serviceReachedThisTake());
    dictation->send(DictationEvent::Opened{s("session")});
    engine->step(32);
    EXPECT_TRUE(engine->serviceReachedThisTake());
}

TEST_F(FlowEngineTest, TimersFireOnTicksInOrderAndCancelOnce) {
    auto engine = makeScripted();
    QStringList log;
    engine->later(0, [&] {
        log << s("zero");
        engine->later(0, [&] { log << s("nested"); });
    });
    engine->later(10, [&] { log << s("ten"); });
    engine->later(5, [&] { log << s("five"); });
    EXPECT_TRUE(log.isEmpty());
    engine->step(20);
    EXPECT_EQ(log, (QStringList{s("zero"), s("ten"), s("five")}));
    engine->step(21);
    EXPECT_EQ(log.back(), s("nested"));

    int fired = 0;
    int cancelled = 0;
    engine->later(5, [&] { ++fired; }, [&] { ++cancelled; });
    engine->clearTimers();
    EXPECT_EQ(cancelled, 1);
    engine->step(100);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(cancelled, 1);

    // A clearTimers inside a firing closure still lets the fixed list fire.
    engine->later(0, [&] { engine->clearTimers(); });
    engine->later(0, [&] { ++fired; });
    engine->step(101);
    EXPECT_EQ(fired, 1);
}

TEST_F(FlowEngineTest, StepFactorIsCappedAndNeverNegative) {
    auto engine = makeScripted();
    engine->step(16);
    EXPECT_DOUBLE_EQ(engine->stepFactor(), 1.0);
    engine->step(10000);
    EXPECT_DOUBLE_EQ(engine->stepFactor(), 3.0);
    engine->step(5000);
    EXPECT_DOUBLE_EQ(engine->stepFactor(), 0.0);
    engine->step(5008);
    EXPECT_DOUBLE_EQ(engine->stepFactor(), 0.5);
}

TEST_F(FlowEngineTest, HeldTakeRunsToDoneAndHandsTheTextOver) {
    auto engine = makeScripted();
    std::vector<CueEvent> cues;
    engine->onStateTransition = [&](CueEvent event) { cues.push_back(event); };
    struct Commit {
        QString text;
        std::optional<PasteContext> context;
    };
    std::vector<Commit> commits;
    engine->onDictationCommitWithContext = [&](const QString& text, const std::optional<PasteContext>& context,
                                               const auto&, const auto&, const auto&) {
        commits.push_back({text, context});
    };
    engine->step(1000);
    engine->fnDown();
    EXPECT_EQ(engine->phase(), FlowPhase::listening);
    EXPECT_EQ(engine->hintContent().text, s("tap / release to transcribe"));
    ASSERT_EQ(dictation->begins.size(), 1u);
    EXPECT_EQ(dictation->begins[0].kind, TakeKind::dictation);

    engine->step(1500);
    engine->fnUp();
    EXPECT_EQ(engine->phase(), FlowPhase::processing);
    EXPECT_EQ(dictation->stops, std::vector<EndOfSpeechInfo::Source>{EndOfSpeechInfo::Source::hotkeyRelease});
    EXPECT_EQ(engine->finalTimeoutDue(), 21500);
    EXPECT_EQ(engine->finalTimeoutAbsoluteCapDue(), 121500);
    EXPECT_EQ(engine->hintContent().text, s("transcribing"));

    const auto generation = engine->takeGeneration();
    dictation->send(DictationEvent::Final{resultOf({s("hello there"), s("second line")})});
    engine->step(1600);
    // Accepted at once, shown as done only 250 ms after processing began.
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].text, s("hello there\nsecond line"));
    EXPECT_EQ(engine->takeGeneration(), generation + 1);
    EXPECT_EQ(dictation->cancels.back(), TakeCancelReason::internalSupersede);
    EXPECT_EQ(engine->phase(), FlowPhase::processing);
    engine->step(1749);
    EXPECT_EQ(engine->phase(), FlowPhase::processing);
    engine->step(1750);
    EXPECT_EQ(engine->phase(), FlowPhase::done);
    EXPECT_EQ(engine->hintContent().text, s("done"));
    EXPECT_EQ(engine->lastCommittedText(), s("hello there\nsecond line"));
    EXPECT_EQ(engine->lastSessionEventText(), s("hello there\nsecond line"));
    engine->step(1899);
    EXPECT_EQ(engine->phase(), FlowPhase::done);
    const FlowFrame frame = engine->step(1900);
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
    EXPECT_EQ(frame.hint.text, s("tap / hold to talk"));

    std::vector<FlowPhase> phases;
    for (const auto& event : cues) phases.push_back(event.to);
    EXPECT_EQ(phases, (std::vector<FlowPhase>{FlowPhase::listening, FlowPhase::processing, FlowPhase::done,
                                              FlowPhase::idle}));
    EXPECT_EQ(cues[1].kind, CueEventKind::processing);
}

TEST_F(FlowEngineTest, TapLatchesAndTheNextPressStops) {
    auto engine = makeScripted();
    engine->step(100);
    engine->fnDown();
    engine->step(300);
    engine->fnUp();
    EXPECT_EQ(engine->phase(), FlowPhase::listening);
    EXPECT_TRUE(engine->tapLatched());
    EXPECT_EQ(engine->hintContent().text, s("listening — tap again to finish"));
    EXPECT_FALSE(engine->hintContent().showsKey);
    engine->step(2000);
    engine->fnDown();
    EXPECT_EQ(engine->phase(), FlowPhase::processing);
    EXPECT_EQ(dictation->stops.back(), EndOfSpeechInfo::Source::hotkeyTap);

    // A host that refuses the claim keeps the take unlatched.
    auto second = makeScripted();
    second->claimTapLatchedHint = [] { return false; };
    second->fnDown();
    second->fnUp();
    EXPECT_FALSE(second->tapLatched());
    EXPECT_EQ(second->hintContent().text, s("tap / release to transcribe"));
}

TEST_F(FlowEngineTest, EmptyFinalEndsInNoSpeechDetected) {
    auto engine = makeScripted();
    engine->fnDown();
    engine->step(600);
    engine->fnUp();
    dictation->send(DictationEvent::Final{resultOf({s("  ")})});
    engine->step(1000);
    EXPECT_EQ(engine->phase(), FlowPhase::done);
    EXPECT_EQ(engine->tx().notice, s("no speech detected"));
    EXPECT_FALSE(engine->lastCommittedText());
    runTo(*engine, 3200);
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
}

TEST_F(FlowEngineTest, FinalOutsideProcessingIsDropped) {
    auto engine = makeScripted();
    int commits = 0;
    engine->onDictationCommit = [&](const QString&) { ++commits; };
    engine->fnDown();
    dictation->send(DictationEvent::Final{resultOf({s("too early")})});
    engine->step(16);
    EXPECT_EQ(engine->phase(), FlowPhase::listening);
    EXPECT_EQ(commits, 0);
}

TEST_F(FlowEngineTest, DegradedFinalsAreShownButNeverCommitted) {
    for (int variant = 0; variant < 2; ++variant) {
        auto engine = makeScripted();
        int commits = 0;
        engine->onDictationCommit = [&](const QString&) { ++commits; };
        engine->fnDown();
        engine->step(600);
        engine->fnUp();
        TakeResult result = resultOf({s("words")});
        (variant == 0 ? result.outputSuspect : result.formattingDegraded) = true;
        dictation->send(DictationEvent::Final{result});
        runTo(*engine, 1000);
        EXPECT_EQ(commits, 0);
        EXPECT_FALSE(engine->lastCommittedText());
    }
}

TEST_F(FlowEngineTest, ProcessingWatchdogsAndDeadlines) {
    auto engine = makeScripted();
    engine->fnDown();
    engine->step(500);
    engine->fnUp();
    ASSERT_EQ(engine->phase(), FlowPhase::processing);
    engine->step(3499);
    EXPECT_EQ(engine->hintContent().text, s("transcribing"));
    engine->step(3500);
    EXPECT_EQ(engine->hintContent().text, s("still working…"));
    engine->step(9500);
    EXPECT_EQ(engine->hintContent().text, s("taking longer than usual — hold on"));

    // Without segments the final deadline ends in the time-out wording.
    engine->step(20499);
    EXPECT_EQ(engine->phase(), FlowPhase::processing);
    engine->step(20500);
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
    EXPECT_EQ(engine->hintContent().text, s("transcription failed — press fn to try again"));
    EXPECT_EQ(dictation->cancels.front(), TakeCancelReason::finalTimeout);
}

TEST_F(FlowEngineTest, ThirdGenerationWatchdogFlashesReplaceEachOther) {
    OrbBoxV3::setOn(true);
    auto engine = makeScripted();
    engine->fnDown();
    engine->step(500);
    engine->fnUp();
    engine->step(3500);
    ASSERT_FALSE(engine->hintFlashes().empty());
    EXPECT_EQ(engine->hintFlashes().front().text, s("Still working"));
    engine->step(9500);
    ASSERT_EQ(engine->hintFlashes().size(), 1u);
    EXPECT_EQ(engine->hintFlashes().front().text, s("Taking longer than usual"));
}

TEST_F(FlowEngineTest, DeliveryProgressAndFormattingMoveTheDeadline) {
    auto engine = makeScripted();
    engine->fnDown();
    engine->step(500);
    engine->fnUp(); // processing at 500
    const auto progress = [&](std::int64_t acked, std::optional<std::int64_t> total, double at) {
        dictation->send(DictationEvent::DeliveryProgress{acked, total});
        engine->step(at);
    };
    progress(10, 1000, 1000);
    EXPECT_EQ(engine->hintContent().text, s("transcribing")); // before 3 s
    EXPECT_EQ(engine->finalTimeoutDue(), 21000);
    progress(10, 1000, 4000);
    EXPECT_EQ(engine->hintContent().text, s("slow internet — 1% sent, hang on"));
    progress(999, 1000, 5000);
    EXPECT_EQ(engine->hintContent().text, s("slow internet — 99% sent, hang on"));
    progress(1000, 1000, 6000);
    EXPECT_EQ(engine->hintContent().text, s("almost done…"));
    progress(1000, 0, 50000);
    // Progress never pushes the deadline past one minute after processing.
    EXPECT_EQ(engine->finalTimeoutDue(), 60500);

    dictation->send(DictationEvent::FormattingBudget{std::nullopt, 30000});
    engine->step(50016);
    EXPECT_EQ(engine->finalTimeoutDue(), 85000); // last progress 50000 + 35000
    dictation->send(DictationEvent::FormattingProgress{12500, 200000});
    engine->step(50032);
    EXPECT_EQ(engine->finalTimeoutDue(), 120500); // capped
    EXPECT_EQ(engine->hintContent().text, s("still working — 12s in"));
}

TEST_F(FlowEngineTest, EscapeOnALongTakeAsksThenCancels) {
    auto engine = makeScripted();
    std::vector<CueEventKind> cues;
    engine->onStateTransition = [&](CueEvent event) { cues.push_back(event.kind); };
    engine->fnDown();
    engine->fnUp();
    runTo(*engine, 20000);
    engine->step(31000);
    EXPECT_EQ(engine->escapeKey(100.0), CancelClickOutcome::confirmationRequested);
    EXPECT_EQ(engine->phase(), FlowPhase::listening);
    EXPECT_EQ(cues.back(), CueEventKind::cancelConfirmation);
    EXPECT_EQ(engine->escapeKey(100.03), CancelClickOutcome::ignored);
    engine->step(32000);
    EXPECT_EQ(engine->escapeKey(101.0), CancelClickOutcome::cancelled);
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
    EXPECT_EQ(engine->hintContent().text, s("cancelled"));
    EXPECT_EQ(dictation->cancels.back(), TakeCancelReason::user);

    // A confirmation that expired asks again.
    auto late = makeScripted();
    late->fnDown();
    late->fnUp();
    late->step(31000);
    EXPECT_EQ(late->escapeKey(5.0), CancelClickOutcome::confirmationRequested);
    late->step(39001);
    EXPECT_EQ(late->escapeKey(15.0), CancelClickOutcome::confirmationRequested);

    // Short takes cancel at once.
    auto shortEngine = makeScripted();
    shortEngine->fnDown();
    EXPECT_EQ(shortEngine->escapeKey(10.0), CancelClickOutcome::cancelled);
    EXPECT_EQ(shortEngine->phase(), FlowPhase::idle);
}

TEST_F(FlowEngineTest, EscapeWithoutTimestampUsesTheClockUptime) {
    auto engine = makeScripted();
    engine->fnDown();
    engine->fnUp();
    engine->step(31000);
    // The engine's own clock is far from the uptime; the duplicate check
    // must use the uptime (1000 s on this clock).
    EXPECT_EQ(engine->escapeKey(), CancelClickOutcome::confirmationRequested);
    EXPECT_EQ(engine->escapeKey(1000.01), CancelClickOutcome::ignored);
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(engine->escapeKey(), CancelClickOutcome::cancelled);
}

TEST_F(FlowEngineTest, GatesRefuseWithTheirHints) {
    auto engine = makeScripted();
    std::vector<QString> blocked;
    engine->onTakeIntentBlocked = [&](const QString& reason, const auto&) { blocked.push_back(reason); };
    bool sessionAsked = false;
    engine->dictationGate = [] { return false; };
    engine->sessionStartGate = [&] { return sessionAsked = true; };
    engine->fnDown();
    FlowFrame frame = engine->step(16);
    EXPECT_EQ(engine->phase(), FlowPhase::rest);
    EXPECT_FALSE(sessionAsked);
    EXPECT_EQ(frame.hint.text, s("sign in to dictate"));
    EXPECT_EQ(blocked, std::vector<QString>{s("dictation_gate")});
    frame = engine->step(1600);
    EXPECT_EQ(frame.hint.text, s("tap / hold to talk"));

    engine->fnUp();
    engine->dictationGate = [] { return true; };
    engine->sessionStartGate = [] { return false; };
    engine->orbPointerDown();
    frame = engine->step(1616);
    EXPECT_EQ(frame.hint.text, s("recording in progress"));
    EXPECT_EQ(blocked.back(), s("session_availability_gate"));
    EXPECT_TRUE(dictation->begins.empty());

    // A busy phase records the intent and shows nothing.
    engine->sessionStartGate = [] { return true; };
    engine->pointerUp();
    engine->fnDown();
    engine->step(2200);
    engine->fnUp();
    ASSERT_EQ(engine->phase(), FlowPhase::processing);
    engine->fnDown();
    EXPECT_EQ(blocked.back(), s("phase_processing"));
}

TEST_F(FlowEngineTest, PointerPressHoldAndTap) {
    auto engine = makeScripted();
    engine->orbPointerDown();
    engine->step(500);
    engine->pointerUp();
    EXPECT_EQ(engine->phase(), FlowPhase::processing);
    EXPECT_EQ(dictation->stops.back(), EndOfSpeechInfo::Source::pointerRelease);

    auto tap = makeScripted();
    tap->orbPointerDown();
    tap->step(100);
    tap->pointerUp();
    EXPECT_EQ(tap->phase(), FlowPhase::listening);
    tap->orbPointerDown();
    EXPECT_EQ(tap->phase(), FlowPhase::processing);
    EXPECT_EQ(dictation->stops.back(), EndOfSpeechInfo::Source::pointerTap);

    int taps = 0;
    auto button = makeScripted();
    button->onOrbTap = [&] { ++taps; };
    button->orbPointerDown();
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(button->phase(), FlowPhase::rest);
}

TEST_F(FlowEngineTest, SegmentsFollowTheGapAndIndexLimits) {
    auto engine = makeScripted();
    engine->fnDown();
    const auto send = [&](std::int64_t index, const char* text) {
        dictation->send(DictationEvent::Segment{index, s(text)});
    };
    send(0, "zero");
    send(2, "two");
    send(0, "zero again");
    send(-1, "negative");
    send(3 + 1025, "too far");
    send(100000, "absurd");
    engine->step(16);
    EXPECT_EQ(engine->takeSegments(), (QStringList{s("zero again"), QString(), s("two")}));
    EXPECT_FALSE(engine->tx().awaitingSpeech);
    send(3 + 1024, "far but allowed");
    engine->step(32);
    EXPECT_EQ(engine->takeSegments().size(), 3 + 1024 + 1);
}

TEST_F(FlowEngineTest, FailuresEndInTheirOwnWords) {
    struct Case {
        TakeFailure failure;
        bool segments;
        bool offline;
        const char* hint;
    };
    const std::vector<Case> cases = {
        {TakeFailure::server(s("VESK_SERVICE_UNAVAILABLE")), false, false, "vesk is unavailable — try again later"},
        {TakeFailure::server(s("TENANT_CONTEXT_CHANGED")), false, false, "team updated — press fn again"},
        {TakeFailure::server(s("MIC_DENIED")), false, false,
         "mic access is off, allow vesk in mac settings (privacy & security)"},
        {TakeFailure::server(s("TENANT_CONTEXT_UNAVAILABLE")), false, true, "you're offline — check your connection"},
        {TakeFailure::server(s("TAKE_ALREADY_ACTIVE")), false, false, "recording in progress"},
        {TakeFailure::server(s("STT_BROKEN")), false, false, "transcription failed — press fn to try again"},
        {TakeFailure::server(s("stt_lower")), false, false, "something failed — press fn again"},
        {TakeFailure::server(s("LOCAL_AUDIO_DISK_SPACE")), false, false,
         "your Mac is low on storage — free some space to record"},
        {TakeFailure::server(s("ANY")), true, true, "saved what we heard — copy from here"},
        {TakeFailure::server(s("ANY")), true, false, "couldn't finish your transcript"},
        {TakeFailure::network(false), false, true, "you're offline — check your connection"},
        {TakeFailure::network(false), false, false, "something failed — press fn again"},
        {TakeFailure::network(true), true, false, "couldn't finish your transcript"},
        {TakeFailure::unauthorized(), false, false, "sign in to use vesk"},
        {TakeFailure::busy(), false, false, "vesk is busy — try again in a moment"},
    };
    for (const auto& c : cases) {
        auto engine = makeScripted();
        engine->isLikelyOffline = [&] { return c.offline; };
        engine->fnDown();
        runTo(*engine, 200); // the orb opens while the take listens
        if (c.segments)
            dictation->send(DictationEvent::Segment{0, s("heard words")});
        dictation->send(DictationEvent::Failure{c.failure});
        engine->step(216);
        EXPECT_EQ(engine->phase(), FlowPhase::idle) << c.hint;
        EXPECT_EQ(engine->hintContent().text, s(c.hint)) << c.failure.label().toStdString();
        if (c.segments) {
            ASSERT_FALSE(engine->tx().lines.empty());
            EXPECT_EQ(engine->tx().lines.front().text, s("heard words"));
            EXPECT_TRUE(engine->expanded());
        }
    }
}

TEST_F(FlowEngineTest, EmptyFailureGivesTheShortGestureHint) {
    auto engine = makeScripted();
    engine->fnDown();
    engine->step(900);
    engine->fnUp();
    dictation->send(DictationEvent::Failure{TakeFailure::empty()});
    engine->step(950);
    EXPECT_EQ(engine->hintContent().text, s("keep holding fn while you speak"));
    EXPECT_EQ(events(s("take.emptyTranscript")).size(), 1u);

    auto unholdable = makeScripted();
    unholdable->hotkeyHoldable = false;
    unholdable->fnDown();
    unholdable->step(900);
    unholdable->fnUp();
    dictation->send(DictationEvent::Failure{TakeFailure::empty()});
    unholdable->step(950);
    EXPECT_EQ(unholdable->hintContent().text, s("didn't catch that — press fn again"));
}

TEST_F(FlowEngineTest, FailureLogCaseKeepsOnlyPlainServerCodes) {
    EXPECT_EQ(FlowEngine::failureLogCase(TakeFailure::network(true)), s("network(keepSegments: true)"));
    EXPECT_EQ(FlowEngine::failureLogCase(TakeFailure::server(s("STT_TIMEOUT_2"))), s("server(code: \"STT_TIMEOUT_2\")"));
    EXPECT_EQ(FlowEngine::failureLogCase(TakeFailure::server(s("bad code\nforged line"))),
              s("server(code: \"<unrecognised>\")"));
    EXPECT_EQ(FlowEngine::failureLogCase(TakeFailure::server(QString(65, QLatin1Char('A')))),
              s("server(code: \"<unrecognised>\")"));
    EXPECT_EQ(FlowEngine::failureLogCase(TakeFailure::empty()), s("empty"));
}

TEST_F(FlowEngineTest, FlashedHintsKeepTheNewestTwo) {
    auto engine = makeScripted();
    engine->flashHint(s("a"), 1000, HintSeverity::warning);
    engine->flashHint(s("b"), 1000, HintSeverity::warning);
    engine->flashHint(s("c"), 1000, HintSeverity::warning);
    ASSERT_EQ(engine->hintFlashes().size(), 2u);
    EXPECT_EQ(engine->hintFlashes()[0].text, s("c"));
    EXPECT_EQ(engine->hintFlashes()[1].text, s("b"));
    engine->step(500);
    engine->flashHint(s("b"), 2000, HintSeverity::warning);
    ASSERT_EQ(engine->hintFlashes().size(), 2u);
    EXPECT_EQ(engine->hintFlashes()[0].until, 2500);
    engine->step(1200);
    engine->flashHint(s("d"), 100, HintSeverity::info);
    // "c" expired and was dropped by the flash.
    ASSERT_EQ(engine->hintFlashes().size(), 2u);
    EXPECT_EQ(engine->hintFlashes()[1].text, s("b"));
    EXPECT_EQ(FlowEngine::doubleTapDiscardHint(s("fn"), true), s("fn twice cancels, hold fn to speak"));
    EXPECT_EQ(FlowEngine::doubleTapDiscardHint(s("fn"), false), s("fn twice cancels, tap fn once to speak"));
}

TEST_F(FlowEngineTest, NeedsTicksWhileActiveOrWaiting) {
    auto engine = makeScripted();
    EXPECT_FALSE(engine->needsRuntimeTicks());
    engine->later(100, [] {});
    EXPECT_TRUE(engine->needsRuntimeTicks());
    engine->step(200);
    EXPECT_FALSE(engine->needsRuntimeTicks());
    engine->fnDown();
    EXPECT_TRUE(engine->needsRuntimeTicks());
}

TEST_F(FlowEngineTest, DemoTakeRunsEndToEnd) {
    auto engine = makeEngine(nullptr, nullptr, true);
    std::vector<QString> commits;
    engine->onDictationCommit = [&](const QString& text) { commits.push_back(text); };
    engine->fnDown();
    engine->fnUp();
    runTo(*engine, 8000);
    EXPECT_EQ(engine->takeSegments(), QStringList());  // the box is closed: no segments rendered
    engine->fnDown();
    engine->fnUp();
    ASSERT_EQ(engine->phase(), FlowPhase::processing);
    runTo(*engine, 10200);
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0], DemoScript::finalText());
}

TEST_F(FlowEngineTest, OfflineLadderEscalatesAndClears) {
    auto engine = makeScripted();
    bool offline = true;
    engine->isLikelyOffline = [&] { return offline; };
    engine->fnDown();
    engine->fnUp();
    FlowFrame frame = engine->step(16);
    // The link message shows once while the network is down.
    EXPECT_EQ(frame.txBanner, s("connection dropped — keep talking, vesk is reconnecting"));
    EXPECT_EQ(frame.hint.text, s("connection dropped — keep talking, vesk is reconnecting"));

    dictation->send(DictationEvent::OfflineCapture{OfflineCapturePhase::began});
    engine->step(1000);
    EXPECT_TRUE(engine->offlineCaptureActive());
    EXPECT_EQ(engine->tx().banner, s("slow internet — keep talking, vesk is saving your words"));
    engine->step(60999);
    EXPECT_FALSE(engine->offlineEscalated());
    engine->step(61000);
    EXPECT_TRUE(engine->offlineEscalated());
    EXPECT_EQ(engine->tx().banner, s("still no internet — keep talking, your words are saved on this Mac"));

    engine->fnDown(); // stop: the ladder switches to its finishing rung
    EXPECT_EQ(engine->tx().banner, s("slow internet — still connecting, hang on"));

    offline = false;
    frame = engine->step(61016);
    EXPECT_EQ(frame.hint.text, s("Vesk is back — continuing your recording"));
    EXPECT_FALSE(engine->tx().banner);

    dictation->send(DictationEvent::OfflineCapture{OfflineCapturePhase::recovered});
    engine->step(61032);
    EXPECT_FALSE(engine->offlineCaptureActive());
    EXPECT_EQ(engine->hintContent().text, s("transcribing"));
}

TEST_F(FlowEngineTest, StorageNoticesAndRetrying) {
    auto engine = makeScripted();
    engine->fnDown();
    dictation->send(DictationEvent::OfflineCapture{OfflineCapturePhase::diskSpaceLow});
    engine->step(16);
    const QString notice = s("still recording — your Mac is low on storage, so this take won't be kept for retry");
    EXPECT_EQ(engine->tx().banner, notice);
    EXPECT_EQ(engine->hintFlashes().front().text, notice);

    engine->step(500);
    engine->fnUp();
    ASSERT_EQ(engine->phase(), FlowPhase::processing);
    dictation->send(DictationEvent::Retrying{1});
    engine->step(5000);
    EXPECT_EQ(engine->hintContent().text, s("hmm — retrying…"));
    EXPECT_EQ(engine->finalTimeoutDue(), 25000);
    EXPECT_FALSE(engine->tx().banner);
    EXPECT_TRUE(engine->hintFlashes().empty());
}

TEST_F(FlowEngineTest, LinkRestoredResetsTheHintAfterAnInterruption) {
    auto engine = makeScripted();
    engine->fnDown();
    engine->step(500);
    engine->fnUp();
    dictation->send(DictationEvent::LinkStatus{DictationLinkStatus::interrupted()});
    dictation->send(DictationEvent::DeliveryProgress{1, 100});
    engine->step(4000);
    EXPECT_EQ(engine->hintContent().text, s("slow internet — 1% sent, hang on"));
    dictation->send(DictationEvent::LinkStatus{DictationLinkStatus::restored()});
    engine->step(4016);
    EXPECT_EQ(engine->hintContent().text, s("transcribing"));
}

TEST_F(FlowEngineTest, ManualCopyRevealOpensTheBoxWithTheExactText) {
    auto engine = makeScripted();
    std::vector<CueEventKind> cues;
    engine->onStateTransition = [&](CueEvent event) { cues.push_back(event.kind); };
    engine->fnDown();
    engine->step(600);
    engine->fnUp();
    dictation->send(DictationEvent::Final{resultOf({s("kept words")})});
    engine->step(1000);
    ASSERT_EQ(engine->tx().stage, TxStage::done);
    engine->revealCommitForManualCopy(ManualCopyReason::pasteFailed, s("kept words"), false);
    EXPECT_TRUE(engine->expanded());
    EXPECT_TRUE(engine->boxCopyMode());
    EXPECT_EQ(engine->tx().banner, s("couldn't paste — copy from here"));
    EXPECT_EQ(cues.back(), CueEventKind::noTarget);
    EXPECT_EQ(engine->tx().finalText(), s("kept words"));
}

TEST_F(FlowEngineTest, RevealArmedDuringTheTakeLandsWithDone) {
    auto engine = makeScripted();
    engine->fnDown();
    engine->step(600);
    engine->fnUp();
    engine->revealCommitForManualCopy(ManualCopyReason::noTarget, std::nullopt, false);
    EXPECT_FALSE(engine->expanded());
    dictation->send(DictationEvent::Final{resultOf({s("late words")})});
    engine->step(1000);
    EXPECT_EQ(engine->phase(), FlowPhase::done);
    EXPECT_TRUE(engine->expanded());
    EXPECT_EQ(engine->tx().banner, s("no text box found, copy from here"));
}

TEST_F(FlowEngineTest, SecureFieldTakesStayOutOfHistory) {
    // Revealed after done: the entry is taken back out of the history.
    auto engine = makeScripted();
    engine->fnDown();
    engine->step(600);
    engine->fnUp();
    dictation->send(DictationEvent::Final{resultOf({s("my secret words")})});
    engine->step(1000);
    ASSERT_EQ(store.loadPlayback().size(), 1u);
    engine->revealCommitForManualCopy(ManualCopyReason::secureInput, s("my secret words"), false);
    EXPECT_TRUE(store.loadPlayback().empty());
    EXPECT_FALSE(engine->lastSessionEventText());

    // Armed during the take: the entry is never written.
    auto armed = makeScripted();
    armed->fnDown();
    armed->step(600);
    armed->fnUp();
    armed->revealCommitForManualCopy(ManualCopyReason::secureInput, std::nullopt, false);
    dictation->send(DictationEvent::Final{resultOf({s("another secret")})});
    armed->step(1000);
    EXPECT_EQ(armed->phase(), FlowPhase::done);
    EXPECT_TRUE(store.loadPlayback().empty());
}

TEST_F(FlowEngineTest, PillOrbParksTheTextOnThePill) {
    FlowSettings settings;
    settings.orbSize = OrbSize::pill;
    store.saveSettings(settings);
    auto engine = makeScripted();
    engine->fnDown();
    engine->step(600);
    engine->fnUp();
    dictation->send(DictationEvent::Final{resultOf({s("pill words")})});
    engine->step(1000);
    engine->revealCommitForManualCopy(ManualCopyReason::pasteFailed, std::nullopt, false);
    EXPECT_FALSE(engine->expanded());
    EXPECT_EQ(engine->manualCopyParkedBanner(), s("couldn't paste — copy from here"));
    EXPECT_EQ(engine->manualCopySatUntil(), 8000);
    const FlowFrame frame = engine->step(1016);
    EXPECT_TRUE(frame.satManualCopy);
    EXPECT_EQ(frame.hint.severity, HintSeverity::error);
}

TEST_F(FlowEngineTest, SecureTextIsNotSnappedByTheNextTake) {
    FlowSettings settings;
    settings.defaultExpansion = DefaultExpansion::expanded;
    store.saveSettings(settings);
    auto engine = makeScripted();
    engine->fnDown();
    engine->step(600);
    engine->fnUp();
    dictation->send(DictationEvent::Final{resultOf({s("secret again")})});
    runTo(*engine, 1000);
    engine->revealCommitForManualCopy(ManualCopyReason::secureInput, s("secret again"), false);
    ASSERT_TRUE(store.loadPlayback().empty());
    engine->step(2000);
    engine->fnDown(); // the box is open: the new take snapshots the transcript
    EXPECT_EQ(engine->phase(), FlowPhase::listening);
    EXPECT_TRUE(store.loadPlayback().empty());
}

TEST_F(FlowEngineTest, BlockedIntentsAreNormalisedAndMarkedOnTheTrace) {
    auto engine = makeScripted();
    std::vector<std::pair<QString, bool>> blocked;
    engine->onTakeIntentBlocked = [&](const QString& reason, const std::optional<DictationLatencyTrace>& trace) {
        blocked.emplace_back(reason, trace.has_value());
    };
    engine->noteTakeIntentBlocked(s("offline_gate"));
    engine->noteTakeIntentBlocked(s("Offline_Gate"));
    engine->noteTakeIntentBlocked(QString());
    EXPECT_EQ(blocked, (std::vector<std::pair<QString, bool>>{
                           {s("offline_gate"), false}, {s("dictation_gate"), false}, {s("dictation_gate"), false}}));

    dictation->trace = traceFor(s("k2"));
    for (int i = 0; i < 25; ++i) engine->noteTakeIntentBlocked(s("phase_busy"));
    EXPECT_TRUE(blocked.back().second);
    EXPECT_EQ(dictation->trace->resolvedCounts().at(s("blocked_intent_count")), 20);
    EXPECT_TRUE(dictation->trace->resolvedMarks().contains(s("take_intent_blocked")));
}

TEST_F(FlowEngineTest, ActPhasesAndGestures) {
    auto engine = makeScripted();
    std::vector<CueEvent> cues;
    engine->onStateTransition = [&](CueEvent event) { cues.push_back(event); };
    engine->actResolved();
    engine->actToConfirm();
    engine->resolveAppQuery(true);
    EXPECT_TRUE(cues.empty());
    engine->gesture(ShortcutAction::act);
    EXPECT_EQ(engine->phase(), FlowPhase::actListen);
    engine->actToConfirm();
    EXPECT_EQ(engine->phase(), FlowPhase::actListen);
    engine->actToProcessing();
    engine->actToConfirm();
    EXPECT_EQ(engine->phase(), FlowPhase::actConfirm);
    engine->resolveAppQuery(false);
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
    ASSERT_GE(cues.size(), 2u);
    EXPECT_EQ(cues[cues.size() - 2].kind, CueEventKind::waiting);
    EXPECT_EQ(cues.back().kind, CueEventKind::idle);

    engine->dictationGate = [] { return false; };
    engine->gesture(ShortcutAction::act);
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
    EXPECT_EQ(engine->step(16).hint.text, s("sign in to act"));
    engine->dictationGate = [] { return true; };
    engine->gesture(ShortcutAction::dictate);
    EXPECT_EQ(engine->phase(), FlowPhase::listening);
    engine->gesture(ShortcutAction::cancel);
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
    EXPECT_EQ(dictation->cancels.back(), TakeCancelReason::user);
}

TEST_F(FlowEngineTest, SuspectFinalShowsRawTextWithRetryContext) {
    auto engine = makeScripted();
    engine->fnDown();
    engine->step(600);
    engine->fnUp();
    TakeResult result = resultOf({s("polished")});
    result.rawSegments = {s("raw one"), QString(), s("raw two")};
    result.outputSuspect = true;
    dictation->send(DictationEvent::Final{result});
    engine->step(1000);
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
    EXPECT_TRUE(engine->expanded());
    EXPECT_EQ(engine->tx().banner, s("want it tidier? ask Hey Vesk to redo"));
    ASSERT_EQ(engine->tx().lines.size(), 2u);
    EXPECT_EQ(engine->tx().lines[1].text, s("raw two"));
    ASSERT_TRUE(engine->degradedRetryContext());
    EXPECT_EQ(engine->degradedRetryContext()->rawText, s("raw one\nraw two"));
    EXPECT_TRUE(engine->retryPending());
    EXPECT_FALSE(engine->lastCommittedText());
}

TEST_F(FlowEngineTest, FormattingDegradedFinalRetriesFormattingOnce) {
    for (const bool formatted : {true, false}) {
        auto engine = makeScripted();
        std::function<void(const std::optional<QString>&)> complete;
        QString asked;
        engine->onAutoRetakeFormatting = [&](const QString& raw, const auto&, const auto&, auto completion) {
            asked = raw;
            complete = std::move(completion);
        };
        std::vector<QString> commits;
        engine->onDictationCommit = [&](const QString& text) { commits.push_back(text); };
        engine->fnDown();
        engine->step(600);
        engine->fnUp();
        TakeResult result = resultOf({s("unformatted")});
        result.rawSegments = {s("raw words")};
        result.formattingDegraded = true;
        dictation->send(DictationEvent::Final{result});
        engine->step(1000);
        EXPECT_EQ(asked, s("raw words"));
        EXPECT_EQ(engine->hintContent().text, s("hmm — one more try…"));
        EXPECT_EQ(engine->phase(), FlowPhase::processing);
        EXPECT_TRUE(commits.empty());
        ASSERT_TRUE(complete);
        complete(formatted ? std::optional<QString>(s("Raw words.")) : std::nullopt);
        engine->step(1016);
        if (formatted) {
            EXPECT_EQ(commits, std::vector<QString>{s("Raw words.")});
            EXPECT_EQ(engine->phase(), FlowPhase::done);
        } else {
            EXPECT_TRUE(commits.empty());
            EXPECT_EQ(engine->phase(), FlowPhase::idle);
            EXPECT_EQ(engine->tx().banner, s("want it tidier? ask Hey Vesk to refine it"));
        }
    }
}

TEST_F(FlowEngineTest, LateFinalStates) {
    auto engine = makeScripted();
    engine->fnDown();
    dictation->send(DictationEvent::Segment{0, s("heard this")});
    engine->step(600);
    engine->fnUp();
    dictation->send(DictationEvent::LateFinalChecking{});
    engine->step(1000);
    EXPECT_EQ(engine->hintContent().text, s("checking for final…"));
    EXPECT_FALSE(engine->finalTimeoutDue());
    EXPECT_TRUE(engine->step(1016).lateFinalChecking);
    dictation->send(DictationEvent::LateFinalUnavailable{});
    engine->step(1100);
    EXPECT_EQ(engine->phase(), FlowPhase::done);
    EXPECT_EQ(engine->hintContent().text, s("cleanup failed — raw text is here"));
    EXPECT_FALSE(engine->lastCommittedText());

    auto degraded = makeScripted();
    degraded->fnDown();
    degraded->step(600);
    degraded->fnUp();
    const QUuid take = QUuid::createUuid();
    dictation->send(DictationEvent::LateFinalDegraded{take, s("line one\n\nline two")});
    degraded->step(1000);
    EXPECT_EQ(degraded->tx().lines.size(), 2u);
    ASSERT_TRUE(degraded->degradedRetryContext());
    EXPECT_EQ(degraded->degradedRetryContext()->takeID, take);
    EXPECT_EQ(degraded->degradedRetryContext()->rawText, s("line one\n\nline two"));
}

TEST_F(FlowEngineTest, AutomaticRecoveryRunsThenMovesAside) {
    auto engine = makeScripted();
    dictation->retryable = true;
    const QUuid take = QUuid::createUuid();
    dictation->retryTake = take;
    DictationEventSink recoverySink;
    engine->onRetryTake = [](const auto&, const auto&, const auto&, DictationEventSink) { return true; };
    engine->onAutoRetryTake = [&](const QUuid& id, DictationEventSink sink) {
        EXPECT_EQ(id, take);
        recoverySink = std::move(sink);
        return true;
    };
    bool movedAside = false;
    engine->onMoveAutoRetryToBackground = [&](const auto&) { return movedAside = true; };
    engine->fnDown();
    dictation->send(DictationEvent::Opened{s("s")});
    engine->step(600);
    engine->fnUp();
    dictation->send(DictationEvent::Failure{TakeFailure::network(false)});
    engine->step(1000);
    EXPECT_TRUE(engine->autoRecoveryInFlight());
    EXPECT_EQ(engine->phase(), FlowPhase::processing);
    EXPECT_EQ(engine->hintContent().text, s("slow internet — trying again, hang on"));
    ASSERT_TRUE(recoverySink);
    const auto armed = events(s("take.autoRecovery"));
    ASSERT_EQ(armed.size(), 2u);
    EXPECT_EQ(armed[0].detail, s("stage=started take=") + take.toString(QUuid::WithoutBraces).toLower());

    engine->step(60999);
    EXPECT_TRUE(engine->autoRecoveryInFlight());
    engine->step(61000);
    EXPECT_TRUE(movedAside);
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
    EXPECT_EQ(engine->hintContent().text, s("retrying in the background — ready for your new take"));
    // The moved recovery no longer reaches the orb.
    recoverySink(DictationEvent::Final{resultOf({s("late")})});
    engine->step(61016);
    EXPECT_FALSE(engine->lastCommittedText());
}

TEST_F(FlowEngineTest, RecoveryOfANeverConnectedTakeIsSkipped) {
    auto engine = makeScripted();
    dictation->retryable = true;
    const QUuid take = QUuid::createUuid();
    dictation->retryTake = take;
    engine->onRetryTake = [](const auto&, const auto&, const auto&, DictationEventSink) { return true; };
    engine->onAutoRetryTake = [](const QUuid&, DictationEventSink) { return true; };
    engine->fnDown();
    engine->step(600);
    engine->fnUp();
    dictation->send(DictationEvent::Failure{TakeFailure::network(false)});
    engine->step(1000);
    EXPECT_FALSE(engine->autoRecoveryInFlight());
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
    EXPECT_EQ(engine->hintContent().text, s("couldn't get your text — your recording is saved, click Retry"));
    EXPECT_EQ(events(s("take.autoRecovery")).front().detail,
              s("stage=skipped_never_connected take=") + take.toString(QUuid::WithoutBraces).toLower());
    EXPECT_TRUE(engine->retryPending());
}

TEST_F(FlowEngineTest, LongTakesAreNotRecoveredAutomatically) {
    auto engine = makeScripted();
    dictation->retryable = true;
    dictation->retryTake = QUuid::createUuid();
    engine->onRetryTake = [](const auto&, const auto&, const auto&, DictationEventSink) { return true; };
    engine->onAutoRetryTake = [](const QUuid&, DictationEventSink) { return true; };
    engine->fnDown();
    dictation->send(DictationEvent::Opened{s("s")});
    engine->step(16);
    engine->fnUp();
    engine->step(300016);
    engine->fnDown(); // tap latch ended: stop after 300 s of audio
    ASSERT_EQ(engine->phase(), FlowPhase::processing);
    dictation->send(DictationEvent::Failure{TakeFailure::network(false)});
    engine->step(300100);
    EXPECT_FALSE(engine->autoRecoveryInFlight());
    bool skipped = false;
    for (const auto& event : events(s("take.autoRecovery")))
        skipped = skipped || event.detail->startsWith(s("stage=skipped_too_long"));
    EXPECT_TRUE(skipped);
}

TEST_F(FlowEngineTest, HotkeyMovesOnFromASlowDeliveryAfterTwentySeconds) {
    auto engine = makeScripted();
    engine->fnDown();
    dictation->send(DictationEvent::Segment{0, s("words so far")});
    engine->step(500);
    engine->fnUp();
    dictation->send(DictationEvent::DeliveryProgress{10, 100});
    engine->step(10000);
    engine->fnDown();
    EXPECT_EQ(engine->phase(), FlowPhase::processing);
    engine->fnUp();
    dictation->send(DictationEvent::DeliveryProgress{20, 100});
    engine->step(20500);
    engine->fnDown();
    // The slow take ends in its raw text, and a new take starts at once.
    EXPECT_EQ(engine->phase(), FlowPhase::listening);
    EXPECT_EQ(dictation->begins.size(), 2u);
    EXPECT_EQ(dictation->cancels.front(), TakeCancelReason::finalTimeout);
}

TEST_F(FlowEngineTest, RetryOfferedAfterAKeptFailureRunsInTheOrb) {
    auto engine = makeScripted();
    dictation->retryable = true;
    dictation->retryTake = QUuid::createUuid();
    engine->fnDown();
    engine->step(600);
    engine->fnUp();
    dictation->send(DictationEvent::Failure{TakeFailure::server(s("STT_DOWN"))});
    engine->step(1000);
    ASSERT_TRUE(engine->retryPending());
    EXPECT_EQ(engine->hintContent().text, s("transcription failed — take saved; press the retry key"));

    // The scripted service has no retry of its own; the host has none either.
    EXPECT_FALSE(engine->retryLastTakeClick());
    EXPECT_EQ(engine->step(1016).hint.text, s("couldn't start the retry — try again in a moment"));

    DictationEventSink retrySink;
    engine->onRetryLastTake = [&](DictationEventSink sink) {
        retrySink = std::move(sink);
        return true;
    };
    EXPECT_TRUE(engine->retryLastTakeClick());
    EXPECT_EQ(engine->phase(), FlowPhase::processing);
    EXPECT_EQ(engine->hintContent().text, s("hmm — retrying…"));
    EXPECT_EQ(engine->finalTimeoutDue(), 21016);
    retrySink(DictationEvent::Final{resultOf({s("retried words")})});
    runTo(*engine, 1400);
    EXPECT_EQ(engine->lastCommittedText(), s("retried words"));
}

TEST_F(FlowEngineTest, HostRetryRunsAsARecoveryWithoutDeadline) {
    auto engine = makeScripted();
    dictation->retryable = true;
    dictation->retryTake = QUuid::createUuid();
    std::optional<QUuid> asked;
    DictationEventSink sink;
    engine->onRetryTake = [&](const std::optional<QUuid>& take, const auto&, const auto&, DictationEventSink s_) {
        asked = take;
        sink = std::move(s_);
        return true;
    };
    engine->fnDown();
    engine->step(600);
    engine->fnUp();
    dictation->send(DictationEvent::Failure{TakeFailure::server(s("STT_DOWN"))});
    engine->step(1000);
    ASSERT_TRUE(engine->retryLastTakeClick());
    EXPECT_EQ(asked, dictation->retryTake);
    EXPECT_TRUE(engine->isRetryingInOrb());
    EXPECT_FALSE(engine->finalTimeoutDue());
    EXPECT_EQ(engine->hintContent().text, s("retrying your recording…"));
    sink(DictationEvent::Failure{TakeFailure::server(s("RECOVERY_AUDIO_UNAVAILABLE"))});
    engine->step(1100);
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
    EXPECT_EQ(engine->hintContent().text, s("this recording is gone — it can't be retried"));
    EXPECT_FALSE(engine->retryPending());
}

TEST_F(FlowEngineTest, HoverGroupAndSatelliteGraceTimes) {
    auto engine = makeScripted();
    engine->updateHover(HoverTarget::satSettings);
    EXPECT_TRUE(engine->groupHover());
    EXPECT_TRUE(engine->hovered());
    engine->step(100);
    engine->updateHover(HoverTarget::satExpand);
    engine->updateHover(std::nullopt);
    FlowFrame frame = engine->step(249);
    EXPECT_TRUE(engine->groupHover());
    EXPECT_FALSE(frame.hoveredTarget);
    engine->step(250);
    EXPECT_FALSE(engine->groupHover());
    EXPECT_FALSE(engine->hovered());
    EXPECT_TRUE(engine->needsRuntimeTicks()); // the expand satellite's grace time runs
    engine->step(600);
    EXPECT_FALSE(engine->needsRuntimeTicks());

    engine->updateHover(HoverTarget::orb);
    EXPECT_FALSE(engine->groupHover());
    engine->outsideClick();
    EXPECT_FALSE(engine->hovered());
}

TEST_F(FlowEngineTest, NewSessionSettingsAndNotes) {
    auto engine = makeScripted();
    int newSessions = 0;
    engine->onHeyVeskUserNewSession = [&] { ++newSessions; };
    const auto generation = engine->takeGeneration();
    engine->newSessionClick();
    EXPECT_EQ(newSessions, 1);
    EXPECT_EQ(engine->takeGeneration(), generation + 1);
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
    EXPECT_TRUE(engine->expanded());
    EXPECT_EQ(engine->hintContent().text, s("new session"));
    EXPECT_EQ(dictation->cancels.back(), TakeCancelReason::user);

    engine->hintCloseClick();
    EXPECT_FALSE(store.loadSettings().tooltips);
    FlowSettings pill = engine->settings();
    pill.orbSize = OrbSize::pill;
    engine->apply(pill);
    EXPECT_EQ(store.loadSettings().orbSize, OrbSize::pill);

    std::vector<QString> opened;
    engine->onOpenSystemSettings = [&](const QString& pane) { opened.push_back(pane); };
    int vesk = 0;
    engine->onOpenVesk = [&] { ++vesk; };
    engine->noteActionClick(OrbNoteAction::seeStorage);
    engine->noteActionClick(OrbNoteAction::chooseMic);
    EXPECT_EQ(opened, std::vector<QString>{s("storage")});
    EXPECT_EQ(vesk, 1);

    engine->expandClick();
    EXPECT_FALSE(engine->expanded());
    engine->addBoxHost();
    engine->removeBoxHost();
    engine->removeBoxHost();
    engine->fnDown();
    EXPECT_EQ(dictation->begins.back().renderActive, false);
}

TEST_F(FlowEngineTest, FinalTimeoutWaitsFiveSecondsForTheSeal) {
    for (const bool sealArrives : {true, false}) {
        auto engine = makeScripted();
        const QUuid take = QUuid::createUuid();
        dictation->retryTake = take;
        int autoRetries = 0;
        engine->onRetryTake = [](const auto&, const auto&, const auto&, DictationEventSink) { return true; };
        engine->onAutoRetryTake = [&](const QUuid&, DictationEventSink) { return ++autoRetries, true; };
        engine->fnDown();
        dictation->send(DictationEvent::Opened{s("s")});
        engine->step(500);
        engine->fnUp();
        engine->step(20500); // the final deadline passes
        EXPECT_EQ(engine->phase(), FlowPhase::processing);
        EXPECT_EQ(dictation->cancels.back(), TakeCancelReason::finalTimeout);
        if (sealArrives) {
            engine->step(22000);
            EXPECT_TRUE(engine->retainedAudioBecameReady(take));
            EXPECT_EQ(autoRetries, 1);
            EXPECT_TRUE(engine->autoRecoveryInFlight());
            continue;
        }
        engine->step(25499);
        EXPECT_EQ(engine->phase(), FlowPhase::processing);
        engine->step(25500);
        EXPECT_EQ(engine->phase(), FlowPhase::idle);
        EXPECT_EQ(engine->hintContent().text, s("couldn't finish your transcript — check Vesk History"));
        EXPECT_EQ(autoRetries, 0);
        // The audio sealed late still earns a retry offer.
        EXPECT_TRUE(engine->retainedAudioBecameReady(take));
        EXPECT_TRUE(engine->retryPending());
    }
}

TEST_F(FlowEngineTest, NearZoneNeedsTheOpenShapeToEnterWithPadTwo) {
    auto engine = makeScripted();
    engine->mouseMoved(0, 30, true);
    EXPECT_FALSE(engine->orbNear());
    engine->mouseMoved(0, 1.5, false); // resting on the pill itself
    EXPECT_TRUE(engine->orbNear());
}

TEST_F(FlowEngineTest, CancellingARetryInTheOrbHandsItToTheBackground) {
    auto engine = makeScripted();
    dictation->retryable = true;
    dictation->retryTake = QUuid::createUuid();
    engine->onRetryTake = [](const auto&, const auto&, const auto&, DictationEventSink) { return true; };
    std::optional<QUuid> moved;
    engine->onMoveAutoRetryToBackground = [&](const std::optional<QUuid>& take) { return moved = take, true; };
    engine->fnDown();
    engine->step(600);
    engine->fnUp();
    dictation->send(DictationEvent::Failure{TakeFailure::server(s("STT_DOWN"))});
    engine->step(1000);
    ASSERT_TRUE(engine->retryLastTakeClick());
    EXPECT_EQ(engine->cancelClick(), CancelClickOutcome::cancelled);
    EXPECT_EQ(moved, dictation->retryTake);
    EXPECT_EQ(engine->phase(), FlowPhase::idle);
    EXPECT_EQ(engine->hintContent().text, s("retrying in the background — ready for your new take"));
    EXPECT_EQ(events(s("take.autoRecovery")).front().detail,
              s("stage=moved_by_user trigger=cancelControl take=")
                  + dictation->retryTake->toString(QUuid::WithoutBraces).toLower());
}

TEST_F(FlowEngineTest, VoiceEditTipUntilLearned) {
    OrbBoxV3::setOn(true);
    platform::InMemoryUserDefaults defaults;
    OrbLearning learning(defaults);
    for (const bool learned : {false, true}) {
        learning.setUsedVoiceEdit(learned);
        auto engine = makeScripted();
        engine->learning = &learning;
        engine->fnDown();
        engine->step(600);
        engine->fnUp();
        dictation->send(DictationEvent::Final{resultOf({s("words")})});
        runTo(*engine, 1300);
        const bool tipped = std::any_of(engine->hintFlashes().begin(), engine->hintFlashes().end(),
                                        [](const auto& flash) { return flash.text == s("fn ⌃ to change what you just said"); });
        EXPECT_EQ(tipped, !learned);
    }
    // An action take marks voice edits as learned.
    learning.setUsedVoiceEdit(false);
    auto engine = makeScripted();
    engine->learning = &learning;
    engine->startActTake();
    EXPECT_TRUE(learning.usedVoiceEdit());
}
