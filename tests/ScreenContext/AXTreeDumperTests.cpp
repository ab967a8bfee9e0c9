#include "tests/ScreenContext/ScreenContextTestSupport.h"
#include "tests/support/TestSupport.h"

#include "VeskKit/ScreenContext/AXTreeDumper.h"
#include "VeskKit/ScreenContext/VisibleRegion.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace screencontexttest;
using namespace std::chrono_literals;

struct DumpArgs {
    Duration deadline = 2s;
    std::optional<std::int64_t> maxNodes = 1500;
    std::int64_t maxDepth = 50;
    std::int64_t maxValueLength = 10000;
    bool allowSparseRetry = false;
    CancellationToken cancellation{};
};

AXDumpResult dump(SimScreen& screen, HostApp& host, DumpArgs args = {}) {
    AXTreeDumper dumper(screen.desktop.accessibility(), screen.desktop.workspace(), screen.clock);
    return test::runSync(dumper.dump(host.pid(), host.name(), *host.bundleIdentifier(), true, args.deadline,
                                     args.maxNodes, args.maxDepth, args.maxValueLength, true, args.allowSparseRetry,
                                     args.cancellation));
}

QStringList values(const AXDumpResult& result) {
    QStringList list;
    for (const auto& node : result.nodes) list << node.value.value_or(node.role);
    return list;
}

TEST(AXTreeDumper, KeepsVisibleTextAndNeverPasswordsMenusOrControls) {
    SimScreen screen;
    auto& notes = screen.desktop.launch(HostSpec::nativeApp("com.example.notes", "Notes"));
    auto& window = notes.addWindow("Draft", QRectF(100, 100, 800, 600));
    SimScreen::text(window, "Hello", QRectF(110, 110, 200, 20));
    auto& secure = window.add<platform::sim::SecureField>("hunter2");
    secure.setFrame(QRectF(110, 140, 200, 20));
    SimScreen::text(secure, "inside the password field", QRectF(110, 140, 100, 20));
    auto& menu = window.add<HostElement>("AXMenu");
    SimScreen::text(menu, "menu text", QRectF(110, 170, 100, 20));
    SimScreen::text(window, "a check box", QRectF(110, 200, 100, 20), "AXCheckBox");
    SimScreen::text(window, "thin", QRectF(110, 230, 100, 1));
    SimScreen::text(window, "thin field", QRectF(110, 240, 100, 1), "AXTextField");
    auto& group = window.add<HostElement>("AXGroup");
    group.setFrame(QRectF(120, 300, 300, 100));
    auto& flagged = SimScreen::text(group, "x", QRectF(130, 310, 50, 20), "AXCheckBox");
    flagged.set(QStringLiteral("AXValue"), true);
    auto& counter = SimScreen::text(group, "x", QRectF(130, 340, 50, 20), "AXIncrementor");
    counter.set(QStringLiteral("AXValue"), 3);
    auto& toggle = SimScreen::text(group, "x", QRectF(130, 370, 50, 20));
    toggle.set(QStringLiteral("AXValue"), true);
    auto& number = SimScreen::text(group, "x", QRectF(200, 370, 50, 20));
    number.set(QStringLiteral("AXValue"), 2.5);
    auto& point = SimScreen::text(group, "x", QRectF(260, 370, 50, 20), "AXGroup");
    point.set(QStringLiteral("AXValue"), platform::AXPoint{1, 2});

    const AXDumpResult result = dump(screen, notes);
    EXPECT_EQ(values(result), (QStringList{"AXWindow", "Hello", "thin field", "AXGroup", "true", "2.5", "AXGroup"}));
    EXPECT_FALSE(result.truncated);
    EXPECT_EQ(result.nodesIncluded, std::int64_t(result.nodes.size()));
    EXPECT_EQ(result.nodes[0].title, "Draft");
    EXPECT_EQ(result.nodes[0].depth, 0);
    EXPECT_EQ(result.nodes[0].childCount, 7);
    EXPECT_EQ(result.nodes[1].depth, 1);
    EXPECT_EQ(result.nodes[1].frame, QRectF(110, 110, 200, 20));
    EXPECT_EQ(result.nodes[1].roleDescription, "static text");
    // The password field's subtree is never read, so never visited.
    for (const auto& call : screen.desktop.accessibility().calls())
        EXPECT_NE(call.element.token(), secure.children().front()->token()) << "a read inside the password field";
}

