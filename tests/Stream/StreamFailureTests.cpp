#include "Platform/Clock.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Service/VeskServiceClient.h"
#include "tests/Stream/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk;
using namespace vesk::streamtest;
using namespace std::chrono_literals;

namespace {

const QString kSuffix = "take=" + kTakeID + " trace=" + kTraceID;

struct Opened {
    std::shared_ptr<ScriptedTransport> transport;
    std::shared_ptr<VeskServiceClient> client;
};

Opened openScripted(ManualClock& clock, bool addressed = true, bool incognito = false, bool withToken = false) {
    auto transport = std::make_shared<ScriptedTransport>();
    auto client = VeskServiceClient::create(transport, clock);
    auto context = takeContext();
    context.clientCapabilities.addressedPCMV1 = addressed;
    context.incognito = incognito;
    finish(start(client->openWithTimings(VeskEndpoint::local(),
                                         withToken ? std::optional<TokenProvider>(provideToken) : std::nullopt,
                                         context, 4000, std::nullopt)));
    return {transport, client};
}

// Every event on the bus with `label` since `events` was opened.
QList<AppEvent> drain(AppEventStream& events, const QString& label) {
    QList<AppEvent> matching;
    while (auto event = events.tryNext())
        if (event->label == label) matching.push_back(*event);
    return matching;
}

TEST(StreamClientEvents, EachFailureIsReportedWithItsExactText) {
    using Severity = AppEvent::Severity;
    using Counter = std::int64_t ProtocolTelemetrySnapshot::*;
    struct Case {
        const char* name;
        std::function<void(ManualClock&, ScriptedTransport&, VeskServiceClient&)> provoke;
        QString label;
        Severity severity;
        QString detail;
        bool publishedWhenIncognito;
        Counter counter; // raised once per provocation, also when incognito
        std::optional<LinkLostReason> lost;
        std::optional<QString> errorKind;
    };
    auto twice = [](QString text) {
        return [text](ManualClock&, ScriptedTransport& t, VeskServiceClient&) {
            t.push(text);
            t.push(text);
        };
    };
    const Case cases[] = {
        {"back-pressure",
         [](ManualClock&, ScriptedTransport& t, VeskServiceClient& c) {
             t.gate = StreamWaiter<bool>();
             for (int i = 0; i < VeskServiceClient::maxPendingAudioFrames + 3; ++i) c.sendAudio(pcmFrame(i));
         },
         "ws.backpressureDropping", Severity::warning, "cap=1500", true, nullptr, std::nullopt, std::nullopt},
        {"audio pump died",
         [](ManualClock&, ScriptedTransport&, VeskServiceClient& c) { c.sendAudio(QByteArray(641, 0)); },
         "ws.audioPumpDied", Severity::error, "error=INVALID_ADDRESSED_FRAME dropped=0", true, nullptr,
         LinkLostReason::audioSendFailed, QString("audio_send_error")},
        {"malformed frame", twice("not json"), "ws.inboundDecodeDropped", Severity::warning,
         "reason=decoder_rejected stage=decode " + kSuffix, false, &ProtocolTelemetrySnapshot::inboundMalformedFrames,
         std::nullopt, std::nullopt},
        {"binary frame",
         [](ManualClock&, ScriptedTransport& t, VeskServiceClient&) {
             t.deliver(TransportEvent::ofData("x"));
             t.deliver(TransportEvent::ofData("y"));
         },
         "ws.inboundDecodeDropped", Severity::warning, "reason=data_frame stage=receive " + kSuffix, false,
         &ProtocolTelemetrySnapshot::inboundDataFrames, std::nullopt, std::nullopt},
        {"unknown type", twice(R"({"type":"mystery"})"), "ws.unknownMessageType", Severity::warning,
         "outcome=ignored " + kSuffix, false, &ProtocolTelemetrySnapshot::inboundUnknownMessageFrames, std::nullopt,
         std::nullopt},
        {"socket closed",
         [](ManualClock&, ScriptedTransport& t, VeskServiceClient&) {
             t.deliver(TransportEvent::closed(1006, 101, -1005, QStringLiteral("url_error")));
         },
         "ws.transportClosed", Severity::error, "code=1006", true, nullptr, LinkLostReason::transportClosed,
         QString("url_error")},
        {"socket closed without a code",
         [](ManualClock&, ScriptedTransport& t, VeskServiceClient&) {
             t.deliver(TransportEvent::closed(std::nullopt, std::nullopt, std::nullopt,
                                              QStringLiteral("transport_receive_error")));
         },
         "ws.transportClosed", Severity::error, "code=none", true, nullptr, LinkLostReason::transportClosed,
         QString("transport_receive_error")},
        {"event stream failed",
         [](ManualClock&, ScriptedTransport& t, VeskServiceClient&) {
             t.failStream(std::make_exception_ptr(std::runtime_error("receive failed")));
         },
         "ws.inboundStreamFailed", Severity::error, "reason=transport_stream_error " + kSuffix, false,
         &ProtocolTelemetrySnapshot::inboundStreamFailures, LinkLostReason::transportClosed,
         QString("transport_stream_error")},
        {"event buffer overflowed",
         [](ManualClock&, ScriptedTransport& t, VeskServiceClient&) {
             t.failStream(std::make_exception_ptr(TransportError(TransportError::Kind::eventBufferOverflow)));
         },
         "ws.eventBufferOverflow", Severity::error, "reason=buffer_drop " + kSuffix, false,
         &ProtocolTelemetrySnapshot::inboundStreamFailures, LinkLostReason::transportClosed,
         QString("transport_event_buffer_overflow")},
        {"pong missed its deadline",
         [](ManualClock& clock, ScriptedTransport& t, VeskServiceClient&) {
             clock.advance(20s);
             ASSERT_TRUE(pumpUntil([&] { return t.pings == 1; }));
             clock.advance(8s);
         },
         "ws.nativePingTimeout", Severity::error, "deadlineMs=8000", true, nullptr, LinkLostReason::pongTimeout,
         QString("native_ping_error")},
        {"ping failed",
         [](ManualClock& clock, ScriptedTransport& t, VeskServiceClient&) {
             t.pingFailure = std::make_exception_ptr(URLError(URLError::Code::notConnectedToInternet, QStringLiteral("offline")));
             clock.advance(20s);
         },
         "ws.nativePingFailed", Severity::error, "deadlineMs=8000", true, nullptr, LinkLostReason::transportClosed,
         QString("url_error")},
    };
    for (const auto& c : cases) {
        for (const bool incognito : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (incognito ? " (incognito)" : ""));
            ManualClock clock;
            auto [transport, client] = openScripted(clock, true, incognito);
            auto events = AppEventBus::shared().stream(4096);
            c.provoke(clock, *transport, *client);
            if (c.lost) {
                EXPECT_TRUE(pumpUntil([&client = client] { return !client->canSendControlFrames(); }));
                EXPECT_EQ(client->activeLinkLossReason(), c.lost);
                EXPECT_TRUE(finish(start(nextStatus(client))).has_value());
                EXPECT_FALSE(finish(start(nextStatus(client))).has_value()); // ended by teardown
            }
            const std::int64_t provocations = c.counter == &ProtocolTelemetrySnapshot::inboundStreamFailures ? 1 : 2;
            if (c.counter) {
                EXPECT_TRUE(pumpUntil([&, &client = client] {
                    return client->protocolTelemetrySnapshot().*c.counter == provocations;
                }));
            }
            QCoreApplication::processEvents();
            const auto published = drain(events, c.label);
            if (incognito && !c.publishedWhenIncognito) {
                EXPECT_TRUE(published.isEmpty());
            } else {
                ASSERT_EQ(published.size(), 1);
                EXPECT_EQ(published[0].category, AppEvent::Category::network);
                EXPECT_EQ(published[0].severity, c.severity);
                EXPECT_EQ(published[0].detail, c.detail);
            }
            if (c.errorKind) {
                EXPECT_EQ(client->audioTelemetrySnapshot().transportErrorKind, c.errorKind);
            }
            if (!c.lost) {
                EXPECT_TRUE(client->isOpen());
            }
            if (auto gate = std::exchange(transport->gate, std::nullopt)) gate->resolve(true);
            finish(start(collectVoid(client->close())));
        }
    }
}

