#include "Platform/Clock.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Dictation/DictationCoordinator.h"
#include "VeskKit/Service/QtWebSocketTransport.h"
#include "VeskKit/Service/VeskServiceClient.h"
#include "devservice/DictationStreamService.h"
#include "tests/Stream/StreamTestSupport.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::devservice;
using namespace vesk::streamtest;
using namespace std::chrono_literals;

namespace {

const QString kSuffix = "take=" + kTakeID + " trace=" + kTraceID;

std::uint64_t sequenceOf(const QByteArray& frame) { return qFromBigEndian<quint64>(frame.constData() + 24); }

QList<std::uint64_t> sentSequences(const ScriptedTransport& transport) {
    QList<std::uint64_t> sequences;
    for (const auto& frame : transport.sentData) sequences.push_back(sequenceOf(frame));
    return sequences;
}

QList<AppEvent> labelled(AppEventStream& events, const QString& label) {
    QList<AppEvent> matching;
    while (auto event = events.tryNext())
        if (event->label == label) matching.push_back(*event);
    return matching;
}

std::shared_ptr<VeskServiceClient> openScripted(ManualClock& clock, const std::shared_ptr<ScriptedTransport>& transport,
                                                bool withToken = false) {
    auto client = VeskServiceClient::create(transport, clock);
    finish(start(client->openWithTimings(VeskEndpoint::local(),
                                         withToken ? std::optional<TokenProvider>(provideToken) : std::nullopt,
                                         takeContext(), 4000, std::nullopt)));
    return client;
}

// Moves the clock in 20 ms steps, letting resumed coroutines run, until
// `total` has passed or `done` holds.
void advanceInSteps(ManualClock& clock, std::chrono::milliseconds total, const std::function<bool()>& done = {}) {
    for (auto passed = 0ms; passed < total; passed += 20ms) {
        clock.advance(20ms);
        QCoreApplication::processEvents();
        if (done && done()) return;
    }
}

// MARK: Over real sockets

class StreamLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.start());
        endpoint = VeskEndpoint::custom(service.webSocketUrl(QStringLiteral("/v1/dictate/stream")));
    }

    std::shared_ptr<VeskServiceClient> makeClient() {
        return VeskServiceClient::create(std::make_shared<QtWebSocketTransport>(clock), clock);
    }

    ManualClock clock;
    DevService service{clock};
    DictationStreamService stream{service};
    VeskEndpoint endpoint = VeskEndpoint::local();
};

TEST_F(StreamLinkTest, OnlyAReceivedCloseFrameCarriesACloseCode) {
    struct Case {
        const char* name;
        std::function<void(WebSocketConnection&)> end;
        std::optional<std::int64_t> code;
    };
    const Case cases[] = {
        {"dropped without a close frame", [](WebSocketConnection& s) { s.drop(); }, std::nullopt},
        {"closed by the peer", [](WebSocketConnection& s) { s.close(4001); }, 4001},
    };
    for (const auto& c : cases) {
        auto client = makeClient();
        finish(start(client->openWithTimings(endpoint, TokenProvider(provideToken), takeContext(), 4000, 10000.0)));
        auto published = AppEventBus::shared().stream(256);
        c.end(*service.webSocketConnections().last());
        auto status = finish(start(nextStatus(client)));
        ASSERT_TRUE(status) << c.name;
        EXPECT_EQ(*status, DictationLinkStatus::lost(LinkLostReason::transportClosed)) << c.name;
        EXPECT_EQ(client->audioTelemetrySnapshot().wsCloseCode, c.code) << c.name;
        EXPECT_EQ(client->lastWebSocketCloseCodeValue(), c.code) << c.name;
        QStringList details;
        for (const auto& event : labelled(published, QStringLiteral("ws.transportClosed")))
            details << event.detail.value_or(QString());
        EXPECT_EQ(details, QStringList{c.code ? "code=" + QString::number(*c.code) : QStringLiteral("code=none")})
            << c.name;
    }
}