TEST(AXTreeDumper, HonoursItsNodeAndDepthCaps) {
    SimScreen screen;
    auto& notes = screen.desktop.launch(HostSpec::nativeApp("com.example.notes", "Notes"));
    auto& window = notes.addWindow("W", QRectF(100, 100, 800, 600));
    for (int i = 0; i < 4; ++i) SimScreen::text(window, QString::number(i), QRectF(110, 110 + 30 * i, 100, 20));
    struct Case {
        const char* name;
        std::optional<std::int64_t> maxNodes;
        std::int64_t maxDepth;
        qsizetype nodes;
        std::int64_t visited;
        std::optional<QString> reason;
    };
    const Case cases[] = {
        {"no cap", std::nullopt, 50, 5, 5, std::nullopt},
        {"a cap of 0", 0, 50, 0, 0, QStringLiteral("max_nodes")},
        {"a cap reached as the queue runs dry", 5, 50, 5, 5, QStringLiteral("max_nodes")},
        {"a cap above the tree", 6, 50, 5, 5, std::nullopt},
        {"a cap in the middle", 3, 50, 3, 3, QStringLiteral("max_nodes")},
        {"depth 0 keeps only windows", std::nullopt, 0, 1, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = dump(screen, notes, {.maxNodes = c.maxNodes, .maxDepth = c.maxDepth});
        EXPECT_EQ(qsizetype(result.nodes.size()), c.nodes);
        EXPECT_EQ(result.totalNodesVisited, c.visited);
        EXPECT_EQ(result.truncationReason, c.reason);
        EXPECT_EQ(result.truncated, c.reason.has_value());
    }
}

TEST(AXTreeDumper, CutsValuesTitlesAndDescriptionsByCharacters) {
    SimScreen screen;
    auto& notes = screen.desktop.launch(HostSpec::nativeApp("com.example.notes", "Notes"));
    auto& window = notes.addWindow("W", QRectF(100, 100, 800, 600));
    auto& seven = SimScreen::text(window, "abcdefg", QRectF(110, 110, 100, 20));
    seven.setIdentifier("identifier-is-never-cut");
    SimScreen::text(window, "abcde", QRectF(110, 140, 100, 20));
    SimScreen::text(window, QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"), QRectF(110, 170, 100, 20));
    auto& titled = SimScreen::text(window, "v", QRectF(110, 200, 100, 20));
    titled.setTitle("a long title");

    const auto result = dump(screen, notes, {.maxValueLength = 5});
    ASSERT_EQ(result.nodes.size(), 5u);
    EXPECT_EQ(result.nodes[1].value, "abcde");
    EXPECT_TRUE(result.nodes[1].valueTruncated);
    EXPECT_EQ(result.nodes[1].identifier, "identifier-is-never-cut");
    EXPECT_EQ(result.nodes[2].value, "abcde");
    EXPECT_FALSE(result.nodes[2].valueTruncated);
    EXPECT_EQ(result.nodes[3].value, QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301")) << "five characters";
    EXPECT_EQ(result.nodes[4].title, "a lon");
    EXPECT_TRUE(result.nodes[4].valueTruncated);
}

TEST(AXTreeDumper, ClipsToWhatTheWindowsInFrontLeaveVisible) {
    SimScreen screen;
    auto& notes = screen.desktop.launch(HostSpec::nativeApp("com.example.notes", "Notes"));
    auto& window = notes.addWindow("Back", QRectF(100, 100, 1000, 800));
    auto& covered = window.add<HostElement>("AXGroup");
    covered.setFrame(QRectF(100, 100, 1000, 90));
    SimScreen::text(covered, "under the band", QRectF(110, 110, 100, 20));
    SimScreen::text(covered, "typed text", QRectF(110, 140, 100, 20), "AXTextField");
    SimScreen::text(window, "below the band", QRectF(110, 400, 100, 20));
    auto& other = screen.desktop.launch(HostSpec::nativeApp("com.example.other", "Other"));
    auto& front = other.addWindow("Front", QRectF(90, 90, 960, 110)); // covers the top 100 points, 96% wide
    screen.desktop.raise(front);

    const auto zOrder = visibleRegion::onScreenWindowZOrder(screen.desktop.workspace());
    ASSERT_EQ(zOrder.size(), 2u);
    EXPECT_EQ(visibleRegion::zOrderVisibleRect(QRectF(100, 100, 1000, 800), notes.pid(), zOrder),
              QRectF(100, 200, 1000, 700));

    const auto result = dump(screen, notes);
    EXPECT_EQ(values(result), (QStringList{"AXWindow", "below the band", "typed text"}))
        << "a pruned group is dropped, a pruned field with text is kept";

    // A band less than 95% as wide leaves the whole window visible.
    front.setFrame(QRectF(90, 90, 900, 110));
    EXPECT_EQ(dump(screen, notes).nodes.size(), 5u);
}

TEST(AXTreeDumper, RetriesASparseFirstPassOverAllWindowsWithinTheSameDeadline) {
    SimScreen screen;
    auto& notes = screen.desktop.launch(HostSpec::nativeApp("com.example.notes", "Notes"));
    auto& focused = notes.addWindow("Focused", QRectF(100, 100, 400, 300));
    auto& field = focused.add<platform::sim::TextField>("x");
    field.setFrame(QRectF(110, 110, 100, 20));
    notes.setFocusedElement(&field);
    auto& busy = notes.addWindow("Busy", QRectF(600, 100, 400, 700));
    for (int i = 0; i < 25; ++i) SimScreen::text(busy, QString::number(i), QRectF(610, 110 + 20 * i, 100, 15));
    notes.setAccessibilityLatency(1ms);

    struct Case {
        const char* name;
        Duration deadline;
        bool allowed;
        qsizetype nodes;
    };
    const Case cases[] = {
        {"retried over every window", 2s, true, 28},
        {"not allowed", 2s, false, 2},
        {"too little time left", 250ms, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Duration start = screen.clock.uptime();
        const auto result = dump(screen, notes, {.deadline = c.deadline, .allowSparseRetry = c.allowed});
        EXPECT_EQ(qsizetype(result.nodes.size()), c.nodes);
        EXPECT_LE(screen.clock.uptime() - start, c.deadline + 50ms);
    }

    // The second pass stops at the first pass's cutoff.
    notes.setAccessibilityLatency(5ms);
    const auto cut = dump(screen, notes, {.deadline = 600ms, .allowSparseRetry = true});
    EXPECT_EQ(cut.truncationReason, "deadline");
    EXPECT_GT(cut.nodes.size(), 2u);
    EXPECT_LT(cut.nodes.size(), 28u);
    EXPECT_LE(cut.elapsedMs, 600 + 20);
}

TEST(AXTreeDumper, StopsWhenCancelledOrWithoutWindows) {
    SimScreen screen;
    auto& notes = screen.desktop.launch(HostSpec::nativeApp("com.example.notes", "Notes"));
    const auto none = dump(screen, notes, {.allowSparseRetry = true});
    EXPECT_TRUE(none.nodes.empty());
    EXPECT_FALSE(none.truncated);
    EXPECT_EQ(none.totalNodesVisited, 0);

    auto& window = notes.addWindow("W", QRectF(100, 100, 800, 600));
    SimScreen::text(window, "a", QRectF(110, 110, 100, 20));
    CancellationSource source;
    source.cancel();
    const auto cancelled = dump(screen, notes, {.cancellation = source.token()});
    EXPECT_EQ(cancelled.truncationReason, "cancelled");
    EXPECT_TRUE(cancelled.nodes.empty());
}

TEST(VisibleRegion, ClipDecisions) {
    const QRectF visible(0, 0, 100, 100);
    struct Case {
        const char* name;
        std::optional<QRectF> inherited;
        std::optional<QRectF> frame;
        std::int64_t depth;
        ClipDecision expected;
    };
    const Case cases[] = {
        {"a window is never clipped", visible, QRectF(500, 500, 10, 10), 0, ClipDecision::passthrough(visible)},
        {"no frame", visible, std::nullopt, 2, ClipDecision::passthrough(visible)},
        {"no visible rectangle", std::nullopt, QRectF(0, 0, 10, 10), 2, ClipDecision::passthrough(std::nullopt)},
        {"outside", visible, QRectF(200, 0, 10, 10), 1, ClipDecision::pruned()},
        {"touching", visible, QRectF(100, 0, 10, 10), 1, ClipDecision::pruned()},
        {"1.5 points of overlap", visible, QRectF(98.5, 0, 10, 10), 1, ClipDecision::pruned()},
        {"exactly 2 by 2", visible, QRectF(98, 98, 10, 10), 1, ClipDecision::clipped(QRectF(98, 98, 2, 2))},
        {"inside", visible, QRectF(10, 10, 20, 20), 3, ClipDecision::clipped(QRectF(10, 10, 20, 20))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clipFrame(c.inherited, c.frame, c.depth, 2), c.expected);
    }
}

TEST(VisibleRegion, OcclusionByBandsOnly) {
    const WindowZInfo target{1, QRectF(0, 0, 1000, 800), 5};
    struct Case {
        const char* name;
        QRectF above;
        std::optional<QRectF> expected;
    };
    const Case cases[] = {
        {"top band", QRectF(0, 0, 960, 100), QRectF(0, 100, 1000, 700)},
        {"narrow top band", QRectF(0, 0, 900, 100), QRectF(0, 0, 1000, 800)},
        {"bottom band", QRectF(-10, 700, 1020, 200), QRectF(0, 0, 1000, 700)},
        {"left band", QRectF(0, 0, 300, 790), QRectF(300, 0, 700, 800)},
        {"right band", QRectF(800, -5, 300, 900), QRectF(0, 0, 800, 800)},
        {"a corner", QRectF(900, 700, 200, 200), QRectF(0, 0, 1000, 800)},
        {"the middle", QRectF(100, 100, 800, 600), QRectF(0, 0, 1000, 800)},
        {"fully covered", QRectF(-1, -1, 1002, 802), std::nullopt},
        {"ten points left", QRectF(0, 0, 1000, 790), std::nullopt},
        {"disjoint", QRectF(2000, 0, 100, 100), QRectF(0, 0, 1000, 800)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(visibleRegion::computeVisibleRect(target, {WindowZInfo{2, c.above, 0}}), c.expected);
    }
}

TEST(VisibleRegion, OnScreenListAndFullScreenWindows) {
    SimScreen screen;
    auto& notes = screen.desktop.launch(HostSpec::nativeApp("com.example.notes", "Notes"));
    auto& main = notes.addWindow("Main", QRectF(100, 100, 800, 600));
    auto& sliver = notes.addWindow("Sliver", QRectF(0, 0, 10, 300));
    auto& panel = notes.addWindow("Panel", QRectF(0, 0, 400, 400));
    panel.setLayer(3);
    screen.desktop.raise(sliver);
    screen.desktop.raise(panel);
    screen.desktop.raise(main);
    const auto list = visibleRegion::onScreenWindowZOrder(screen.desktop.workspace());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].zOrder, 0);
    screen.desktop.raise(sliver);
    screen.desktop.raise(panel);
    EXPECT_EQ(visibleRegion::onScreenWindowZOrder(screen.desktop.workspace())[0].zOrder, 2)
        << "windows left out still count in the order";

    auto& access = screen.desktop.accessibility();
    auto& workspace = screen.desktop.workspace();
    const QRectF screenFrame = workspace.screens().front().frame;
    EXPECT_TRUE(visibleRegion::isFullScreenWindow(access, workspace, main.handle(), screenFrame.adjusted(4, 4, 0, 0)));
    EXPECT_FALSE(visibleRegion::isFullScreenWindow(access, workspace, main.handle(), screenFrame.adjusted(5, 0, 0, 0)));
    EXPECT_FALSE(visibleRegion::isFullScreenWindow(access, workspace, main.handle(), std::nullopt));
    main.setFullScreen(true);
    EXPECT_TRUE(visibleRegion::isFullScreenWindow(access, workspace, main.handle(), std::nullopt));
}

} // namespace
} // namespace vesk
