#include "Platform/Clock.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Service/QtWebSocketTransport.h"
#include "VeskKit/Service/VeskServiceClient.h"
#include "VeskKit/Styles/StylesPath.h"
#include "devservice/DictationStreamService.h"
#include "tests/Stream/StreamTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::devservice;
using namespace vesk::streamtest;
using namespace std::chrono_literals;

namespace {

class StreamClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.start());
        endpoint = VeskEndpoint::custom(service.webSocketUrl(QStringLiteral("/v1/dictate/stream")));
    }

    std::shared_ptr<VeskServiceClient> makeClient() {
        return VeskServiceClient::create(std::make_shared<QtWebSocketTransport>(clock), clock);
    }

    std::shared_ptr<Outcome<OpenTimings>> startOpen(const std::shared_ptr<VeskServiceClient>& client,
                                                    ContextMessage context = takeContext(),
                                                    std::optional<VeskEndpoint> at = std::nullopt) {
        return start(client->openWithTimings(at.value_or(endpoint), TokenProvider(provideToken), std::move(context),
                                             VeskServiceClient::ackTimeoutMs, 10000.0));
    }

    ManualClock clock;
    DevService service{clock};
    DictationStreamService stream{service};
    VeskEndpoint endpoint = VeskEndpoint::local();
};

TEST_F(StreamClientTest, CarriesAWholeTakeWithItsManifest) {
    auto client = makeClient();
    EXPECT_FALSE(client->lastOpenAttemptTelemetry());
    EXPECT_EQ(client->openMilestones(), OpenMilestones{});
    EXPECT_EQ(client->endOfSpeechMilestones().stage, "not_started");
    auto timings = finish(startOpen(client));
    EXPECT_EQ(timings.sessionID, "svc-session-1");
    ASSERT_TRUE(client->addressedAudioNegotiated());
    EXPECT_EQ(client->socketGeneration(), 1u);

    const auto& upgrade = service.webSocketConnections().last()->upgradeRequest();
    EXPECT_EQ(upgrade.header("Authorization"), "Bearer " + kToken.toUtf8());
    EXPECT_EQ(upgrade.header("X-Client-Platform"), ClientIdentity::current().platform.toUtf8());
    EXPECT_TRUE(upgrade.header("X-Client-Timezone").has_value());
    EXPECT_TRUE(upgrade.header("traceparent").value_or("").startsWith("00-11111111222233334444555555555555-"));
    auto context = nlohmann::json::parse(stream.last()->texts.first().toStdString());
    EXPECT_EQ(context["audio_protocol"], "addressed_pcm_v1");
    EXPECT_EQ(context["socket_generation"], 1);

    // The open is on record, and its connection identifier went out as a header.
    const auto attempt = client->lastOpenAttemptTelemetry();
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->result, "ok");
    EXPECT_EQ(attempt->tokenResult, "present");
    EXPECT_EQ(attempt->completedMs, timings.readyReceivedMs);
    EXPECT_EQ(attempt->ackReceivedMs, timings.wsAckReceivedMs);
    EXPECT_EQ(attempt->readyWaitStartedMs, attempt->contextSendCompletedMs);
    EXPECT_TRUE(attempt->transportHandshake.taskResumedMs);
    EXPECT_TRUE(attempt->transportHandshake.httpUpgradeCompletedMs);
    ASSERT_TRUE(attempt->connectionID);
    EXPECT_EQ(upgrade.header("X-Vesk-Connection-ID"), attempt->connectionID->toUtf8());
    const OpenMilestones allSet{true, true, true, true, true, true, true};
    EXPECT_EQ(client->openMilestones(), allSet);
    EXPECT_EQ(client->protocolTelemetrySnapshot().contextTransportAccepted, 1);
    bool diagnosed = false;
    for (const auto& event : AppEventBus::shared().recent(AppEventBus::ringCapacity)) {
        const QString detail = event.detail.value_or(QString());
        if (event.label == "ws.connectionDiagnostic" && detail.contains("connection_id=" + *attempt->connectionID)) {
            diagnosed = true;
            EXPECT_TRUE(detail.contains("stage=open_finished"));
            EXPECT_TRUE(detail.contains("result=ok"));
            EXPECT_TRUE(detail.contains("http_upgrade_observed=true"));
            EXPECT_TRUE(detail.contains("take=" + kTakeID));
        }
    }
    EXPECT_TRUE(diagnosed);

    // A time-out left over from the ack wait fails nothing later.
    clock.advance(5s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(client->isOpen());

    EXPECT_FALSE(client->finalTransportReceivedMs());
    QByteArray allPcm;
    for (int i = 0; i < 60; ++i) {
        client->sendAudio(pcmFrame(i));
        allPcm += pcmFrame(i);
    }
    auto eos = finish(start(client->endOfSpeechWithTimings(EndOfSpeechMessage{})));
    EXPECT_EQ(eos.audioFramesSocketSent, 60);
    EXPECT_EQ(eos.audioBytesSocketSent, 60 * 640);
    const auto eosMilestones = client->endOfSpeechMilestones();
    EXPECT_EQ(eosMilestones.stage, "transport_accepted");
    EXPECT_EQ(eosMilestones.audioFramesSocketSent, 60);
    EXPECT_EQ(eosMilestones.eosTransportAcceptedMs, eos.eosTransportAcceptedMs);
    auto manifest = client->lastEndOfSpeechMessage()->audioManifest;
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->frameCount, 60u);
    EXPECT_EQ(manifest->finalFrameSequence, 59u);
    EXPECT_EQ(manifest->pcmByteCount, 60u * 640);
    Sha256 digest;
    digest.update(allPcm);
    EXPECT_EQ(manifest->pcmSHA256, QString::fromLatin1(digest.finalize().toHex()));

    auto messages = finish(start(readUntilFinal(client)));
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(std::get<server::Final>(messages.last()).payload.formattedText, "hello world");
    // Stamped before the final reached `events`, readable without the client's turn.
    ASSERT_TRUE(client->finalTransportReceivedMs() && client->finalDecodedMs());
    EXPECT_GE(*client->finalDecodedMs(), *client->finalTransportReceivedMs());
    EXPECT_GE(*client->finalTransportReceivedMs(), eos.eosTransportAcceptedMs);
    EXPECT_EQ(client->framesWithFailedTransportSendCount(), 0);
    EXPECT_EQ(client->bufferedFramesAfterLinkDeathCount(), 0);
    bool matched = false;
    for (const auto& message : messages)
        if (auto* complete = std::get_if<server::AudioComplete>(&message))
            matched = client->matchesExpectedAudioComplete(complete->socketGeneration, complete->frameCount,
                                                           complete->pcmSHA256);
    EXPECT_TRUE(matched);
    QList<std::uint64_t> expected;
    for (std::uint64_t i = 0; i < 60; ++i) expected.push_back(i);
    EXPECT_EQ(stream.last()->sequences, expected);
    EXPECT_EQ(stream.last()->pcm, allPcm);
    EXPECT_EQ(stream.last()->invalidFrames, 0);
    EXPECT_TRUE(stream.last()->texts.last().contains("\"audio_manifest\""));

    finish(start(collectVoid(client->close())));
    EXPECT_FALSE(client->isOpen());
    for (const auto& event : AppEventBus::shared().recent(AppEventBus::ringCapacity)) {
        EXPECT_FALSE(event.label.contains(kToken));
        EXPECT_FALSE(event.detail.value_or(QString()).contains(kToken));
    }
}

