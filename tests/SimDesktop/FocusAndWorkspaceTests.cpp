#include "DesktopFixture.h"

#include <QCoreApplication>

#include <atomic>
#include <thread>

namespace vesk::platform::sim::test {
namespace {

class FocusTest : public DesktopTest {
protected:
    HostApp& notes = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.notes"), QStringLiteral("Notes")));
    HostApp& chat = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.chat"), QStringLiteral("Chat")));
    TextField& notesField = notes.addTextField();
    TextField& chatField = chat.addTextField();

    std::optional<std::int32_t> axFocusedPid() {
        const auto app = access.copyAttributeValue(access.systemWideElement(), ax::focusedApplication);
        if (!app.ok()) return std::nullopt;
        return access.pid(*app.value.toElement()).value;
    }
    std::optional<std::int32_t> frontmostPid() {
        const auto app = workspace.frontmostApplication();
        return app ? std::optional(app->pid) : std::nullopt;
    }
};

TEST_F(FocusTest, TheThreeFocusViewsCanDisagree) {
    desktop.focus(notesField);
    EXPECT_EQ(frontmostPid(), notes.pid());
    EXPECT_EQ(axFocusedPid(), notes.pid());
    EXPECT_EQ(read(access.applicationElement(notes.pid()), ax::focusedUIElement).toElement(), notesField.handle());

    // The workspace moves on while accessibility still names the old application.
    desktop.setFrontmost(&chat);
    EXPECT_EQ(frontmostPid(), chat.pid());
    EXPECT_EQ(axFocusedPid(), notes.pid());
    EXPECT_EQ(read(access.systemWideElement(), ax::focusedUIElement).toElement(), notesField.handle());
    // Keys follow the workspace's frontmost application.
    desktop.userType(QStringLiteral("k"));
    settle();
    EXPECT_EQ(notesField.text(), QString());

    // Accessibility names no application at all.
    desktop.setAXFocusedApplication(nullptr);
    EXPECT_EQ(axFocusedPid(), std::nullopt);
    EXPECT_EQ(readError(access.systemWideElement(), ax::focusedUIElement), AXError::noValue);

    // An application's own focus can point elsewhere than the system's.
    desktop.setAXFocusedApplication(&notes);
    auto& second = notes.addTextField();
    notes.setFocusedElement(&second);
    EXPECT_EQ(read(access.systemWideElement(), ax::focusedUIElement).toElement(), second.handle());
    EXPECT_EQ(read(notesField.handle(), ax::focused).toBool(), false);
}

TEST_F(FocusTest, ActivationCanBeRefusedOrLate) {
    desktop.focus(notesField);
    std::vector<std::int32_t> activated;
    workspace.addObserver(WorkspaceNotification::didActivateApplication,
                          [&](WorkspaceNotification, const std::optional<RunningApplication>& app) {
                              activated.push_back(app->pid);
                          });

    chat.setRefusesActivation(true);
    EXPECT_FALSE(workspace.activate(chat.pid()));
    EXPECT_EQ(frontmostPid(), notes.pid());

    chat.setRefusesActivation(false);
    chat.setActivationDelay(200ms);
    EXPECT_TRUE(workspace.activate(chat.pid()));
    clock.advance(199ms);
    EXPECT_EQ(frontmostPid(), notes.pid());
    clock.advance(1ms);
    EXPECT_EQ(frontmostPid(), chat.pid());
    EXPECT_EQ(axFocusedPid(), chat.pid());
    EXPECT_EQ(activated, std::vector<std::int32_t>{chat.pid()});

    chat.setActivationDelay(0ms);
    EXPECT_TRUE(workspace.activate(notes.pid()));
    EXPECT_EQ(frontmostPid(), notes.pid());
    EXPECT_FALSE(workspace.activate(4242));
}

TEST_F(FocusTest, AHostStealsFocusBetweenTheCheckAndThePost) {
    desktop.focus(notesField);
    chat.setFocusedElement(&chatField);
    PasteboardItem item;
    item.setData(pasteboardType::string, "dictated");
    board.publish({item});

    ASSERT_EQ(frontmostPid(), notes.pid()); // the check
    chat.stealFocus();
    press(keyCode::v, eventFlags::command); // the post
    settle();
    EXPECT_EQ(notesField.text(), QString());
    EXPECT_EQ(chatField.text(), QStringLiteral("dictated"));
}

TEST_F(FocusTest, ProcessesEndAndTheirPidsComeBack) {
    desktop.focus(chatField);
    std::vector<WorkspaceNotification> heard;
    workspace.addObserver(WorkspaceNotification::didTerminateApplication,
                          [&](WorkspaceNotification n, const std::optional<RunningApplication>& app) {
                              heard.push_back(n);
                              EXPECT_TRUE(app->terminated);
                          });
    const auto oldPid = chat.pid();
    const auto oldField = chatField.handle();
    const auto oldApp = access.applicationElement(oldPid);
    EXPECT_EQ(read(oldApp, ax::title).toString(), QStringLiteral("Chat"));

    desktop.quit(chat);
    settle();
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_FALSE(workspace.application(oldPid));
    EXPECT_EQ(readError(oldField, ax::value), AXError::invalidUIElement);
    EXPECT_EQ(readError(oldApp, ax::title), AXError::cannotComplete);
    EXPECT_NE(frontmostPid(), oldPid);

    auto spec = HostSpec::nativeApp(QStringLiteral("com.example.other"), QStringLiteral("Other"));
    spec.pid = oldPid;
    auto& other = desktop.launch(spec);
    EXPECT_EQ(other.pid(), oldPid);
    EXPECT_EQ(read(oldApp, ax::title).toString(), QStringLiteral("Other"));
    EXPECT_EQ(readError(oldField, ax::value), AXError::invalidUIElement);
    EXPECT_EQ(workspace.application(oldPid)->bundleIdentifier, QStringLiteral("com.example.other"));
}

TEST_F(FocusTest, WorkspaceListsApplicationsAndWindowsFrontToBack) {
    auto& second = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.notes"), QStringLiteral("Notes")));
    EXPECT_EQ(workspace.applications(QStringLiteral("com.example.notes")).size(), 2u);
    EXPECT_NE(second.pid(), notes.pid());
    const auto running = workspace.runningApplications();
    ASSERT_EQ(running.size(), 4u);
    EXPECT_EQ(running[0].pid, workspace.ownPid());
    EXPECT_EQ(running[0].bundleIdentifier, workspace.ownBundleIdentifier());
    EXPECT_EQ(running[0].activationPolicy, ActivationPolicy::accessory);
    EXPECT_EQ(workspace.applicationPath(QStringLiteral("com.example.chat")), QStringLiteral("/Applications/Chat.app"));
    EXPECT_EQ(workspace.applicationPath(QStringLiteral("com.example.absent")), std::nullopt);
    EXPECT_FALSE(workspace.icon(QStringLiteral("/Applications/Chat.app")).isNull());

    auto& palette = notes.addWindow(QStringLiteral("Palette"), QRectF(0, 0, 200, 100));
    desktop.focus(chatField);
    auto windows = workspace.onScreenWindows();
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].ownerPid, chat.pid());
    EXPECT_EQ(windows[0].ownerName, QStringLiteral("Chat"));
    desktop.focus(notesField);
    desktop.raise(palette);
    windows = workspace.onScreenWindows();
    EXPECT_EQ(windows[0].number, palette.number());
    EXPECT_EQ(windows[0].bounds, QRectF(0, 0, 200, 100));
    EXPECT_EQ(windows[1].ownerPid, notes.pid());
    EXPECT_EQ(windows[2].ownerPid, chat.pid());
    palette.setVisible(false);
    EXPECT_EQ(workspace.onScreenWindows().size(), 2u);