TEST_F(StreamLinkTest, APeerThatStopsReadingHoldsTheSenderAtTheQueueLimit) {
    RawStreamResponder stalled(std::nullopt);
    stalled.stopReadingAfterReady();
    auto client = makeClient();
    auto context = takeContext();
    context.clientCapabilities.addressedPCMV1 = false;
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/v1/dictate/stream").arg(stalled.port()));
    finish(start(client->openWithTimings(VeskEndpoint::custom(url), std::nullopt, context, 4000, 10000.0)));

    // Five minutes of audio, more than the socket buffers can hold, fed as it
    // would arrive while the event loop runs.
    const int given = 15000;
    for (int i = 0; i < given; ++i) {
        client->sendAudio(pcmFrame(i));
        if (i % 50 == 49)
            for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
    }
    EXPECT_GT(client->droppedFrames(), 0);
    // Only frames the socket wrote count as sent; the rest wait in the queue,
    // within its limit, and in the pump.
    const auto sent = client->audioTelemetrySnapshot().framesSocketSent;
    const auto held = given - sent - client->droppedFrames();
    EXPECT_GE(held, 1);
    EXPECT_LE(held, VeskServiceClient::maxPendingAudioFrames + 1);
    EXPECT_TRUE(client->isOpen());
    finish(start(collectVoid(client->close())));
}

// MARK: Acknowledgements

TEST(StreamClientAcknowledgements, AReportWithoutAGenerationIsThisSocketsOwn) {
    ManualClock clock;
    auto transport = std::make_shared<ScriptedTransport>();
    auto client = openScripted(clock, transport);
    transport->push(R"({"type":"audio_ack","highest_contiguous_sequence":40,"accepted_frame_count":41})");
    ASSERT_TRUE(finish(start(nextEvent(client))));
    EXPECT_EQ(client->highestAddressedFrameAcknowledged(), 40u);
    EXPECT_EQ(client->addressedFramesAcknowledged(), 41u);

    transport->push(R"({"type":"audio_incomplete","socket_generation":9,"highest_contiguous_sequence":3})");
    ASSERT_TRUE(finish(start(nextEvent(client))));
    EXPECT_EQ(client->highestAddressedFrameAcknowledged(), 40u);

    // The service's completion report counts whatever generation it names.
    transport->push(R"({"type":"audio_complete","socket_generation":9,"frame_count":77,"pcm_sha256":"ab"})");
    ASSERT_TRUE(finish(start(nextEvent(client))));
    EXPECT_EQ(client->addressedFramesAcknowledged(), 77u);
}

// MARK: Queue order and link loss

TEST(StreamClientQueue, PreconnectFramesQueueBehindAndReplayedFramesAheadOfLiveAudio) {
    ManualClock clock;
    {
        auto transport = std::make_shared<ScriptedTransport>();
        auto client = openScripted(clock, transport);
        transport->gate = StreamWaiter<bool>();
        client->sendAudio(pcmFrame(0)); // held in the pump
        client->sendAudio(pcmFrame(1));
        client->sendPreconnectAudio(pcmFrame(2));
        std::exchange(transport->gate, std::nullopt)->resolve(true);
        finish(start(collectVoid(client->endOfSpeech(EndOfSpeechMessage{}))));
        EXPECT_EQ(sentSequences(*transport), (QList<std::uint64_t>{0, 1, 2}));
    }
    {
        auto transport = std::make_shared<ScriptedTransport>();
        auto client = openScripted(clock, transport);
        client->beginOfflineBuffering(); // an open client is not offline
        EXPECT_FALSE(client->activeLinkLossReason());
        transport->gate = StreamWaiter<bool>();
        client->sendAudio(pcmFrame(0)); // held in the pump
        for (int i = 1; i <= 2; ++i) client->sendPreconnectAudio(pcmFrame(i));
        for (int i = 3; i <= 7; ++i) client->sendAudio(pcmFrame(i));
        client->sendReplayedAudio(pcmFrame(8));
        std::exchange(transport->gate, std::nullopt)->resolve(true);
        finish(start(collectVoid(client->endOfSpeech(EndOfSpeechMessage{}))));
        EXPECT_EQ(sentSequences(*transport), (QList<std::uint64_t>{0, 1, 2, 8, 3, 4, 5, 6, 7}));
        EXPECT_EQ(client->audioTelemetrySnapshot().preconnectFramesSocketSent, 3);
        EXPECT_EQ(client->lastEndOfSpeechMessage()->audioManifest->frameCount, 9u);
        EXPECT_EQ(client->linkLostBufferCount(), 0);

        // After a loss a replayed frame is kept; once closed without one it would be dropped.
        transport->deliver(TransportEvent::closed(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("url_error")));
        ASSERT_TRUE(finish(start(nextStatus(client))));
        client->sendReplayedAudio(pcmFrame(9));
        EXPECT_EQ(client->linkLostBufferCount(), 1);
        EXPECT_EQ(client->drainLinkLostBuffer(), QList<QByteArray>{pcmFrame(9)});
    }
    {
        auto transport = std::make_shared<ScriptedTransport>();
        auto client = openScripted(clock, transport);
        finish(start(collectVoid(client->close())));
        client->sendReplayedAudio(pcmFrame(0));
        EXPECT_EQ(client->linkLostBufferCount(), 0);
        EXPECT_EQ(client->audioFramesRejectedTransportNotOpenCount(), 0);
        EXPECT_EQ(client->audioTelemetrySnapshot().framesRejectedNotOpen, 0);
    }
}