TEST_F(StreamClientTest, RefusedUpgradeReportsItsStatus) {
    service.setAcceptedTokens({"another-token"});
    auto refused401 = startOpen(makeClient());
    EXPECT_TRUE(pumpUntil([&] { return refused401->done; }));
    ASSERT_TRUE(refused401->error);
    EXPECT_EQ(clientError(refused401->error), ClientError::unauthorizedUpgrade(401));

    RawStreamResponder forbidden(403);
    QUrl url(QStringLiteral("ws://127.0.0.1:%1/v1/dictate/stream").arg(forbidden.port()));
    auto client = makeClient();
    auto refused403 = startOpen(client, takeContext(), VeskEndpoint::custom(url));
    EXPECT_TRUE(pumpUntil([&] { return refused403->done; }));
    ASSERT_TRUE(refused403->error);
    EXPECT_EQ(clientError(refused403->error), ClientError::unauthorizedUpgrade(403));
    const auto attempt = client->lastOpenAttemptTelemetry();
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->result, "unauthorized_upgrade");
    EXPECT_FALSE(attempt->transportHandshake.httpUpgradeCompletedMs);
    EXPECT_TRUE(client->openMilestones().transportStartRequested);
    EXPECT_FALSE(client->openMilestones().transportStartReturned);

    // A second open changes nothing on record.
    auto again = start(client->openWithTimings(endpoint, std::nullopt, takeContext(), 4000, std::nullopt));
    EXPECT_TRUE(pumpUntil([&] { return again->done; }));
    ASSERT_TRUE(again->error);
    EXPECT_EQ(clientError(again->error).kind(), ClientError::Kind::alreadyOpen);
    EXPECT_EQ(client->lastOpenAttemptTelemetry(), attempt);
}