    EXPECT_EQ(workspace.screens().size(), 1u);
    EXPECT_TRUE(workspace.openUrl(QUrl(QStringLiteral("https://example.com"))));
    EXPECT_EQ(workspace.openedUrls().size(), 1u);
}

TEST_F(FocusTest, DistributedNotificationsReachTheirObservers) {
    QStringList heard;
    const auto id = workspace.addDistributedObserver(distributedNotification::screenIsLocked,
                                                     [&](const QString& name, const QVariantMap&) { heard << name; });
    workspace.postDistributed(distributedNotification::screenIsLocked);
    workspace.postDistributed(distributedNotification::accessibilityApi);
    settle();
    EXPECT_EQ(heard, QStringList{QStringLiteral("com.apple.screenIsLocked")});
    workspace.removeObserver(id);
    workspace.postDistributed(distributedNotification::screenIsLocked);
    settle();
    EXPECT_EQ(heard.size(), 1);
}

TEST_F(FocusTest, ReadsAndReactionsCanComeFromWorkerThreads) {
    // Worker threads read and post while the main thread drives the clock.
    clock.setAutoAdvance(true);
    desktop.focus(notesField);
    notes.setAccessibilityLatency(5ms);
    std::atomic<int> reads{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            for (int j = 0; j < 50; ++j) {
                if (access.copyAttributeValue(notesField.handle(), ax::value).ok()) ++reads;
                auto event = input.createKeyboardEvent(nullptr, keyCode::a, true);
                input.post(EventTapLocation::session, *event);
            }
        });
    }
    while (reads.load() < 200) QCoreApplication::processEvents();
    for (auto& worker : workers) worker.join();
    for (int i = 0; i < 20 && notesField.text().size() < 200; ++i) {
        QCoreApplication::processEvents();
        settle();
    }
    EXPECT_EQ(notesField.text(), QString(200, QLatin1Char('a')));
}

} // namespace
} // namespace vesk::platform::sim::test