TEST(StreamClientLinkLoss, AClientThatNeverOpenedBuffersOfflineAndIsDrained) {
    ManualClock clock;
    auto transport = std::make_shared<ScriptedTransport>();
    auto client = VeskServiceClient::create(transport, clock);
    client->beginOfflineBuffering();
    EXPECT_EQ(client->activeLinkLossReason(), LinkLostReason::transportClosed);
    EXPECT_FALSE(client->linkStatuses().tryNext()); // nothing was lost that the take had
    client->sendAudio(pcmFrame(0));
    client->sendReplayedAudio(pcmFrame(1));
    EXPECT_EQ(client->linkLostBufferCount(), 2);
    EXPECT_EQ(client->bufferedFramesAfterLinkDeathCount(), 2);
    EXPECT_EQ(client->audioFramesRejectedWhileIdleCount(), 0);

    // It is no longer idle: it cannot be opened or cancelled.
    auto open = start(client->openWithTimings(VeskEndpoint::local(), std::nullopt, takeContext(), 4000, std::nullopt));
    ASSERT_TRUE(pumpUntil([&] { return open->done; }));
    ASSERT_TRUE(open->error);
    EXPECT_EQ(clientError(open->error).kind(), ClientError::Kind::alreadyOpen);
    EXPECT_EQ(transport->connects, 0);
    finish(start(collectVoid(client->cancel(std::nullopt))));
    EXPECT_EQ(client->protocolTelemetrySnapshot().cancelNotOpen, 1);

    EXPECT_EQ(client->drainLinkLostBuffer(), (QList<QByteArray>{pcmFrame(0), pcmFrame(1)}));
    EXPECT_TRUE(client->drainLinkLostBuffer().isEmpty());
    EXPECT_EQ(client->bufferedFramesAfterLinkDeathCount(), 0);
    // The loss stays recorded: later frames are kept again, with their own numbers.
    client->sendAudio(pcmFrame(2));
    ASSERT_EQ(client->linkLostBufferCount(), 1);
    EXPECT_EQ(client->linkLostAudio().first().sequence, 2u);
    finish(start(collectVoid(client->close())));
    client->sendAudio(pcmFrame(3));
    EXPECT_EQ(client->linkLostBufferCount(), 2);
    EXPECT_EQ(client->activeLinkLossReason(), LinkLostReason::transportClosed);
}

// MARK: Opening

QCoro::Task<std::optional<AuthToken>> provideNothing() { co_return std::nullopt; }
QCoro::Task<std::optional<AuthToken>> provideFailure() {
    throw std::runtime_error("keychain locked");
    co_return std::nullopt;
}

TEST(StreamClientOpen, TheConnectBudgetAndWhatTheTokenProviderGives) {
    ManualClock clock;
    {
        auto transport = std::make_shared<ScriptedTransport>();
        auto client = VeskServiceClient::create(transport, clock);
        auto open = start(client->openWithTimings(VeskEndpoint::local(), std::nullopt, takeContext(), 4000, 0.0));
        ASSERT_TRUE(pumpUntil([&] { return open->done; }));
        ASSERT_TRUE(open->error);
        EXPECT_EQ(clientError(open->error).kind(), ClientError::Kind::connectTimeout);
        EXPECT_EQ(transport->connects, 0);
        EXPECT_EQ(client->lastOpenAttemptTelemetry()->result, "connect_timeout");
        EXPECT_FALSE(client->canSendControlFrames());
    }
    {
        auto transport = std::make_shared<ScriptedTransport>();
        auto client = VeskServiceClient::create(transport, clock);
        finish(start(client->openWithTimings(VeskEndpoint::local(), TokenProvider(provideNothing), takeContext(), 4000,
                                             std::nullopt)));
        EXPECT_FALSE(transport->request.hasRawHeader("Authorization"));
        EXPECT_EQ(client->lastOpenAttemptTelemetry()->tokenResult, "absent");
        EXPECT_EQ(client->openMilestones().bearerAttached, false);
        EXPECT_TRUE(client->isOpen());
    }
    {
        auto transport = std::make_shared<ScriptedTransport>();
        auto client = VeskServiceClient::create(transport, clock);
        auto open = start(client->openWithTimings(VeskEndpoint::local(), TokenProvider(provideFailure), takeContext(),
                                                  4000, std::nullopt));
        ASSERT_TRUE(pumpUntil([&] { return open->done; }));
        ASSERT_TRUE(open->error);
        EXPECT_THROW(std::rethrow_exception(open->error), std::runtime_error);
        EXPECT_EQ(transport->connects, 0);
        const auto attempt = client->lastOpenAttemptTelemetry();
        ASSERT_TRUE(attempt);
        EXPECT_EQ(attempt->tokenResult, "error");
        EXPECT_EQ(attempt->result, "other_error");
        EXPECT_FALSE(client->canSendControlFrames());
        EXPECT_FALSE(finish(start(nextEvent(client))).has_value());
    }
}

