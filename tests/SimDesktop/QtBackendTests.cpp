#include "Platform/Linux/QtPasteboard.h"
#include "Platform/Linux/QtWorkspace.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <thread>

namespace vesk::platform {
namespace {

TEST(QtPasteboardTest, WritesTextAndHtmlAndCountsOwnershipChanges) {
    QtPasteboard board;
    const auto start = board.changeCount();
    EXPECT_EQ(board.clearContents(), start + 1);
    EXPECT_TRUE(board.setString(QStringLiteral("plain")));
    EXPECT_TRUE(board.setData("<b>rich</b>", QString::fromLatin1(pasteboardType::html)));
    EXPECT_EQ(board.changeCount(), start + 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("plain"));
    EXPECT_EQ(board.string(), QStringLiteral("plain"));
    EXPECT_EQ(board.data(pasteboardType::html), QByteArray("<b>rich</b>"));
    EXPECT_TRUE(board.types().contains(QString::fromLatin1(pasteboardType::html)));

    // Another application's copy is a change of ownership.
    QGuiApplication::clipboard()->setText(QStringLiteral("theirs"));
    EXPECT_EQ(board.changeCount(), start + 2);
    EXPECT_EQ(board.string(), QStringLiteral("theirs"));

    // From a worker thread the work is done on the main thread.
    std::optional<QString> fromWorker;
    std::thread worker([&] { fromWorker = board.string(); });
    while (!fromWorker) QCoreApplication::processEvents();
    worker.join();
    EXPECT_EQ(fromWorker, QStringLiteral("theirs"));

    PasteboardItem one;
    one.setData(pasteboardType::string, "x");
    EXPECT_FALSE(board.writeItems({one, one}));
    board.clearContents();
    EXPECT_TRUE(board.writeItems({one}));
    EXPECT_EQ(board.string(), QStringLiteral("x"));
}

TEST(QtPasteboardTest, MapsChromiumCustomDataBothWays) {
    EXPECT_EQ(QtPasteboard::mimeType(QStringLiteral("org.chromium.web-custom-data")),
              QStringLiteral("chromium/x-web-custom-data"));
    EXPECT_EQ(QtPasteboard::pasteboardType(QStringLiteral("chromium/x-web-custom-data")),
              QStringLiteral("org.chromium.web-custom-data"));
}

TEST(QtWorkspaceTest, ListsThisProcessAndTheScreens) {
    QtWorkspace workspace;
    const auto running = workspace.runningApplications();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, workspace.ownPid());
    EXPECT_EQ(running[0].bundleIdentifier, QStringLiteral("dev.tarnel.vesk"));
    EXPECT_FALSE(workspace.activate(workspace.ownPid() + 1));
    const auto screens = workspace.screens();
    ASSERT_FALSE(screens.empty());
    EXPECT_FALSE(screens[0].frame.isEmpty());
}

} // namespace
} // namespace vesk::platform