TEST_F(StreamClientTest, HandshakeFailures) {
    struct Case {
        const char* name;
        std::function<void(DictationStreamService::Script&)> script;
        bool advanceClock;
        ClientError expected;
    };
    const Case cases[] = {
        {"no ack", [](auto& s) { s.sendAck = false; }, true, ClientError(ClientError::Kind::ackTimeout)},
        {"no ready", [](auto& s) { s.sendReady = false; }, true, ClientError(ClientError::Kind::readyTimeout)},
        {"ready of another generation", [](auto& s) { s.readyGenerationOverride = 7; }, false,
         ClientError::serverError("ADDRESSED_READY_MISMATCH")},
        {"error while opening",
         [](auto& s) { s.extraAfterAck = {R"({"type":"error","code":"SERVICE_BUSY","message":"later"})"}; }, false,
         ClientError::serverError("SERVICE_BUSY", QString("later"))},
    };
    for (const auto& c : cases) {
        stream.script() = {};
        c.script(stream.script());
        auto client = makeClient();
        auto open = startOpen(client);
        if (c.advanceClock) {
            const auto connections = stream.connections().size();
            ASSERT_TRUE(pumpUntil([&] { return stream.connections().size() > connections; })) << c.name;
            QCoreApplication::processEvents();
            clock.advance(4s);
            pumpUntil([&] { return open->done; }, std::chrono::milliseconds(300));
            clock.advance(16s);
        }
        EXPECT_TRUE(pumpUntil([&] { return open->done; })) << c.name;
        ASSERT_TRUE(open->error) << c.name;
        EXPECT_EQ(clientError(open->error), c.expected) << c.name;
        EXPECT_FALSE(client->isOpen());
        ASSERT_TRUE(client->lastOpenAttemptTelemetry()) << c.name;
        EXPECT_EQ(client->lastOpenAttemptTelemetry()->result, VeskServiceClient::openFailureLabel(open->error)) << c.name;
        EXPECT_NE(client->lastOpenAttemptTelemetry()->result, "in_progress") << c.name;
    }
}

TEST_F(StreamClientTest, CleartextToAnotherHostIsRefused) {
    auto open = startOpen(makeClient(), takeContext(), VeskEndpoint::custom(QUrl("ws://example.com/v1/dictate/stream")));
    EXPECT_TRUE(pumpUntil([&] { return open->done; }));
    ASSERT_TRUE(open->error);
    EXPECT_EQ(clientError(open->error).kind(), ClientError::Kind::transportClosed);
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(StreamClientTest, JunkFramesAreDroppedAndTheTakeGoesOn) {
    stream.script().extraAfterAck = {"not json", R"({"type":"mystery"})", R"({"type":"pong"})",
                                     R"({"type":"interim","text":"hel"})"};
    auto client = makeClient();
    finish(startOpen(client));
    service.webSocketConnections().last()->sendBinary(QByteArray(10, 'x'));
    service.webSocketConnections().last()->sendText(R"({"type":"route_hint","route":"r"})");
    auto first = finish(start(nextEvent(client)));
    ASSERT_TRUE(first && std::holds_alternative<server::Interim>(*first));
    auto second = finish(start(nextEvent(client)));
    ASSERT_TRUE(second && std::holds_alternative<server::RouteHint>(*second));
    EXPECT_TRUE(client->isOpen());
}

TEST_F(StreamClientTest, LostLinkKeepsAudioForTheNextConnection) {
    stream.script().closeAfterFrames = std::make_pair(5, 4000);
    auto client = makeClient();
    finish(startOpen(client));
    for (int i = 0; i < 5; ++i) client->sendAudio(pcmFrame(i));
    auto status = finish(start(nextStatus(client)));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, DictationLinkStatus::lost(LinkLostReason::transportClosed));
    for (int i = 5; i < 8; ++i) client->sendAudio(pcmFrame(i));
    EXPECT_EQ(client->linkLostAudio().size(), 3);
    EXPECT_EQ(client->bufferedFramesAfterLinkDeathCount(), 3);
    EXPECT_EQ(client->framesNotSentAfterLinkDeathCount(), 0);
    EXPECT_EQ(client->linkLostAudio().first().sequence, 5u);
    EXPECT_FALSE(finish(start(nextStatus(client))).has_value()); // the stream ended

    // The take moves to a new connection and catches up its retained audio.
    stream.script().closeAfterFrames.reset();
    auto next = makeClient();
    finish(startOpen(next, takeContext(2)));
    QList<AddressedAudioFrame> retained;
    for (int i = 0; i < 8; ++i) retained.push_back({std::uint64_t(i), pcmFrame(i)});
    finish(start(collectVoid(next->sendAddressedCatchUp(retained))));
    finish(start(next->endOfSpeechWithTimings(EndOfSpeechMessage{})));
    auto messages = finish(start(readUntilFinal(next)));
    EXPECT_TRUE(std::holds_alternative<server::Final>(messages.last()));
    EXPECT_EQ(stream.last()->generation, 2u);
    EXPECT_EQ(stream.last()->sequences.size(), 8);
    EXPECT_EQ(next->audioTelemetrySnapshot().preconnectFramesSocketSent, 8);
}

