#include "tests/Dictation/CoordinatorFixture.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Dictation/LiveDictationService.h"

using namespace vesk;
using namespace vesk::dictationtest;

namespace {

using Fixture = CoordinatorFixture;

nlohmann::json contextMessageOf(const devservice::DictationStreamService::Connection& connection) {
    for (const QString& text : connection.texts) {
        auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
        if (json.is_object() && json.value("type", "") == "context") return json;
    }
    return {};
}

int countOf(const devservice::DictationStreamService::Connection& connection, const std::string& type) {
    int n = 0;
    for (const QString& text : connection.texts) {
        auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
        if (json.is_object() && json.value("type", "") == type) ++n;
    }
    return n;
}

} // namespace

// The main road: audio captured before the stream opened is flushed first,
// in order, the rest follows, the manifest is verified, the final becomes a
// result and a capture in the store, the ledger closes and no audio stays.
TEST_F(Fixture, WholeTakeStreamsInOrderAndPersistsItsCapture) {
    stream.script().transcript = QStringLiteral("Hello from the take.");
    stream.script().interims = {{0, QStringLiteral("hello from"), true}, {1, QStringLiteral("partial"), false}};
    makeCoordinator();
    runTake(30, 20);

    const auto* final = last<DictationEvent::Final>();
    ASSERT_TRUE(final) << "the take failed";
    EXPECT_EQ(final->result.finalLines, QStringList{QStringLiteral("Hello from the take.")});
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].takeID, coordinator->currentTake()->takeID);

    const auto* connection = stream.last();
    ASSERT_TRUE(connection);
    // 50 captured + 10 frames of silence padding, every one in capture order.
    ASSERT_EQ(connection->sequences.size(), 60);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(connection->sequences[i], std::uint64_t(i));
    EXPECT_EQ(connection->pcm.left(640), pcm(0));
    EXPECT_EQ(connection->pcm.mid(49 * 640, 640), pcm(49));
    EXPECT_EQ(connection->pcm.right(640), QByteArray(640, '\0'));
    EXPECT_EQ(connection->invalidFrames, 0);
    EXPECT_EQ(countOf(*connection, "end_of_speech"), 1);

    // Segments: only final ones reach the sink.
    int segments = 0;
    for (const auto& e : events) segments += e.as<DictationEvent::Segment>() ? 1 : 0;
    EXPECT_EQ(segments, 1);
    const auto& trace = *final->result.latencyTrace;
    EXPECT_EQ(trace.counts.at(QStringLiteral("preconnect_flushed_frames")), 30);
    EXPECT_EQ(trace.stringMetadata.at(QStringLiteral("audio_integrity")), QStringLiteral("verified"));
    EXPECT_EQ(trace.stringMetadata.at(QStringLiteral("stop_route")), QStringLiteral("live_eos"));
    EXPECT_EQ(trace.counts.at(QStringLiteral("audio_silence_padding_frames")), 10);

    ASSERT_TRUE(pump([&] { return storedCaptures().size() == 1; }));
    const auto capture = storedCaptures().front();
    EXPECT_EQ(capture->id, coordinator->currentTake()->takeID);
    EXPECT_EQ(capture->formattedText, QStringLiteral("Hello from the take."));
    EXPECT_EQ(capture->status, QStringLiteral("complete"));
    EXPECT_EQ(capture->userId, owner);

    test::runSync(ledger->drain());
    EXPECT_TRUE(TakeLedger::openLedgers(ledger->directory()).empty());
    ASSERT_TRUE(pump([&] { return test::runSync(audioStore->indexEntries()).empty(); }));
}