// A send that fails records what failed it: a network failure by its code,
// the transport's own failures by name, anything else by the sender's word.
TEST(StreamClientFailures, AFailedAudioSendRecordsItsErrorAndKeepsOrCountsTheFrame) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool addressed;
        QString kind;
        std::optional<std::int64_t> urlErrorCode;
    };
    const Case cases[] = {
        {"network failure", std::make_exception_ptr(URLError(URLError::Code::networkConnectionLost, QStringLiteral("connection lost"))), true,
         "url_error", -1005},
        {"no socket", std::make_exception_ptr(TransportError(TransportError::Kind::notConnected)), false,
         "transport_not_connected", std::nullopt},
        {"socket error", std::make_exception_ptr(std::runtime_error("broken pipe")), true, "audio_send_error",
         std::nullopt},
        {"socket error, plain audio", std::make_exception_ptr(std::runtime_error("broken pipe")), false,
         "audio_send_error", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        auto [transport, client] = openScripted(clock, c.addressed);
        ASSERT_EQ(client->addressedAudioNegotiated(), c.addressed);
        transport->dataFailure = c.error;
        client->sendAudio(pcmFrame(0));
        EXPECT_TRUE(pumpUntil([&client = client] { return client->activeLinkLossReason().has_value(); }));
        EXPECT_EQ(client->activeLinkLossReason(), LinkLostReason::audioSendFailed);
        EXPECT_TRUE(transport->closed);
        const auto audio = client->audioTelemetrySnapshot();
        EXPECT_EQ(audio.transportErrorKind, c.kind);
        EXPECT_EQ(audio.urlErrorCode, c.urlErrorCode);
        EXPECT_EQ(client->lastURLErrorRawCodeValue(), c.urlErrorCode);
        EXPECT_EQ(audio.sendFailures, 1);
        EXPECT_EQ(client->framesWithFailedTransportSendCount(), 1);
        // Addressed audio keeps the frame for the next connection; plain audio cannot resend it.
        EXPECT_EQ(client->bufferedFramesAfterLinkDeathCount(), c.addressed ? 1 : 0);
        EXPECT_EQ(client->framesNotSentAfterLinkDeathCount(), c.addressed ? 0 : 1);
        EXPECT_EQ(audio.irrecoverablyLostBytesAfterLinkDeath, c.addressed ? 0 : 640);
    }
}