TEST_F(StreamClientTest, TheLinkLostBufferKeepsTheNewestMinuteOfAudio) {
    stream.script().closeAfterFrames = std::make_pair(2, 4000);
    auto client = makeClient();
    finish(startOpen(client));
    for (int i = 0; i < 2; ++i) client->sendAudio(pcmFrame(i));
    ASSERT_TRUE(finish(start(nextStatus(client))).has_value());
    const int given = VeskServiceClient::linkLostBufferCapFrames + 5;
    for (int i = 2; i < 2 + given; ++i) client->sendAudio(pcmFrame(i));
    EXPECT_EQ(client->bufferedFramesAfterLinkDeathCount(), VeskServiceClient::linkLostBufferCapFrames);
    EXPECT_EQ(client->framesEvictedAfterLinkDeathCount(), 5);
    EXPECT_EQ(client->framesNotSentAfterLinkDeathCount(), 5);
    EXPECT_EQ(client->framesWithFailedTransportSendCount(), 0);
    const auto audio = client->audioTelemetrySnapshot();
    EXPECT_EQ(audio.irrecoverablyLostFramesAfterLinkDeath, 5);
    EXPECT_EQ(audio.irrecoverablyLostBytesAfterLinkDeath, 5 * 640);
    EXPECT_EQ(audio.linkLostBufferedFrames, VeskServiceClient::linkLostBufferCapFrames);
    EXPECT_EQ(audio.wsCloseCode, 4000);
    // The oldest went first: the buffer starts right after the evicted frames.
    EXPECT_EQ(client->linkLostAudio().first().sequence, 2u + 5u);
}