// The context message carries what the take start decided.
TEST_F(Fixture, ContextMessageCarriesTheTakeAndItsSettings) {
    settings.defaults().setString(QStringLiteral("veskLanguageHint"), QStringLiteral("de"));
    makeCoordinator();
    runTake(5, 5);
    const auto context = contextMessageOf(*stream.last());
    ASSERT_TRUE(context.is_object());
    const QString sessionID = QString::fromStdString(context["session_id"].get<std::string>());
    EXPECT_EQ(sessionID, sessionID.toUpper());
    EXPECT_TRUE(parseUuid(sessionID));
    EXPECT_EQ(context["client_take_id"], uuidLowerString(coordinator->currentTake()->takeID).toStdString());
    EXPECT_EQ(context["language_hint"], "de");
    EXPECT_EQ(context["transcription_mode"], "codemix");
    EXPECT_EQ(context["selected_persona_slug"], "global");
    EXPECT_EQ(context["socket_generation"], 1);
    EXPECT_EQ(context["client_capabilities"]["addressed_pcm_v1"], true);
    EXPECT_EQ(context["client_capabilities"]["mid_session_screen_context_v1"], true);
    EXPECT_EQ(context["audio_protocol"], "addressed_pcm_v1");
    // The bearer resolved once was the one presented.
    EXPECT_EQ(tokenCalls, 1);
    EXPECT_EQ(service.webSocketConnections().last()->upgradeRequest().header("Authorization"), "Bearer tok-1");
}

// A coordinator whose capture hand-off is not wired persists nothing.
TEST_F(Fixture, UnwiredCaptureHandOffPersistsNothing) {
    makeCoordinator(std::nullopt, false);
    runTake(3, 3);
    ASSERT_TRUE(last<DictationEvent::Final>());
    EXPECT_TRUE(storedCaptures().empty());
}

TEST_F(Fixture, BeginRefusesABusyTakeAndAMissingTenant) {
    makeCoordinator();
    coordinator->begin(request(), sink());
    const auto generation = coordinator->generation();
    EXPECT_THROW(coordinator->begin(request(), sink()), DictationCoordinator::CoordinatorError);
    EXPECT_EQ(coordinator->generation(), generation);

    // Fifteen seconds after its stop a stuck take no longer blocks.
    ASSERT_TRUE(pump([&] { return streamOpen(); }));
    stream.script().finalDelay = std::chrono::minutes(5);
    coordinator->requestStop(EndOfSpeechInfo{EndOfSpeechInfo::Source::hotkeyRelease});
    clock.advance(14900ms);
    EXPECT_THROW(coordinator->begin(request(), sink()), DictationCoordinator::CoordinatorError);
    clock.advance(200ms);
    coordinator->begin(request(), sink());
    EXPECT_EQ(coordinator->generation(), generation + 1);

    auto deps = dependencies();
    deps.requiresTenantContext = true;
    deps.tenantScopeProvider = [] { return std::optional<CaptureTenantScope>(); };
    auto strict = DictationCoordinator::create(deps);
    try {
        strict->begin(request(), sink());
        FAIL() << "began without a tenant";
    } catch (const DictationCoordinator::CoordinatorError& error) {
        EXPECT_EQ(error.kind(), DictationCoordinator::CoordinatorError::Kind::tenantContextUnavailable);
    }
    EXPECT_EQ(strict->generation(), 0);
}

TEST_F(Fixture, DeniedMicrophoneFailsTheTake) {
    auto deps = dependencies();
    deps.micPreauthorized = [] { return false; };
    deps.requestMicPermission = []() -> QCoro::Task<bool> { co_return false; };
    makeCoordinator(deps);
    coordinator->begin(request(), sink());
    ASSERT_TRUE(pump([&] { return ended(); }));
    EXPECT_EQ(last<DictationEvent::Failure>()->failure, TakeFailure::server(QStringLiteral("MIC_DENIED")));
    EXPECT_TRUE(stream.connections().isEmpty());
}

