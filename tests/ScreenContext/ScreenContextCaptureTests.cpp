#include "tests/ScreenContext/ScreenContextTestSupport.h"
#include "tests/support/TestSupport.h"

#include "VeskKit/ScreenContext/MidSessionScreenContext.h"

#include <gtest/gtest.h>

#include <functional>

namespace vesk {
namespace {

using namespace screencontexttest;
using namespace std::chrono_literals;

// An element whose first read runs `onRead`: the user acting while the tree is read.
class TriggeringElement : public HostElement {
public:
    explicit TriggeringElement(std::function<void()> onRead)
        : HostElement(QStringLiteral("AXStaticText")), m_onRead(std::move(onRead)) {}

    platform::AXResult<platform::AXValue> attribute(const QString& name) const override {
        if (m_onRead && name == QLatin1String("AXTitle")) std::exchange(m_onRead, nullptr)();
        return HostElement::attribute(name);
    }

private:
    mutable std::function<void()> m_onRead;
};

struct Desk : SimScreen {
    HostApp& notes = desktop.launch(HostSpec::nativeApp("com.example.notes", "Notes"));
    HostApp& mail = desktop.launch(HostSpec::nativeApp("com.example.mail", "Mail"));
    HostWindow& window = notes.addWindow("Draft", QRectF(100, 100, 800, 600));

    Desk() {
        for (int i = 0; i < 6; ++i) text(window, QStringLiteral("line %1").arg(i), QRectF(110, 110 + 30 * i, 200, 20));
        mail.addWindow("Inbox", QRectF(950, 100, 400, 400));
        desktop.activate(notes);
    }