TEST_F(StreamClientTest, AFailedAudioSendIsCountedAndItsFrameKeptFirst) {
    auto client = makeClient();
    finish(startOpen(client));
    auto* socket = service.webSocketConnections().last();
    client->sendAudio(pcmFrame(0));
    client->sendAudio(QByteArray(639, 0)); // cannot be addressed: the pump dies on it
    client->sendAudio(pcmFrame(2));
    ASSERT_TRUE(finish(start(nextStatus(client))).has_value());
    EXPECT_EQ(client->activeLinkLossReason(), LinkLostReason::audioSendFailed);
    EXPECT_EQ(client->framesWithFailedTransportSendCount(), 1);
    EXPECT_EQ(client->framesNotSentAfterLinkDeathCount(), 0);
    EXPECT_EQ(client->bufferedFramesAfterLinkDeathCount(), 2);
    client->sendAudio(pcmFrame(3));
    EXPECT_EQ(client->bufferedFramesAfterLinkDeathCount(), 3);
    QList<std::uint64_t> kept;
    for (const auto& frame : client->linkLostAudio()) kept.push_back(frame.sequence);
    EXPECT_EQ(kept, (QList<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(client->audioTelemetrySnapshot().transportErrorKind, "audio_send_error");
    EXPECT_TRUE(pumpUntil([&] { return socket->closeCode().has_value(); }));
    EXPECT_EQ(stream.last()->sequences, QList<std::uint64_t>{0});
}

TEST_F(StreamClientTest, TheContextAsksForStackedRulesWhileAStylesOwnerIsApplied) {
    for (const auto& owner : {std::optional<QString>(QStringLiteral("user-1")), std::optional<QString>()}) {
        StylesPath::shared().applyOwner(owner);
        EXPECT_EQ(StylesPath::isOn(), owner.has_value());
        auto client = makeClient();
        finish(startOpen(client));
        const auto context = nlohmann::json::parse(stream.last()->texts.first().toStdString());
        EXPECT_EQ(context.contains("custom_rules_mode"), owner.has_value());
        if (owner) {
            EXPECT_EQ(context["custom_rules_mode"], "stacked");
        }
        finish(start(collectVoid(client->close())));
    }
    StylesPath::shared().applyOwner(std::nullopt);
}

TEST_F(StreamClientTest, SilentPeerIsDeclaredDeadAfterThePongDeadline) {
    RawStreamResponder silent(std::nullopt);
    QUrl url(QStringLiteral("ws://127.0.0.1:%1/v1/dictate/stream").arg(silent.port()));
    auto client = makeClient();
    auto context = takeContext();
    context.clientCapabilities.addressedPCMV1 = false;
    finish(startOpen(client, context, VeskEndpoint::custom(url)));
    ASSERT_TRUE(client->isOpen());
    clock.advance(20s);
    QCoreApplication::processEvents();
    clock.advance(7s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(client->isOpen());
    clock.advance(1s);
    EXPECT_TRUE(pumpUntil([&] { return client->activeLinkLossReason().has_value(); }));
    EXPECT_EQ(client->activeLinkLossReason(), LinkLostReason::pongTimeout);
    EXPECT_FALSE(client->isOpen());
}

TEST_F(StreamClientTest, CancelSendsItsReasonAndEndsTheSession) {
    auto client = makeClient();
    finish(startOpen(client));
    finish(start(collectVoid(client->cancel(TakeCancelReason::user))));
    EXPECT_FALSE(client->isOpen());
    EXPECT_TRUE(pumpUntil([&] { return stream.last()->texts.contains(R"({"reason":"user_discard","type":"cancel"})"); }));
    EXPECT_FALSE(finish(start(nextEvent(client))).has_value());
}

TEST_F(StreamClientTest, DroppingAnOpenClientWithoutCloseIsSafe) {
    auto client = makeClient();
    finish(startOpen(client));
    for (int i = 0; i < 20; ++i) client->sendAudio(pcmFrame(i));
    client.reset();
    clock.advance(30s);
    EXPECT_TRUE(pumpUntil([&] { return service.webSocketConnections().last()->closeCode().has_value(); }));
}

TEST(QtWebSocketTransportTest, OverflowEndsTheStreamAndClosesWith1008) {
    ManualClock clock;
    DevService service{clock};
    service.webSocketRoute(QStringLiteral("/flood"), WebSocketHandlers{[](WebSocketConnection& s) {
                                                                            for (int i = 0; i < 513; ++i)
                                                                                s.sendText(QString::number(i));
                                                                        },
                                                                        {}, {}, {}});
    ASSERT_TRUE(service.start());
    QtWebSocketTransport transport;
    finish(start(collectVoid(transport.connect(QNetworkRequest(service.webSocketUrl("/flood")), {}))));
    EXPECT_TRUE(pumpUntil([&] { return service.webSocketConnections().last()->closeCode().has_value(); }));
    EXPECT_EQ(service.webSocketConnections().last()->closeCode(), 1008);
    auto first = finish(start(transport.nextEvent()));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "1") << first->text.toStdString(); // the oldest was discarded
    for (int i = 2; i < 513; ++i) finish(start(transport.nextEvent()));
    auto end = start(transport.nextEvent());
    EXPECT_TRUE(pumpUntil([&] { return end->done; }));
    EXPECT_TRUE(end->error);
    EXPECT_THROW(finish(start(collectVoid(transport.sendText("x")))), TransportError);
}

} // namespace

namespace {

TEST_F(StreamClientTest, AcknowledgementsCountOnlyForTheirOwnSocket) {
    auto client = makeClient();
    finish(startOpen(client));
    auto* socket = service.webSocketConnections().last();
    socket->sendText(R"({"type":"audio_ack","socket_generation":9,"highest_contiguous_sequence":40})");
    socket->sendText(R"({"type":"interim","text":"a"})");
    auto first = finish(start(nextEvent(client)));
    ASSERT_TRUE(first && std::holds_alternative<server::AudioAck>(*first));
    EXPECT_FALSE(client->highestAddressedFrameAcknowledged().has_value());
    socket->sendText(R"({"type":"audio_ack","socket_generation":1,"highest_contiguous_sequence":40})");
    finish(start(nextEvent(client)));
    finish(start(nextEvent(client)));
    EXPECT_EQ(client->highestAddressedFrameAcknowledged(), 40u);

    // The latest report replaces the counts; one without a mark clears it.
    socket->sendText(R"({"type":"audio_ack","socket_generation":1,"highest_contiguous_sequence":12,)"
                     R"("accepted_frame_count":13,"duplicate_frame_count":2})");
    finish(start(nextEvent(client)));
    EXPECT_EQ(client->highestAddressedFrameAcknowledged(), 12u);
    EXPECT_EQ(client->addressedFramesAcknowledged(), 13u);
    EXPECT_EQ(client->addressedDuplicateFrames(), 2u);
    socket->sendText(R"({"type":"audio_ack","socket_generation":1,"accepted_frame_count":13})");
    finish(start(nextEvent(client)));
    EXPECT_FALSE(client->highestAddressedFrameAcknowledged().has_value());
    EXPECT_EQ(client->addressedDuplicateFrames(), 0u);
}

TEST_F(StreamClientTest, MidStreamAuthRefresh) {
    auto client = makeClient();
    finish(startOpen(client));
    finish(start(collectVoid(client->refreshAuth(QStringLiteral("fresh/token")))));
    EXPECT_TRUE(stream.last()->texts.contains(R"({"token":"fresh/token","type":"auth_refresh"})"));

    struct Case {
        std::optional<bool> answer;
        bool advanceClock;
    };
    for (const auto& c : {Case{false, false}, Case{std::nullopt, true}}) {
        stream.script().authRefreshAnswer = c.answer;
        auto refused = start(collectVoid(client->refreshAuth(QStringLiteral("t2"))));
        if (c.advanceClock) {
            const auto sent = stream.last()->texts.size();
            ASSERT_TRUE(pumpUntil([&] { return stream.last()->texts.size() > sent; }));
            clock.advance(4s);
        }
        EXPECT_TRUE(pumpUntil([&] { return refused->done; }));
        ASSERT_TRUE(refused->error);
        EXPECT_EQ(clientError(refused->error).kind(), ClientError::Kind::authRefreshRejected);
        EXPECT_TRUE(client->isOpen());
    }
}

} // namespace

namespace {

std::uint64_t sequenceOf(const QByteArray& frame) { return qFromBigEndian<quint64>(frame.constData() + 24); }

TEST(StreamClientSendQueue, BackPressureDropsTheOldestLiveFrameOnly) {
    ManualClock clock;
    auto transport = std::make_shared<ScriptedTransport>();
    auto client = VeskServiceClient::create(transport, clock);
    finish(start(client->openWithTimings(VeskEndpoint::local(), std::nullopt, takeContext(), 4000, std::nullopt)));
    transport->gate = StreamWaiter<bool>();

    const int exempt = 200;
    auto published = AppEventBus::shared().stream(4096);
    client->sendAudio(pcmFrame(0)); // taken by the pump, held at the gate
    for (int i = 1; i <= exempt; ++i) client->sendPreconnectAudio(pcmFrame(i));
    for (int i = 0; i < VeskServiceClient::maxPendingAudioFrames + 3; ++i) client->sendAudio(pcmFrame(1000 + i));
    EXPECT_EQ(client->droppedFrames(), 3);
    int warnings = 0;
    while (auto event = published.tryNext())
        if (event->label == "ws.backpressureDropping") ++warnings;
    EXPECT_EQ(warnings, 1);

    transport->gate->resolve(true);
    transport->gate.reset();
    finish(start(client->endOfSpeechWithTimings(EndOfSpeechMessage{})));
    const auto& sent = transport->sentData;
    ASSERT_EQ(sent.size(), 1 + exempt + VeskServiceClient::maxPendingAudioFrames);
    for (int i = 0; i <= exempt; ++i) EXPECT_EQ(sequenceOf(sent[i]), std::uint64_t(i));
    // Live frames 201, 202 and 203 (the oldest) were dropped but still counted.
    EXPECT_EQ(sequenceOf(sent[exempt + 1]), std::uint64_t(exempt + 4));
    EXPECT_EQ(client->lastEndOfSpeechMessage()->audioManifest->frameCount,
              std::uint64_t(1 + exempt + VeskServiceClient::maxPendingAudioFrames + 3));
    EXPECT_EQ(client->audioTelemetrySnapshot().preconnectFramesSocketSent, exempt);
}

TEST(StreamClientSendQueue, AMisSizedAddressedFrameEndsTheConnection) {
    ManualClock clock;
    auto transport = std::make_shared<ScriptedTransport>();
    auto client = VeskServiceClient::create(transport, clock);
    finish(start(client->openWithTimings(VeskEndpoint::local(), std::nullopt, takeContext(), 4000, std::nullopt)));
    client->sendAudio(pcmFrame(0));
    client->sendAudio(QByteArray(639, 0));
    EXPECT_TRUE(pumpUntil([&] { return client->activeLinkLossReason().has_value(); }));
    EXPECT_EQ(client->activeLinkLossReason(), LinkLostReason::audioSendFailed);
    EXPECT_FALSE(client->isOpen());
    EXPECT_TRUE(transport->closed);
    ASSERT_EQ(client->linkLostAudio().size(), 1);
    EXPECT_EQ(client->linkLostAudio().first().sequence, 1u);
    // Audio given after the loss is kept for the next connection too.
    client->sendAudio(pcmFrame(2));
    EXPECT_EQ(client->linkLostAudio().size(), 2);
}

TEST(StreamClientSendQueue, ScreenContextRequestsAreAnswered) {
    ManualClock clock;
    auto transport = std::make_shared<ScriptedTransport>();
    auto client = VeskServiceClient::create(transport, clock);
    finish(start(client->openWithTimings(VeskEndpoint::local(), std::nullopt, takeContext(), 4000, std::nullopt)));
    transport->push(R"({"type":"screen_context_request","request_id":"q1","max_nodes":3})");
    auto request = finish(start(nextEvent(client)));
    ASSERT_TRUE(request && std::holds_alternative<server::ScreenContextRequest>(*request));
    finish(start(collectVoid(client->sendScreenContext("q1", {}))));
    EXPECT_EQ(transport->sentText.last(), R"({"request_id":"q1","screen_nodes":[],"type":"screen_context"})");
}

} // namespace

namespace {

TEST(StreamClientLiveness, AMissedPongIsForgivenWhileAcknowledgementsAdvance) {
    ManualClock clock;
    auto transport = std::make_shared<ScriptedTransport>();
    auto client = VeskServiceClient::create(transport, clock);
    finish(start(client->openWithTimings(VeskEndpoint::local(), std::nullopt, takeContext(), 4000, std::nullopt)));

    clock.advance(20s);
    EXPECT_TRUE(pumpUntil([&] { return transport->pings == 1; }));
    transport->push(R"({"type":"audio_ack","socket_generation":1,"highest_contiguous_sequence":3})");
    clock.advance(8s);
    EXPECT_TRUE(pumpUntil([&] { return client->pingsForgiven() == 1; }));
    EXPECT_TRUE(client->isOpen());

    clock.advance(20s);
    EXPECT_TRUE(pumpUntil([&] { return transport->pings == 2; }));
    clock.advance(8s);
    EXPECT_TRUE(pumpUntil([&] { return client->activeLinkLossReason().has_value(); }));
    EXPECT_EQ(client->activeLinkLossReason(), LinkLostReason::pongTimeout);
    EXPECT_FALSE(client->isOpen());
}

} // namespace

namespace {

QStringList diagnosticLines(const QString& connectionID) {
    QStringList lines;
    for (const auto& event : AppEventBus::shared().recent(AppEventBus::ringCapacity)) {
        const QString detail = event.detail.value_or(QString());
        if (event.label == "ws.connectionDiagnostic" && detail.contains("connection_id=" + connectionID + " "))
            lines.prepend(detail);
    }
    return lines;
}

TEST(StreamClientTelemetry, AnonymousOpenAndControlOutcomesAreCounted) {
    ManualClock clock;
    auto transport = std::make_shared<ScriptedTransport>();
    auto client = VeskServiceClient::create(transport, clock);
    finish(start(client->openWithTimings(VeskEndpoint::local(), std::nullopt, takeContext(), 4000, std::nullopt)));
    EXPECT_FALSE(transport->request.hasRawHeader("Authorization"));
    EXPECT_EQ(client->lastOpenAttemptTelemetry()->tokenResult, "not_configured");
    EXPECT_FALSE(client->lastOpenAttemptTelemetry()->tokenResolutionStartedMs);
    EXPECT_EQ(client->openMilestones().bearerAttached, false);

    // An anonymous socket is never answered: nothing is sent.
    const auto textsBefore = transport->sentText.size();
    EXPECT_FALSE(finish(start(client->authRefresh(QStringLiteral("t")))));
    EXPECT_EQ(transport->sentText.size(), textsBefore);

    finish(start(collectVoid(client->sendScreenContext("5A1B2C3D-0000-4000-8000-000000000001", {}))));
    finish(start(collectVoid(client->cancel(TakeCancelReason::user))));
    EXPECT_FALSE(client->canSendControlFrames());
    finish(start(collectVoid(client->cancel(std::nullopt))));
    finish(start(collectVoid(client->sendScreenContext("q2", {}))));
    client->sendAudio(pcmFrame(0));

    const auto counters = client->protocolTelemetrySnapshot();
    ProtocolTelemetrySnapshot expected;
    expected.contextTransportAccepted = 1;
    expected.authRefreshAttempts = 1;
    expected.authRefreshAnonymousSkipped = 1;
    expected.screenContextAttempts = 2;
    expected.screenContextTransportAccepted = 1;
    expected.screenContextNotOpen = 1;
    expected.cancelAttempts = 1;
    expected.cancelTransportAccepted = 1;
    expected.cancelNotOpen = 1;
    EXPECT_EQ(counters, expected);
    EXPECT_EQ(client->audioFramesRejectedWhileClosedCount(), 1);
    EXPECT_EQ(client->audioFramesRejectedTransportNotOpenCount(), 1);
    EXPECT_EQ(client->audioTelemetrySnapshot().bytesRejectedNotOpen, 640);

    QStringList outcomes;
    for (const auto& event : AppEventBus::shared().recent(64))
        if (event.label == "ws.cancelSendOutcome" || event.label == "ws.screenContextSendOutcome" ||
            event.label == "ws.authRefreshOutcome")
            outcomes.prepend(event.detail.value_or(QString()));
    const QString suffix = "take=" + kTakeID + " trace=11111111-2222-3333-4444-555555555555";
    const QStringList expectedOutcomes{
        "outcome=anonymous_skipped attempt=1 " + suffix,
        "outcome=transport_accepted request=5a1b2c3d-0000-4000-8000-000000000001 " + suffix,
        "outcome=transport_accepted reason=user_discard " + suffix,
        "outcome=not_open reason=unspecified " + suffix,
        "outcome=not_open request=none " + suffix,
    };
    ASSERT_GE(outcomes.size(), expectedOutcomes.size());
    EXPECT_EQ(outcomes.mid(outcomes.size() - expectedOutcomes.size()), expectedOutcomes);
}

TEST(StreamClientTelemetry, HandshakeMetricsReachTheObserverAndTheDiagnosticsOnce) {
    ManualClock clock;
    auto transport = std::make_shared<ScriptedTransport>();
    auto client = VeskServiceClient::create(transport, clock);
    QList<WebSocketHandshakeTelemetry> observed;
    client->observeHandshakeTelemetry([&](const WebSocketHandshakeTelemetry& t) { observed.push_back(t); });
    finish(start(client->openWithTimings(VeskEndpoint::local(), std::nullopt, takeContext(), 4000, 5000.0)));
    const auto attempt = client->lastOpenAttemptTelemetry();
    ASSERT_TRUE(attempt && attempt->connectionID);
    EXPECT_EQ(transport->request.rawHeader("X-Vesk-Connection-ID"), attempt->connectionID->toUtf8());
    EXPECT_EQ(attempt->transportTaskResumedMs, 1.0);
    EXPECT_TRUE(observed.isEmpty());

    auto lines = diagnosticLines(*attempt->connectionID);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("ack_at_ms=0 ack_observed=true client_close_during_open=false connect_budget_ms=5000 "))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(" metrics_state=not_observed "));
    EXPECT_TRUE(lines[0].contains(" socket_generation=1 stage=open_finished "));

    HandshakeTaskMetrics metrics;
    metrics.transactions.push_back({});
    metrics.transactions.back().protocolName = QStringLiteral("HTTP/1.1");
    metrics.transactions.back().remoteAddress = QStringLiteral("::1");
    transport->handshake.ingest(metrics, 3.0);
    transport->handshake.ingest(metrics, 4.0);
    EXPECT_EQ(observed.size(), 2);
    lines = diagnosticLines(*attempt->connectionID);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(" metrics_state=collected "));
    EXPECT_TRUE(lines[1].contains(" network_protocol=http_1_1 "));
    EXPECT_TRUE(lines[1].contains(" stage=task_metrics "));

    // The link closing after a good open is the last line, with the connection's age.
    clock.advance(10s); // short of the first liveness ping
    transport->inbound.push_back(TransportEvent::closed(1001, std::nullopt, std::nullopt, QStringLiteral("upgrade_closed")));
    transport->push(R"({"type":"pong"})");
    EXPECT_TRUE(pumpUntil([&] { return !client->canSendControlFrames(); }));
    lines = diagnosticLines(*attempt->connectionID);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].contains(" stage=link_closed "));
    EXPECT_TRUE(lines[2].contains(" ws_close_code=1001"));
    EXPECT_TRUE(lines[2].endsWith(" connection_age_ms=10000")) << lines[2].toStdString();
    EXPECT_EQ(client->lastWebSocketCloseCodeValue(), 1001);
}