// Missing frames are resent from the retained audio until the service has
// them all; then the manifest matches and the final is accepted.
TEST_F(Fixture, MissingFramesAreRepairedFromRetainedAudio) {
    stream.script().reportMissing = QList<AudioSequenceRange>{{3, 5}, {20, 20}};
    makeCoordinator();
    runTake(10, 15);
    const auto* final = last<DictationEvent::Final>();
    ASSERT_TRUE(final) << (last<DictationEvent::Failure>() ? last<DictationEvent::Failure>()->failure.label().toStdString() : "");
    const auto& trace = *final->result.latencyTrace;
    EXPECT_EQ(trace.counts.at(QStringLiteral("audio_repair_requested_frames")), 4);
    EXPECT_EQ(trace.counts.at(QStringLiteral("audio_repair_resent_frames")), 4);
    EXPECT_EQ(trace.stringMetadata.at(QStringLiteral("audio_integrity")), QStringLiteral("verified"));
    const auto* connection = stream.last();
    QSet<std::uint64_t> received(connection->sequences.begin(), connection->sequences.end());
    EXPECT_EQ(received.size(), 35);
    EXPECT_EQ(countOf(*connection, "end_of_speech"), 2);
}

// A service error ends the take with its failure and leaves the segments
// heard so far as a raw capture.
TEST_F(Fixture, ServiceErrorsBecomeTheirFailures) {
    struct Case {
        QString code;
        TakeFailure failure;
    };
    const std::vector<Case> cases{
        {QStringLiteral("USAGE_LIMIT_EXCEEDED"), TakeFailure::usageLimit()},
        {QStringLiteral("SERVICE_BUSY"), TakeFailure::busy()},
        {QStringLiteral("STT_NO_RESULT"), TakeFailure::empty()},
        {QStringLiteral("BRAND_NEW_CODE"), TakeFailure::server(QStringLiteral("BRAND_NEW_CODE"))},
    };
    makeCoordinator();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        events.clear();
        stream.script().errorCode = c.code;
        stream.script().interims = {{0, QStringLiteral("heard so far"), true}};
        runTake(2, 2);
        ASSERT_TRUE(last<DictationEvent::Failure>());
        EXPECT_EQ(last<DictationEvent::Failure>()->failure, c.failure);
        pump([] { return false; }, 40);
    }
    ASSERT_TRUE(pump([&] { return storedCaptures().size() == cases.size(); }));
    for (const auto& capture : storedCaptures()) {
        EXPECT_EQ(capture->rawText, QStringLiteral("heard so far"));
        EXPECT_EQ(capture->status, QStringLiteral("rawOnly"));
    }
}

TEST(CoordinatorFailureMap, EveryServiceCodeHasItsFailure) {
    using K = ServiceErrorCode::Kind;
    const std::vector<std::pair<K, TakeFailure>> table{
        {K::serviceBusy, TakeFailure::busy()},
        {K::protocolError, TakeFailure::server("PROTOCOL_ERROR")},
        {K::parseError, TakeFailure::server("PARSE_ERROR")},
        {K::contextTimeout, TakeFailure::server("CONTEXT_TIMEOUT")},
        {K::usageLimitExceeded, TakeFailure::usageLimit()},
        {K::usagePreflightUnavailable, TakeFailure::usageLimit()},
        {K::sttConnectFailed, TakeFailure::server("STT_CONNECT_FAILED")},
        {K::sttError, TakeFailure::server("STT_ERROR")},
        {K::sttUpstreamFailed, TakeFailure::server("STT_UPSTREAM_FAILED")},
        {K::emptyTranscript, TakeFailure::empty()},
        {K::memoryBuilderUnavailable, TakeFailure::server("MEMORY_BUILDER_UNAVAILABLE")},
        {K::memoryBuildFailed, TakeFailure::server("MEMORY_BUILD_FAILED")},
        {K::unauthorized, TakeFailure::unauthorized()},
        {K::idleTimeout, TakeFailure::idleTimeout()},
    };
    for (const auto& [kind, failure] : table) EXPECT_EQ(DictationCoordinator::failureFor(ServiceErrorCode(kind), 1), failure);
    EXPECT_EQ(DictationCoordinator::failureFor(ServiceErrorCode(K::sttNoResult), 59.9), TakeFailure::empty());
    EXPECT_EQ(DictationCoordinator::failureFor(ServiceErrorCode(K::sttNoResult), 60),
              TakeFailure::server("STT_NO_RESULT"));
    EXPECT_EQ(TakeFailure::usageLimit().label(), "usageLimit");
}

