#include "tests/ScreenContext/ScreenContextTestSupport.h"
#include "tests/support/TestSupport.h"

#include "VeskKit/ScreenContext/AXTrustProbe.h"
#include "VeskKit/ScreenContext/FocusedFieldCapture.h"
#include "VeskKit/ScreenContext/RuntimeScreenContextSession.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace screencontexttest;
using namespace std::chrono_literals;
using Session = RuntimeScreenContextSession;

platform::ProcessorCountReading processors(std::optional<std::int64_t> cores, std::int64_t active) {
    return {[cores] { return cores; }, [active] { return active; }};
}

QList<ScreenNodeWire> nodes(const QString& bundleID, int count) {
    QList<ScreenNodeWire> list;
    for (int i = 0; i < count; ++i) {
        ScreenNodeWire node;
        node.bundleID = bundleID;
        node.role = QStringLiteral("AXStaticText");
        node.depth = i;
        list.push_back(node);
    }
    return list;
}

std::map<QString, int> countByApp(const QList<ScreenNodeWire>& list) {
    std::map<QString, int> counts;
    for (const auto& node : list) ++counts[node.bundleID];
    return counts;
}

// A desktop with three applications: a focused field in Notes, Mail behind
// it, Browser on a second display.
struct SessionDesk : SimScreen {
    HostApp& notes = desktop.launch(HostSpec::nativeApp("com.example.notes", "Notes"));
    HostApp& mail = desktop.launch(HostSpec::nativeApp("com.example.mail", "Mail"));
    HostApp& browser = desktop.launch(HostSpec::browser());
    std::int64_t cores = 4;


    SessionDesk() : SimScreen(twoDisplays()) {
        auto& mailWindow = mail.addWindow("Inbox", QRectF(0, 0, 1400, 900));
        text(mailWindow, "Quarterly report.md from Ann", QRectF(10, 10, 300, 20));
        auto& browserWindow = browser.addWindow("Docs", QRectF(1600, 100, 800, 600));
        text(browserWindow, "https://docs.example.test/start", QRectF(1610, 110, 300, 20));
        auto& notesWindow = notes.addWindow("Draft", QRectF(100, 100, 800, 600));
        auto& field = notesWindow.add<platform::sim::TextArea>("Dear Ann");
        field.setFrame(QRectF(110, 110, 400, 200));
        desktop.focus(field);
    }

    std::shared_ptr<Session> session(std::optional<QString> initial, std::int64_t maxScreenNodes = 2000) {
        Session::Dependencies deps{withFields(), processors(cores, 8)};
        if (holdSeeding) {
            // The seeding worker waits here until the test lets it go, so a
            // finish can come first however fast the worker is.
            deps.environment.focusedField = [inner = deps.environment.focusedField,
                                             hold = holdSeeding](bool settable, bool prime) {
                hold->acquire();
                hold->release();
                return inner(settable, prime);
            };
        }
        return Session::create(std::move(deps), std::move(initial), maxScreenNodes, Session::perAppNodeLimit);
    }
    std::shared_ptr<QSemaphore> holdSeeding;

    // Dumps run on workers: let them finish before the desktop goes.
    ~SessionDesk() {
        workerPool().waitForDone(5000);
        QCoreApplication::processEvents();
    }

    // Workers run in real time while the clock moves in steps.
    bool pump(const std::function<bool()>& done) {
        for (int i = 0; i < 400; ++i) {
            if (done()) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.advance(10ms);
            QThread::usleep(300);
        }
        return done();
    }

    std::vector<QString> sources(const Session& s) {
        std::vector<QString> list;
        for (const auto& candidate : s.candidates()) list.push_back(candidate.info.bundleID + " " + candidate.source);
        return list;
    }
};

TEST(RuntimeScreenContextSession, PolicyNumbers) {
    struct Cores {
        std::optional<std::int64_t> performance;
        std::int64_t active;
        std::int64_t expected;
    };
    for (const auto& c : {Cores{1, 8, 1}, Cores{3, 8, 3}, Cores{8, 8, 4}, Cores{std::nullopt, 8, 4},
                          Cores{0, 2, 2}, Cores{std::nullopt, 0, 1}}) {
        SimScreen screen;
        Session::Dependencies deps{screen.environment(), processors(c.performance, c.active)};
        EXPECT_EQ(Session::create(std::move(deps), std::nullopt, 2000, 1500)->maxCandidateApps(), c.expected);
    }
    using ScreenContextRuntimePolicy::sessionStartDelayMs;
    for (const auto& [at, delay] : std::vector<std::pair<std::optional<double>, double>>{
             {std::nullopt, 1000}, {0, 250}, {250, 250}, {251, 300}, {300, 300}, {950, 950}, {951, 1000}, {2000, 1000}})
        EXPECT_EQ(sessionStartDelayMs(at), delay) << at.value_or(-1);
}