TEST(StreamClientOpen, AnUpgradeThatNeverCompletesRunsOutOfTheConnectBudget) {
    ManualClock clock;
    QTcpServer silent; // accepts the connection and never answers the upgrade
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    auto client = VeskServiceClient::create(std::make_shared<QtWebSocketTransport>(clock), clock);
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/v1/dictate/stream").arg(silent.serverPort()));
    auto open = start(client->openWithTimings(VeskEndpoint::custom(url), std::nullopt, takeContext(), 4000, 5000.0));
    ASSERT_TRUE(pumpUntil([&] { return silent.hasPendingConnections(); }));
    clock.advance(4999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(open->done);
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return open->done; }));
    ASSERT_TRUE(open->error);
    EXPECT_EQ(clientError(open->error).kind(), ClientError::Kind::connectTimeout);
    EXPECT_EQ(client->lastOpenAttemptTelemetry()->result, "connect_timeout");
    EXPECT_TRUE(client->openMilestones().transportStartRequested);
    EXPECT_FALSE(client->openMilestones().transportStartReturned);
}

// MARK: Catch-up, refresh and cancel outcomes

QList<AddressedAudioFrame> retained(std::uint64_t from, int count) {
    QList<AddressedAudioFrame> frames;
    for (int i = 0; i < count; ++i) frames.push_back({from + i, pcmFrame(int(from) + i)});
    return frames;
}

QString ackUpTo(std::uint64_t sequence) {
    return QStringLiteral(R"({"type":"audio_ack","socket_generation":1,"highest_contiguous_sequence":%1})").arg(sequence);
}

TEST(StreamClientCatchUp, WaitsForTheLastWholeGroupOfFiftyWhileAcknowledgementsMove) {
    ManualClock clock;
    auto transport = std::make_shared<ScriptedTransport>();
    auto client = openScripted(clock, transport);

    // Refused whole, before anything is queued.
    QList<AddressedAudioFrame> shortFrame = retained(0, 2);
    shortFrame[1].data.chop(1);
    for (const auto& bad : {retained(1, 3), shortFrame, QList<AddressedAudioFrame>{{0, pcmFrame(0)}, {2, pcmFrame(2)}}}) {
        auto refused = start(collectVoid(client->sendAddressedCatchUp(bad)));
        ASSERT_TRUE(pumpUntil([&] { return refused->done; }));
        ASSERT_TRUE(refused->error);
        EXPECT_EQ(clientError(refused->error), ClientError::serverError("INVALID_ADDRESSED_CATCH_UP"));
    }
    EXPECT_TRUE(transport->sentData.isEmpty());

    // 120 frames: done once frame 99 is acknowledged, not waiting for 119.
    auto first = start(collectVoid(client->sendAddressedCatchUp(retained(0, 120))));
    ASSERT_TRUE(pumpUntil([&] { return transport->sentData.size() == 120; }));
    transport->push(ackUpTo(98));
    advanceInSteps(clock, 1s);
    EXPECT_FALSE(first->done);
    transport->push(ackUpTo(99));
    advanceInSteps(clock, 100ms, [&] { return first->done; });
    ASSERT_TRUE(pumpUntil([&] { return first->done; }));
    EXPECT_FALSE(first->error);

    // The next batch (up to 219, so 199 is awaited): acknowledgements that
    // move restart the 15 s window; 15 s without movement end the wait.
    auto second = start(collectVoid(client->sendAddressedCatchUp(retained(120, 100))));
    ASSERT_TRUE(pumpUntil([&] { return transport->sentData.size() == 220; }));
    advanceInSteps(clock, 2s);
    transport->push(ackUpTo(150));
    advanceInSteps(clock, 14800ms);
    EXPECT_FALSE(second->done);
    advanceInSteps(clock, 400ms, [&] { return second->done; });
    ASSERT_TRUE(pumpUntil([&] { return second->done; }));
    ASSERT_TRUE(second->error);
    EXPECT_EQ(clientError(second->error), ClientError::transportClosed(std::nullopt));
    EXPECT_EQ(client->protocolTelemetrySnapshot().audioCatchupAckTimeouts, 1);
    EXPECT_TRUE(client->isOpen());
    EXPECT_EQ(client->audioTelemetrySnapshot().preconnectFramesSocketSent, 220);
}

