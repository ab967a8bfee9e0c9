#include "tests/ScreenContext/ScreenContextTestSupport.h"
#include "tests/support/TestSupport.h"

#include "Platform/Sim/HostsMessaging.h"
#include "VeskKit/ScreenContext/SurfaceContextResolver.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace screencontexttest;
using namespace std::chrono_literals;
using R = SurfaceContextResolver;
using Kind = R::Profile::Kind;
using platform::sim::ChatLine;

ScreenNodeWire node(const QString& role, std::optional<QString> title = std::nullopt,
                    std::optional<QRectF> frame = std::nullopt, std::optional<QString> value = std::nullopt) {
    ScreenNodeWire n;
    n.bundleID = "b";
    n.role = role;
    n.title = std::move(title);
    n.value = std::move(value);
    if (frame) n.frame = FrameWire(*frame);
    n.depth = 3;
    return n;
}

TEST(SurfacePlaces, CleaningUsablePlacesAndProfiles) {
    EXPECT_EQ(R::clean(QString::fromUtf8("  \u2022  General\u200B | ")), "General");
    EXPECT_EQ(R::clean("a\tb\n\nc"), "a b c");
    EXPECT_EQ(R::clean("::"), "");

    for (const char* usable : {"9:41 meeting", "#general", "Ann Lee"}) EXPECT_TRUE(R::isUsablePlace(usable)) << usable;
    for (const QString& unusable : {QString("9:41"), QString("10:05 pm"), QString("12:30am"), QString("x"),
                                    QString(91, 'a'), QString("Today"), QString("Direct messages"),
                                    QString("AXGroup"), QString("Axiom"), QString("see https://x.test")})
        EXPECT_FALSE(R::isUsablePlace(unusable)) << unusable.toStdString();

    struct Case {
        const char* bundleID;
        const char* name;
        R::Profile expected;
    };
    const Case cases[] = {
        {"com.example.chat", "Slack", {Kind::slack, {}}},
        {"org.signal.x", "X", {Kind::messaging, "chat"}},
        {"com.apple.MobileSMS", "Messages", {Kind::messaging, "conversation"}},
        {"com.hnc.Discord", "Discord", {Kind::messaging, "channel_or_dm"}},
        {"com.example.unknown", "Notion", {Kind::document, {}}},
        {"com.example.editor", "Visual Studio Code", {Kind::agentOrDeveloper, {}}},
        {"com.example.x", "Google Chrome", {Kind::browser, {}}},
        {"org.mozilla.firefox", "Firefox", {Kind::unsupported, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(R::profile(c.bundleID, c.name), c.expected) << c.bundleID;

    EXPECT_EQ(R::stableKey("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto place = R::resolved("com.Example", "chat", {"Ann", "window_title", 1.2});
    EXPECT_EQ(place.confidence, 0.99);
    EXPECT_EQ(place.reason, "resolved_from_window_title");
    EXPECT_EQ(place.key, R::resolved("com.Example", "chat", {"ANN", "x", 0.5}).key);
    EXPECT_NE(place.key, R::resolved("com.example", "chat", {"Ann", "x", 0.5}).key);
}

TEST(SurfacePlaces, NamedSurfacesAndBrowsers) {
    const QSet<QString> empty{"new note", "untitled", "no note selected"};
    auto selected = node("AXRow", "Refactor parser");
    selected.isSelected = true;
    auto selectedApp = node("AXRow", "Claude");
    selectedApp.isSelected = true;
    auto semantic = node("AXStaticText", "Fix login");
    semantic.identifier = "sidebar.task_title";
    struct Case {
        const char* name;
        QString appName;
        QList<ScreenNodeWire> nodes;
        SurfaceResolutionState state;
        std::optional<QString> label;
        QString reason;
    };
    const Case cases[] = {
        {"a selected node", " Claude ", {selectedApp, selected}, SurfaceResolutionState::resolved, "Refactor parser",
         "resolved_from_selected_ax_node"},
        {"a semantic identifier", "Claude", {semantic}, SurfaceResolutionState::resolved, "Fix login",
         "resolved_from_semantic_surface_identifier"},
        {"only the first window", "Claude", {node("AXWindow", "Claude"), node("AXWindow", "Second")},
         SurfaceResolutionState::unresolved, std::nullopt, "named_surface_expected_but_not_resolved"},
        {"an empty note", "Notes", {node("AXWindow", "Notes"), node("AXStaticText", " New note ")},
         SurfaceResolutionState::notApplicable, std::nullopt, "trusted_adapter_confirmed_empty_surface"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto place = R::resolveNamedSurface("com.example", c.appName, "task_or_agent", c.nodes, empty);
        EXPECT_EQ(place.state, c.state);
        EXPECT_EQ(place.label, c.label);
        EXPECT_EQ(place.reason, c.reason);
    }

    EXPECT_EQ(R::extractHost(" https://Docs.Example.COM/a?b=1 "), "docs.example.com");
    EXPECT_EQ(R::extractHost("localhost:3000"), std::nullopt);
    EXPECT_EQ(R::extractHost("3.14"), std::nullopt);
    const auto browse = [](const QList<ScreenNodeWire>& nodes) { return R::resolveBrowser("b", nodes, R::textNodes(nodes)); };
    const auto address = browse({node("AXWindow", "Quarterly plan"),
                                 node("AXTextField", std::nullopt, std::nullopt, "https://Docs.Example.COM/a?b=1")});
    EXPECT_EQ(address.label, "docs.example.com");
    EXPECT_EQ(address.kind, "website");
    EXPECT_EQ(address.confidence, 0.9);
    const auto titled = browse({node("AXWindow", "Quarterly plan"), node("AXStaticText", "example.com")});
    EXPECT_EQ(titled.kind, "website_or_tab");
    EXPECT_EQ(titled.label, "Quarterly plan");
    EXPECT_EQ(titled.confidence, 0.62);
    EXPECT_EQ(browse({node("AXWindow", "New Tab")}).reason, "browser_place_expected_but_no_url_or_title_found");
}

TEST(SurfacePlaces, ConversationHeadersAndTheirThresholds) {
    for (const char* yes : {"general", "build.bot", "design team", "Ann", "#x", "@y"})
        EXPECT_TRUE(R::looksLikePersonOrChannel(yes)) << yes;
    for (const char* no : {"ab", "3com", ""}) EXPECT_FALSE(R::looksLikePersonOrChannel(no)) << no;

    const QRectF window(0, 0, 1000, 1000);
    QList<ScreenNodeWire> nodes{node("AXWindow", "W", window), node("AXTextArea", std::nullopt, QRectF(0, 900, 900, 40)),
                                node("AXTextArea", std::nullopt, QRectF(0, 900, 900, 40))};
    nodes[2].descriptionText = "Message Ops";
    nodes[2].frame = FrameWire(0, 880, 900, 40);
    EXPECT_EQ(R::likelyComposerFrame(nodes), QRectF(0, 880, 900, 40)) << "one that speaks of a message";
    EXPECT_EQ(R::likelyComposerFrame({node("AXTextArea", std::nullopt, QRectF(0, 100, 10, 10)),
                                      node("AXTextArea", std::nullopt, QRectF(0, 900, 10, 10))}),
              QRectF(0, 100, 10, 10))
        << "without a window, the first";

    const auto destination = [](const char* text) {
        return R::directComposerDestination({R::TextNode{text, "description", "AXTextArea", std::nullopt, 1}},
                                            std::nullopt);
    };
    EXPECT_EQ(destination("Message Design Team")->label, "Design Team");
    EXPECT_EQ(destination("Message Design Team")->score, 0.95);
    EXPECT_EQ(destination("iMessage to Ops Desk")->label, "Ops Desk");
    EXPECT_FALSE(destination("Message"));

    // "#general" over the composer near the top at depth 3: every bonus.
    auto header = node("AXStaticText", "#general", QRectF(100, 50, 200, 20));
    auto identifier = node("AXStaticText", std::nullopt, QRectF(100, 60, 200, 20));
    identifier.identifier = "Lead";
    const auto candidates = R::headerCandidates({nodes[0], nodes[2], header, identifier},
                                                R::textNodes({nodes[0], nodes[2], header, identifier}), {"#", "@"},
                                                R::slackRejects());
    ASSERT_FALSE(candidates.isEmpty());
    EXPECT_EQ(candidates[0].label, "#general");
    EXPECT_NEAR(candidates[0].score, 0.98, 1e-9);
    for (const auto& candidate : candidates) EXPECT_NE(candidate.label, "Lead") << "identifiers never name a place";
}

QList<ScreenNodeWire> chatNodes(const QList<std::pair<QString, QRectF>>& texts) {
    QList<ScreenNodeWire> list{node("AXWindow", "Chat", QRectF(0, 0, 1200, 1000)),
                               node("AXTextArea", std::nullopt, QRectF(200, 900, 800, 40))};
    for (const auto& [text, frame] : texts) list.push_back(node("AXStaticText", std::nullopt, frame, text));
    return list;
}

TEST(SurfaceMessages, SpeakersPositionsAndFilters) {
    const QRectF pane(200, 900, 800, 40); // centred at x = 600
    struct Speaker {
        double midX;
        SurfaceMessageSpeaker speaker;
        double confidence;
    };
    for (const auto& s : {Speaker{700, SurfaceMessageSpeaker::user, 0.705},
                          Speaker{620, SurfaceMessageSpeaker::unknown, 0.42},
                          Speaker{300, SurfaceMessageSpeaker::recipient, 0.88}}) {
        const auto [speaker, confidence] = R::classifySpeaker(QRectF(s.midX - 10, 0, 20, 10), pane);
        EXPECT_EQ(speaker, s.speaker);
        EXPECT_NEAR(confidence, s.confidence, 1e-9);
    }
    EXPECT_EQ(R::classifySpeaker(QRectF(0, 0, 10, 10), std::nullopt).second, 0.36);

    for (const QString& no : {QString("10:42"), QString("9:05 pm"), QString("Typing"), QString("Online"),
                              QString("Last seen today at 9:00"), QString("Messages and calls are end-to-end encrypted"),
                              QString("x"), QString(1601, 'a'), QString("Ann")})
        EXPECT_FALSE(R::isUsableMessage(no, QString("ann"))) << no.toStdString();

    const SurfacePlaceResolution place{SurfaceResolutionState::resolved, QString("chat"), QString("Ann"), QString("k"), 0.9, "r"};
    const auto nodes = chatNodes({{"left first", QRectF(250, 300, 100, 20)},
                                  {"right same line", QRectF(800, 302, 100, 20)},
                                  {"too thin", QRectF(250, 400, 8, 20)},
                                  {"above the band", QRectF(250, 20, 100, 20)},
                                  {"on the composer", QRectF(250, 895, 100, 20)},
                                  {"Thanks", QRectF(250, 500, 100, 20)},
                                  {"thanks", QRectF(800, 600, 100, 20)}});
    const auto messages = R::extractMessages("net.whatsapp.WhatsApp", "WhatsApp", place, nodes, R::textNodes(nodes));
    QStringList texts;
    for (const auto& m : messages) texts << m.text;
    EXPECT_EQ(texts, (QStringList{"left first", "right same line", "Thanks"}));
    EXPECT_EQ(messages[1].speaker, SurfaceMessageSpeaker::user);
    EXPECT_EQ(messages[0].speaker, SurfaceMessageSpeaker::recipient);
    EXPECT_EQ(messages[2].visibleOrder, 2);
    EXPECT_EQ(messages[2].id, R::stableKey("net.whatsapp.WhatsApp|recipient|thanks"));

    EXPECT_TRUE(R::extractMessages("com.example.editor", "Editor", place, nodes, R::textNodes(nodes)).isEmpty());
    auto empty = place;
    empty.state = SurfaceResolutionState::notApplicable;
    EXPECT_TRUE(R::extractMessages("net.whatsapp.WhatsApp", "WhatsApp", empty, nodes, R::textNodes(nodes)).isEmpty());

    using M = R::SlackMessage;
    EXPECT_EQ(R::slackMessage("Alice Smith: Sounds good 10:42 AM 2 replies"),
              (M{SurfaceMessageSpeaker::recipient, "Sounds good", 0.82}));
    EXPECT_EQ(R::slackMessage("You: on it"), (M{SurfaceMessageSpeaker::user, "on it", 0.92}));
    EXPECT_EQ(R::slackMessage("Bob (you): done")->speaker, SurfaceMessageSpeaker::user);
    for (const char* none : {"image: screenshot.png", "no colon here", "Ann: online", "Ann: 10:42"})
        EXPECT_FALSE(R::slackMessage(none)) << none;
}

TEST(SurfaceContextResolver, ResolvesASimulatedChannelWithItsLastMessages) {
    struct Case {
        const char* name;
        HostSpec spec;
        bool slackRows;
        QString channel;
        QString kind;
        QList<SurfaceMessageSpeaker> speakers;
    };
    const Case cases[] = {
        {"Slack", HostSpec::nativeApp("com.tinyspeck.slackmacgap", "Slack"), true, "#general", "channel",
         {SurfaceMessageSpeaker::recipient, SurfaceMessageSpeaker::user, SurfaceMessageSpeaker::recipient}},
        {"WhatsApp", HostSpec::nativeApp("net.whatsapp.WhatsApp", "WhatsApp"), false, "Ann Lee", "chat",
         {SurfaceMessageSpeaker::recipient, SurfaceMessageSpeaker::user, SurfaceMessageSpeaker::recipient}},
    };
    const std::vector<ChatLine> lines{{"Ann", "first of all", false},
                                      {"Ann", "where is the plan", false},
                                      {"You", "in the shared folder", true},
                                      {"Ann", "found it, thanks", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimScreen screen;
        auto& host = screen.desktop.launch(c.spec);
        const auto conversation = platform::sim::addConversation(host, c.channel, lines, c.slackRows);
        screen.desktop.focus(*conversation.composer);
        ScreenContextCapture capture(screen.environment());
        const auto snapshot = test::runSync(capture.capture(1500, 50, 2s, true, true, std::nullopt, false, false));
        ASSERT_EQ(snapshot.surfaceContexts.size(), 1);
        const SurfaceContext& surface = snapshot.surfaceContexts[0];
        EXPECT_EQ(surface.place.state, SurfaceResolutionState::resolved);
        EXPECT_EQ(surface.place.label, c.channel);
        EXPECT_EQ(surface.place.kind, c.kind);
        EXPECT_EQ(surface.surfaceID, *host.bundleIdentifier() + "::" + *surface.place.key);
        QStringList texts;
        QList<SurfaceMessageSpeaker> speakers;
        for (const auto& message : surface.messages) {
            texts << message.text;
            speakers << message.speaker;
        }
        EXPECT_EQ(texts, (QStringList{"where is the plan", "in the shared folder", "found it, thanks"}));
        EXPECT_EQ(speakers, c.speakers);
    }

    const auto unsupported = R::resolve("org.mozilla.firefox", "Firefox", {}, std::nullopt);
    EXPECT_EQ(unsupported.surfaceID, "org.mozilla.firefox::app");
    EXPECT_EQ(unsupported.place.reason, "no_trusted_place_adapter_for_app");
    EXPECT_FALSE(unsupported.place.kind);
}

} // namespace
} // namespace vesk