// The overlay's service: refusals become failure events, and stop and
// cancel reach only the take it started.
TEST_F(Fixture, LiveServiceOwnsOnlyItsTake) {
    makeCoordinator();
    const auto none = [] { return std::optional<QString>(); };
    const auto noApp = [] { return std::optional<AppContextWire>(); };
    LiveDictationService mine(coordinator, DictationCoordinator::SessionSource::orb,
                              DictationCoordinator::SessionSink::hostApp, [] { return false; }, none, noApp);
    LiveDictationService other(coordinator, DictationCoordinator::SessionSource::orb,
                               DictationCoordinator::SessionSink::hostApp, [] { return false; }, none, noApp);
    mine.begin(TakeKind::dictation, {}, false, sink());
    std::vector<DictationEvent> refused;
    other.begin(TakeKind::dictation, {}, false, [&](const DictationEvent& e) { refused.push_back(e); });
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].as<DictationEvent::Failure>()->failure, TakeFailure::server("TAKE_ALREADY_ACTIVE"));

    other.requestStop(EndOfSpeechInfo{EndOfSpeechInfo::Source::hotkeyRelease});
    other.cancel();
    EXPECT_TRUE(coordinator->isBusy());
    EXPECT_FALSE(coordinator->currentTake()->stopRequested);
    EXPECT_TRUE(other.activeLatencyTrace());
    mine.requestStop(EndOfSpeechInfo{EndOfSpeechInfo::Source::hotkeyRelease});
    EXPECT_TRUE(coordinator->currentTake()->stopRequested);
    mine.cancel();
    EXPECT_FALSE(coordinator->isBusy());
}

// End of speech carries the screen context captured with the take, and waits
// for it at most 800 ms.
TEST_F(Fixture, EndOfSpeechCarriesScreenContextWithinItsBudget) {
    struct Case {
        std::chrono::milliseconds captureTime;
        QString outcome;
        bool carried;
    };
    for (const Case& c : {Case{0ms, QStringLiteral("captured"), true},
                          Case{60000ms, QStringLiteral("budget_exhausted"), false}}) {
        SCOPED_TRACE(c.outcome.toStdString());
        events.clear();
        makeCoordinator();
        ManualClock* manual = &clock;
        const auto wait = c.captureTime;
        coordinator->setScreenContextCapture([manual, wait](bool) -> QCoro::Task<ScreenContextSnapshot> {
            if (wait.count() > 0) co_await manual->sleep(wait);
            ScreenContextSnapshot snapshot;
            snapshot.focusedField = FocusedFieldWire{42, QStringLiteral("com.example.notes"), QStringLiteral("Notes"),
                                                     QStringLiteral("AXTextArea")};
            snapshot.terms = {{ScreenTerm::Category::fileName, QStringLiteral("notes.txt"), std::nullopt}};
            co_return snapshot;
        });
        runTake(2, 2);
        const auto* final = last<DictationEvent::Final>();
        ASSERT_TRUE(final);
        EXPECT_EQ(final->result.latencyTrace->stringMetadata.at(QStringLiteral("screen_context_eos_outcome")), c.outcome);
        EXPECT_EQ(final->result.pasteContext->focusedField.has_value(), c.carried);
        EXPECT_EQ(final->result.pasteContext->knownFileNames.contains(QStringLiteral("notes.txt")), c.carried);
        nlohmann::json eos;
        for (const QString& text : stream.last()->texts) {
            auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
            if (json.is_object() && json.value("type", "") == "end_of_speech") eos = json;
        }
        EXPECT_EQ(eos.contains("focused_field"), c.carried);
        coordinator->cancel(TakeCancelReason::appQuit);
        pump([] { return false; }, 20);
    }
}