TEST(StreamClientFailures, AFailedEndOfSpeechRecordsItsErrorAndLeavesTheStreamOpen) {
    SurfaceContext unencodable{.surfaceID = "com.example::app", .appBundleID = "com.example", .appName = "Example"};
    unencodable.place.confidence = std::nan("");
    struct Case {
        const char* name;
        std::exception_ptr sendError; // none: the message itself cannot be encoded
        QString kind;
        QString stage;
        std::optional<std::int64_t> urlErrorCode;
    };
    const Case cases[] = {
        {"unencodable message", nullptr, "eos_send_error", "encode", std::nullopt},
        {"network failure", std::make_exception_ptr(URLError(URLError::Code::timedOut, QStringLiteral("timed out"))), "url_error",
         "transport_send", -1001},
        {"no socket", std::make_exception_ptr(TransportError(TransportError::Kind::notConnected)),
         "transport_not_connected", "transport_send", std::nullopt},
        {"socket error", std::make_exception_ptr(std::runtime_error("broken pipe")), "eos_send_error",
         "transport_send", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        auto [transport, client] = openScripted(clock);
        client->sendAudio(pcmFrame(0));
        EndOfSpeechMessage message;
        if (c.sendError)
            transport->endOfSpeechFailure = c.sendError;
        else
            message.surfaceContexts = {unencodable};
        auto eos = start(client->endOfSpeechWithTimings(message));
        EXPECT_TRUE(pumpUntil([&] { return eos->done; }));
        EXPECT_TRUE(eos->error);
        const auto milestones = client->endOfSpeechMilestones();
        EXPECT_EQ(milestones.stage, c.stage);
        EXPECT_TRUE(milestones.eosSendStartedMs);
        EXPECT_FALSE(milestones.eosTransportAcceptedMs);
        EXPECT_EQ(client->audioTelemetrySnapshot().transportErrorKind, c.kind);
        EXPECT_EQ(client->lastURLErrorRawCodeValue(), c.urlErrorCode);
        EXPECT_TRUE(client->lastEndOfSpeechMessage().has_value());
        for (const auto& text : transport->sentText) EXPECT_FALSE(text.contains("end_of_speech"));
        // The receive loop and the take decide what follows; the pings are over.
        EXPECT_TRUE(client->isOpen());
        clock.advance(30s);
        QCoreApplication::processEvents();
        EXPECT_EQ(transport->pings, 0);
    }
}

TEST(StreamClientFailures, EndOfSpeechOnPlainAudioSkipsTheAudioCheck) {
    ManualClock clock;
    auto [transport, client] = openScripted(clock, false);
    finish(start(client->endOfSpeechWithTimings(EndOfSpeechMessage{})));
    EXPECT_EQ(transport->sentText.last(), R"({"type":"end_of_speech"})");
    EXPECT_EQ(client->endOfSpeechMilestones().stage, "transport_accepted");

    // A stream that is no longer open stops at the first check.
    finish(start(collectVoid(client->close())));
    auto refused = start(client->endOfSpeechWithTimings(EndOfSpeechMessage{}));
    EXPECT_TRUE(pumpUntil([&] { return refused->done; }));
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(clientError(refused->error).kind(), ClientError::Kind::notOpen);
    EXPECT_EQ(client->endOfSpeechMilestones().stage, "validate_open");
}

TEST(StreamClientTeardown, AClosedSocketFailsTheWaitsAndEndsBothStreams) {
    ManualClock clock;
    auto [transport, client] = openScripted(clock, true, false, true);
    auto refresh = start(client->authRefresh(QStringLiteral("fresh")));
    ASSERT_TRUE(pumpUntil([&transport = transport] { return transport->sentText.last().contains("auth_refresh"); }));
    transport->deliver(TransportEvent::closed(1006, std::nullopt, std::nullopt, QStringLiteral("transport_receive_error")));
    EXPECT_TRUE(pumpUntil([&] { return refresh->done; }));
    ASSERT_TRUE(refresh->error);
    EXPECT_EQ(clientError(refresh->error), ClientError::transportClosed(1006));
    EXPECT_EQ(client->lastWebSocketCloseCodeValue(), 1006);
    EXPECT_EQ(client->protocolTelemetrySnapshot().authRefreshInterrupted, 1);
    EXPECT_FALSE(transport->closed); // it ended by itself; nothing to close
    EXPECT_EQ(finish(start(nextStatus(client))), DictationLinkStatus::lost(LinkLostReason::transportClosed));
    EXPECT_FALSE(finish(start(nextStatus(client))).has_value());
    EXPECT_FALSE(finish(start(nextEvent(client))).has_value());
}

TEST(StreamClientTeardown, CloseStopsRoutingWhatTheTransportStillHolds) {
    ManualClock clock;
    auto [transport, client] = openScripted(clock);
    transport->push("not json");
    transport->push(R"({"type":"interim","text":"late"})");
    finish(start(collectVoid(client->close())));
    EXPECT_TRUE(transport->closed);
    EXPECT_FALSE(finish(start(nextEvent(client))).has_value());
    QCoreApplication::processEvents();
    EXPECT_EQ(client->protocolTelemetrySnapshot().inboundMalformedFrames, 0);
    // Nothing was lost: the owner ended the session.
    EXPECT_FALSE(finish(start(nextStatus(client))).has_value());
    EXPECT_FALSE(client->activeLinkLossReason());
}

} // namespace