TEST(StreamClientAuthRefresh, ARefusalThrowsAndSilenceReturnsFalse) {
    ManualClock clock;
    auto transport = std::make_shared<ScriptedTransport>();
    auto client = openScripted(clock, transport, /*withToken=*/true);
    auto published = AppEventBus::shared().stream(256);

    auto refused = start(client->authRefresh(QStringLiteral("t1")));
    ASSERT_TRUE(pumpUntil([&] { return transport->sentText.last().contains("auth_refresh"); }));
    transport->push(R"({"type":"auth_refresh_ack","ok":false})");
    ASSERT_TRUE(pumpUntil([&] { return refused->done; }));
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(clientError(refused->error).kind(), ClientError::Kind::authRefreshRejected);

    const auto sent = transport->sentText.size();
    auto silent = start(client->authRefresh(QStringLiteral("t2")));
    ASSERT_TRUE(pumpUntil([&] { return transport->sentText.size() > sent; }));
    clock.advance(3999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(silent->done);
    clock.advance(1ms);
    EXPECT_FALSE(finish(silent));
    EXPECT_TRUE(client->isOpen());

    const auto counters = client->protocolTelemetrySnapshot();
    EXPECT_EQ(counters.authRefreshAttempts, 2);
    EXPECT_EQ(counters.authRefreshRejected, 1);
    EXPECT_EQ(counters.authRefreshTimedOut, 1);
    EXPECT_EQ(counters.authRefreshAcked, 0);
    QStringList outcomes;
    for (const auto& event : labelled(published, QStringLiteral("ws.authRefreshOutcome"))) {
        EXPECT_EQ(event.severity, AppEvent::Severity::warning);
        EXPECT_EQ(event.category, AppEvent::Category::auth);
        outcomes << event.detail.value_or(QString());
    }
    EXPECT_EQ(outcomes, (QStringList{"outcome=rejected attempt=1 " + kSuffix, "outcome=timed_out attempt=1 " + kSuffix}));
}

TEST(StreamClientCancel, ASendThatFailsOrHangsStillClosesTheClient) {
    struct Case {
        const char* word;
        bool hangs;
        std::int64_t ProtocolTelemetrySnapshot::*counter;
        AppEvent::Severity severity;
    };
    const Case cases[] = {
        {"transport_failed", false, &ProtocolTelemetrySnapshot::cancelTransportFailed, AppEvent::Severity::warning},
        {"timed_out", true, &ProtocolTelemetrySnapshot::cancelTimedOut, AppEvent::Severity::info},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        auto transport = std::make_shared<ScriptedTransport>();
        auto client = openScripted(clock, transport);
        if (c.hangs)
            transport->textGate = StreamWaiter<bool>();
        else
            transport->cancelFailure = std::make_exception_ptr(std::runtime_error("socket gone"));
        auto published = AppEventBus::shared().stream(256);
        auto cancelled = start(collectVoid(client->cancel(DictationCoordinator::CancelReason::finalTimeout)));
        if (c.hangs) {
            clock.advance(799ms);
            QCoreApplication::processEvents();
            EXPECT_FALSE(cancelled->done) << c.word;
            clock.advance(1ms);
        }
        ASSERT_TRUE(pumpUntil([&] { return cancelled->done; })) << c.word;
        EXPECT_FALSE(client->canSendControlFrames()) << c.word;
        EXPECT_TRUE(transport->closed) << c.word;
        const auto counters = client->protocolTelemetrySnapshot();
        EXPECT_EQ(counters.cancelAttempts, 1) << c.word;
        EXPECT_EQ(counters.*c.counter, 1) << c.word;
        const auto events = labelled(published, QStringLiteral("ws.cancelSendOutcome"));
        ASSERT_EQ(events.size(), 1) << c.word;
        EXPECT_EQ(events[0].severity, c.severity) << c.word;
        EXPECT_EQ(events[0].detail, QStringLiteral("outcome=%1 reason=final_timeout ").arg(c.word) + kSuffix);
    }
}

} // namespace