    QList<ScreenNodeWire> midSession(std::int64_t maxNodes, const QString& expected) {
        MidSessionScreenContext context(environment());
        return test::runSync(context.capture(maxNodes, expected));
    }
};

TEST(MidSessionScreenContext, AnswersOnlyForTheTakesApplicationInFront) {
    struct Case {
        const char* name;
        std::int64_t maxNodes;
        QString expected;
        std::function<void(Desk&)> arrange;
        qsizetype nodes;
    };
    const Case cases[] = {
        {"the take's application", 100, "com.example.notes", {}, 7},
        {"case and white space", 100, " COM.example.Notes\n", {}, 7},
        {"the node budget", 3, "com.example.notes", {}, 3},
        {"no budget", 0, "com.example.notes", {}, 0},
        {"a negative budget", -1, "com.example.notes", {}, 0},
        {"a blank expected application", 100, " \t", {}, 0},
        {"another application", 100, "com.example.mail", {}, 0},
        {"accessibility unavailable", 100, "com.example.notes", [](Desk& d) { d.trusted = false; }, 0},
        {"this application in front", 100, "dev.tarnel.vesk",
         [](Desk& d) { d.desktop.activate(d.desktop.self()); }, 0},
        {"an accessory application in front", 100, "com.example.agent",
         [](Desk& d) {
             auto spec = HostSpec::nativeApp("com.example.agent", "Agent");
             spec.activationPolicy = platform::ActivationPolicy::accessory;
             auto& agent = d.desktop.launch(spec);
             agent.addWindow("Agent", QRectF(0, 0, 300, 300));
             d.desktop.setFrontmost(&agent);
         },
         0},
        {"the user switches during the dump", 100, "com.example.notes",
         [](Desk& d) {
             d.window.add<TriggeringElement>([&d] { d.desktop.setFrontmost(&d.mail); });
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        if (c.arrange) c.arrange(desk);
        const auto nodes = desk.midSession(c.maxNodes, c.expected);
        EXPECT_EQ(nodes.size(), c.nodes);
        for (const auto& node : nodes) EXPECT_EQ(node.bundleID, "com.example.notes");
    }
}

TEST(MidSessionScreenContext, ADumpCutByItsDeadlineStillAnswers) {
    Desk desk;
    desk.notes.setAccessibilityLatency(10ms);
    const Duration start = desk.clock.uptime();
    const auto nodes = desk.midSession(100, "com.example.notes");
    EXPECT_GT(nodes.size(), 0);
    EXPECT_LT(nodes.size(), 7) << "120 ms cannot read the whole window at 10 ms a call";
    EXPECT_LE(desk.clock.uptime() - start, MidSessionScreenContext::captureDeadline + 30ms);

    EXPECT_TRUE(MidSessionScreenContext::matchesExpectedApp(QString("a.b"), QString(" A.B ")));
    EXPECT_FALSE(MidSessionScreenContext::matchesExpectedApp(std::nullopt, QString("a.b")));
    EXPECT_FALSE(MidSessionScreenContext::matchesExpectedApp(QString(""), QString("")));
}

TEST(ScreenContextCapture, FrontmostVisibleText) {
    struct Case {
        const char* name;
        std::optional<QString> excluding;
        std::function<void(Desk&)> arrange;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"the front application's lines", std::nullopt, {},
         "Draft\nline 0\nline 1\nline 2\nline 3\nline 4\nline 5"},
        {"an excluded application", "com.example.notes", {}, std::nullopt},
        {"this application", std::nullopt, [](Desk& d) { d.desktop.activate(d.desktop.self()); }, std::nullopt},
        {"accessibility unavailable", std::nullopt, [](Desk& d) { d.trusted = false; }, std::nullopt},
        {"a password is never read", std::nullopt,
         [](Desk& d) {
             auto& secure = d.window.add<platform::sim::SecureField>("hunter2");
             secure.setTitle("Password");
         },
         "Draft\nline 0\nline 1\nline 2\nline 3\nline 4\nline 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        if (c.arrange) c.arrange(desk);
        ScreenContextCapture capture(desk.environment());
        EXPECT_EQ(test::runSync(capture.captureFrontmostVisibleText(c.excluding, 2000, 50, 1s, 4000, 800, false)),
                  c.expected);
    }
}

struct Captured {
    qsizetype apps;
    std::optional<QString> nodesOf; // the application whose wire nodes the snapshot carries
};

TEST(ScreenContextCapture, CapturesTheTargetOrFrontmostApplicationFirst) {
    struct Case {
        const char* name;
        bool frontmostOnly;
        std::optional<QString> target;
        std::function<void(Desk&)> arrange;
        std::optional<Captured> expected; // none: the empty snapshot
    };
    const Case cases[] = {
        {"everything, the front application's nodes", false, std::nullopt, {}, Captured{2, "com.example.notes"}},
        {"the front application only", true, std::nullopt, {}, Captured{1, "com.example.notes"}},
        {"a target behind", true, " com.example.mail\n", {}, Captured{1, "com.example.mail"}},
        {"a blank target", true, " ", {}, Captured{1, "com.example.notes"}},
        {"a target not running", false, "com.example.absent", {}, std::nullopt},
        {"accessibility unavailable", false, "com.example.notes", [](Desk& d) { d.trusted = false; }, std::nullopt},
        {"this application in front, front only", true, std::nullopt,
         [](Desk& d) { d.desktop.activate(d.desktop.self()); }, std::nullopt},
        {"this application in front", false, std::nullopt, [](Desk& d) { d.desktop.activate(d.desktop.self()); },
         Captured{2, std::nullopt}},
        {"an accessory application is never a candidate", false, std::nullopt,
         [](Desk& d) {
             auto spec = HostSpec::nativeApp("com.example.agent", "Agent");
             spec.activationPolicy = platform::ActivationPolicy::accessory;
             d.desktop.launch(spec).addWindow("Agent", QRectF(0, 0, 300, 300));
         },
         Captured{2, "com.example.notes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        if (c.arrange) c.arrange(desk);
        ScreenContextCapture capture(desk.environment());
        const ScreenContextSnapshot snapshot =
            test::runSync(capture.capture(1500, 50, 1s, c.frontmostOnly, true, c.target, false, false));
        if (!c.expected) {
            EXPECT_EQ(snapshot, ScreenContextSnapshot::empty());
            continue;
        }
        EXPECT_EQ(snapshot.appCount, c.expected->apps);
        EXPECT_FALSE(snapshot.focusedField);
        if (!c.expected->nodesOf) {
            EXPECT_FALSE(snapshot.screenNodes);
            EXPECT_TRUE(snapshot.surfaceContexts.isEmpty());
            EXPECT_FALSE(snapshot.primarySurfaceID);
            continue;
        }
        ASSERT_EQ(snapshot.surfaceContexts.size(), 1);
        EXPECT_EQ(snapshot.surfaceContexts[0].appBundleID, *c.expected->nodesOf);
        EXPECT_EQ(snapshot.primarySurfaceID, snapshot.surfaceContexts[0].surfaceID);
        ASSERT_TRUE(snapshot.screenNodes);
        ASSERT_FALSE(snapshot.screenNodes->isEmpty());
        for (const auto& node : *snapshot.screenNodes) EXPECT_EQ(node.bundleID, *c.expected->nodesOf);
    }
}

TEST(ScreenContextCapture, AroundTheFocusedFieldWithItsFallback) {
    struct Case {
        const char* name;
        bool fallback;
        std::optional<QString> expected;
        bool trusted;
        std::optional<QString> nodesOf; // none: the empty snapshot
        bool focused;
    };
    const Case cases[] = {
        {"the focused field", false, std::nullopt, true, "com.example.notes", true},
        {"the expected application, trimmed", false, " com.example.notes\n", true, "com.example.notes", true},
        {"another application expected, with fallback", true, "com.example.mail", true, "com.example.mail", false},
        {"another application expected, no fallback", false, "com.example.mail", true, std::nullopt, false},
        {"a different letter case is another application", false, "com.example.Notes", true, std::nullopt, false},
        {"accessibility unavailable, fallback on", true, std::nullopt, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        auto& field = desk.window.add<platform::sim::TextArea>("Dear Ann, see notes.md");
        field.setFrame(QRectF(400, 110, 300, 200));
        desk.desktop.focus(field);
        desk.trusted = c.trusted;
        ScreenContextCapture capture(desk.withFields());
        const ScreenContextSnapshot snapshot =
            test::runSync(capture.captureForFocusedField(1500, 50, 1s, false, c.fallback, c.expected, false, false));
        if (!c.nodesOf) {
            EXPECT_EQ(snapshot, ScreenContextSnapshot::empty());
            continue;
        }
        EXPECT_EQ(snapshot.appCount, 1);
        EXPECT_EQ(snapshot.focusedField.has_value(), c.focused);
        ASSERT_TRUE(snapshot.screenNodes);
        for (const auto& node : *snapshot.screenNodes) EXPECT_EQ(node.bundleID, *c.nodesOf);
        ASSERT_EQ(snapshot.surfaceContexts.size(), 1) << "resolved even from the field alone";
        if (c.focused) {
            EXPECT_EQ(snapshot.surfaceContexts[0].place.label, "Draft") << "a notes application's window title";
            EXPECT_EQ(snapshot.focusedField->value, "Dear Ann, see notes.md");
            EXPECT_EQ(snapshot.terms.first().term, "notes.md");
            EXPECT_TRUE(snapshot.summary.startsWith("Frontmost app: Notes"));
        }
    }

    FocusedFieldWire claude{1, "com.anthropic.claudefordesktop", "Claude", "AXTextArea"};
    claude.value = "Describe a task or ask a question\n";
    EXPECT_EQ(ScreenContextCapture::withoutPlaceholderValue(claude).value, "");
    claude.value = "Describe a task or ask a question";
    EXPECT_EQ(ScreenContextCapture::withoutPlaceholderValue(claude).value, claude.value);
    claude.appBundleID = "com.example.notes";
    claude.value = "Describe a task or ask a question\n";
    EXPECT_EQ(ScreenContextCapture::withoutPlaceholderValue(claude).value, claude.value);
}

} // namespace
} // namespace vesk