TEST(RuntimeScreenContextSession, CapsNodesFairlyAcrossApplications) {
    const auto capped = Session::cappedScreenNodes({nodes("a", 1000), nodes("b", 100), nodes("c", 1500)}, 2000);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->size(), 2000);
    EXPECT_EQ(countByApp(*capped), (std::map<QString, int>{{"a", 950}, {"b", 100}, {"c", 950}}));
    EXPECT_EQ(capped->mid(0, 666), nodes("a", 666)) << "the fair share first, in application order";
    EXPECT_EQ((*capped)[1432].bundleID, "a");
    EXPECT_EQ((*capped)[1433].bundleID, "c");

    const auto exact = Session::cappedScreenNodes({nodes("a", 3), nodes("b", 2)}, 5);
    EXPECT_EQ(exact, nodes("a", 3) + nodes("b", 2));
    EXPECT_FALSE(Session::cappedScreenNodes({nodes("a", 0)}, 5));
    EXPECT_FALSE(Session::cappedScreenNodes({nodes("a", 3)}, 0));
    EXPECT_EQ(Session::cappedScreenNodes({nodes("a", 3), nodes("b", 3), nodes("c", 3)}, 2)->size(), 2);
}

TEST(RuntimeScreenContextSession, TopVisibleApplicationPerDisplay) {
    const std::vector<platform::ScreenInfo> screens{{1, QRectF(0, 0, 1000, 800), {}},
                                                    {2, QRectF(1000, 0, 1000, 800), {}}};
    const auto app = [](std::int32_t pid) -> std::optional<Session::AppInfo> {
        if (pid == 1) return std::nullopt; // this application, or one that is not regular
        return Session::AppInfo{pid, QStringLiteral("app%1").arg(pid), QStringLiteral("App")};
    };
    const auto window = [](std::int32_t pid, QRectF frame, std::int32_t layer = 0) {
        return platform::WindowInfo{pid, {}, 0, layer, frame, true};
    };
    struct Case {
        const char* name;
        std::vector<platform::WindowInfo> windows;
        QStringList expected;
    };
    const Case cases[] = {
        {"a window spanning both goes where it shows most",
         {window(2, QRectF(900, 0, 600, 500)), window(3, QRectF(0, 0, 500, 500))}, {"app3", "app2"}},
        {"a tie goes to the main display", {window(2, QRectF(500, 0, 1000, 500)), window(3, QRectF(1100, 0, 500, 500))},
         {"app2", "app3"}},
        {"ignored windows", {window(2, QRectF(0, 0, 10, 300)), window(3, QRectF(0, 0, 500, 500), 25),
                              window(1, QRectF(0, 0, 500, 500)), window(4, QRectF(5000, 0, 500, 500))},
         {}},
        {"one display per application", {window(2, QRectF(0, 0, 500, 500)), window(2, QRectF(1100, 0, 500, 500))},
         {"app2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList got;
        for (const auto& info : Session::topVisibleAppsByScreen(c.windows, screens, app)) got << info.bundleID;
        EXPECT_EQ(got, c.expected);
    }
}

TEST(RuntimeScreenContextSession, GathersCandidatesWhileTheUserSpeaks) {
    SessionDesk desk;
    auto session = desk.session(QStringLiteral("com.example.mail"));
    session->start(false);
    session->start(false);
    ASSERT_TRUE(desk.pump([&] { return session->candidates().size() == 3; }));
    EXPECT_EQ(desk.sources(*session), (std::vector<QString>{"com.example.notes focused_editable_field",
                                                            "com.example.mail initial_request_app",
                                                            "com.google.Chrome other_screen_visible_app"}))
        << "Notes is topmost on the main display too, and keeps its better source";

    desk.pump([] { return false; });
    const ScreenContextSnapshot snapshot = test::runSync(session->finish());
    EXPECT_EQ(snapshot.appCount, 3);
    ASSERT_TRUE(snapshot.focusedField);
    EXPECT_EQ(snapshot.focusedField->appBundleID, "com.example.notes");
    ASSERT_TRUE(snapshot.screenNodes);
    EXPECT_EQ(snapshot.screenNodes->first().bundleID, "com.example.notes") << "the focused field's application first";
    QStringList terms;
    for (const auto& term : snapshot.terms) terms << term.term;
    EXPECT_TRUE(terms.contains("Quarterly report.md") || terms.contains("report.md")) << terms.join(", ").toStdString();
    EXPECT_TRUE(terms.contains("https://docs.example.test/start"));
    EXPECT_TRUE(snapshot.summary.startsWith("Frontmost app: Notes")) << snapshot.summary.toStdString();
    ASSERT_EQ(snapshot.surfaceContexts.size(), 3);
    const auto& notesSurface = snapshot.surfaceContexts[0];
    EXPECT_EQ(notesSurface.observationSource, "focused_editable_field");
    EXPECT_EQ(notesSurface.place.label, "Draft");
    EXPECT_EQ(snapshot.primarySurfaceID, notesSurface.surfaceID) << "the frontmost application's surface";
    EXPECT_EQ(snapshot.surfaceContexts[1].place.reason, "no_trusted_place_adapter_for_app");
    EXPECT_EQ(snapshot.surfaceContexts[2].observationSource, "other_screen_visible_app");
    EXPECT_EQ(snapshot.surfaceContexts[2].place.label, "docs.example.test");

    // Finished: the same snapshot again, and later activations are ignored.
    desk.desktop.activate(desk.mail);
    desk.pump([] { return false; });
    const ScreenContextSnapshot again = test::runSync(session->finish());
    EXPECT_EQ(again, snapshot);
}

TEST(RuntimeScreenContextSession, CapsCandidatesInRegistrationOrder) {
    SessionDesk desk;
    desk.cores = 2;
    auto session = desk.session(QStringLiteral("com.example.mail"));
    EXPECT_EQ(session->maxCandidateApps(), 2);
    session->start(false);
    ASSERT_TRUE(desk.pump([&] { return session->candidates().size() == 2; }));
    desk.pump([] { return false; });
    EXPECT_EQ(desk.sources(*session), (std::vector<QString>{"com.example.notes focused_editable_field",
                                                            "com.example.mail initial_request_app"}));
    EXPECT_EQ(test::runSync(session->finish()).appCount, 2);
}

TEST(RuntimeScreenContextSession, ActivationsBecomeCandidatesAndBetterSourcesKeepTheirOrder) {
    SessionDesk desk;
    auto session = desk.session(std::nullopt);
    session->start(false);
    desk.desktop.activate(desk.browser);
    desk.clock.advance(0ms); // the activation arrives before the seeding
    ASSERT_TRUE(desk.pump([&] { return session->candidates().size() == 2; }));
    desk.pump([] { return false; });
    const auto candidates = session->candidates();
    ASSERT_EQ(candidates.size(), 2u);
    // Browser arrived first by its activation, then seeding found it topmost on the second display.
    const auto browser = std::find_if(candidates.begin(), candidates.end(), [](const auto& c) {
        return c.info.bundleID == "com.google.Chrome";
    });
    ASSERT_NE(browser, candidates.end());
    EXPECT_EQ(browser->order, 0);
    EXPECT_EQ(browser->priority, 3);
    EXPECT_EQ(browser->source, "other_screen_visible_app");
}

TEST(RuntimeScreenContextSession, EndsWithoutWaiting) {
    struct Case {
        const char* name;
        std::function<void(SessionDesk&, Session&)> act;
        bool focused;
        bool holdSeeding = false;
    };
    const Case cases[] = {
        {"finished before seeding", [](SessionDesk&, Session&) {}, false, true},
        {"cancelled after seeding",
         [](SessionDesk& desk, Session& s) {
             desk.pump([&] { return s.candidates().size() == 3; });
             s.cancel();
         },
         true},
        {"untrusted", [](SessionDesk& desk, Session&) { desk.trusted = false; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionDesk desk;
        if (c.holdSeeding) desk.holdSeeding = std::make_shared<QSemaphore>(0);
        auto session = desk.session(QStringLiteral("com.example.mail"));
        session->start(false);
        c.act(desk, *session);
        const ScreenContextSnapshot snapshot = test::runSync(session->finish());
        if (desk.holdSeeding) desk.holdSeeding->release();
        EXPECT_EQ(snapshot.appCount, 0);
        EXPECT_FALSE(snapshot.screenNodes);
        EXPECT_FALSE(snapshot.primarySurfaceID);
        EXPECT_EQ(snapshot.focusedField.has_value(), c.focused);
        desk.pump([] { return false; });
        EXPECT_EQ(test::runSync(session->finish()), snapshot);
    }
}

} // namespace
} // namespace vesk