TEST(StreamClientTelemetry, AnIncognitoTakeHasNoDiagnostics) {
    ManualClock clock;
    auto transport = std::make_shared<ScriptedTransport>();
    auto client = VeskServiceClient::create(transport, clock);
    auto context = takeContext();
    context.incognito = true;
    finish(start(client->openWithTimings(VeskEndpoint::local(), std::nullopt, context, 4000, std::nullopt)));
    EXPECT_FALSE(transport->request.hasRawHeader("X-Vesk-Connection-ID"));
    EXPECT_FALSE(client->lastOpenAttemptTelemetry()->connectionID);
    EXPECT_FALSE(client->connectionDiagnostics());
    EXPECT_EQ(client->protocolTelemetrySnapshot().contextTransportAccepted, 1);
}

} // namespace

// The open consumes the service's "ack"; the client keeps it, with the
// privacy settings it carried, for the take to read.
TEST_F(StreamClientTest, TheOpeningAckIsKeptWithItsPrivacy) {
    DictationStreamService::Script script;
    script.privacy = DictationStreamService::Privacy{true, false, false};
    stream.scriptConnection(0, script);
    auto client = makeClient();
    EXPECT_FALSE(client->openAcknowledgement());
    finish(startOpen(client));
    const auto ack = client->openAcknowledgement();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->sessionID, "svc-session-1");
    ASSERT_TRUE(ack->privacy);
    EXPECT_TRUE(ack->privacy->privacyMode);
    EXPECT_FALSE(ack->privacy->dataRetentionEnabled);
    finish(start(collectVoid(client->close())));
}
