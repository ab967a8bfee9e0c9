#include "App/Shell/MenuBarController.h"
#include "App/Shell/MenuBarPopoverModel.h"
#include "Platform/Sim/SimAppearance.h"
#include "Platform/Sim/SimStatusBar.h"

#include "ShellSupport.h"

#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::app;
using namespace std::chrono_literals;

namespace {
// The visual tree: Repeater rows are children of the layout, not QObject children.
std::vector<QQuickItem*> itemTree(QQuickItem* root) {
    std::vector<QQuickItem*> all{root};
    for (std::size_t i = 0; i < all.size(); ++i)
        for (auto* child : all[i]->childItems()) all.push_back(child);
    return all;
}
} // namespace

class ShellPopover : public ::testing::Test {
protected:
    ManualClock clock;
    test::RecordingPopoverTakes takes{&clock};
    QStringList opened;
    MenuBarPopoverModel model{takes, clock,
                              MenuBarPopoverModel::Actions{
                                  [this] { opened << "main"; },
                                  [this](QString search) { opened << "history:" + search; },
                                  [this] { opened << "settings"; },
                                  [this] { opened << "quit"; },
                                  [this](bool on) { opened << (on ? "clipboard:on" : "clipboard:off"); },
                              }};
};

TEST_F(ShellPopover, FirstLoadAttachesTheLedgerPausedWhileHidden) {
    model.start();
    EXPECT_EQ(takes.attaches, 1);
    EXPECT_FALSE(takes.observing);
    ASSERT_EQ(takes.reloads.size(), 1u);
    EXPECT_EQ(takes.reloads[0].query, QString());
    EXPECT_EQ(takes.reloads[0].windowLimit, 50);
    EXPECT_EQ(takes.reloads[0].recentLimit, 4);
    EXPECT_EQ(takes.failedRefreshes, 1);

    model.setPanelVisible(true);
    EXPECT_TRUE(takes.observing);
    EXPECT_EQ(takes.recentRefreshes, 2);
    model.setPanelVisible(false);
    EXPECT_FALSE(takes.observing);
}

TEST_F(ShellPopover, TypingSettlesOneReloadAfterTheLastKeystroke) {
    model.start();
    const Duration t0 = clock.uptime();
    model.setSearch("a");
    clock.advance(100ms);
    model.setSearch("ab");
    clock.advance(100ms);
    model.setSearch("abc ");
    clock.advance(149ms);
    EXPECT_EQ(takes.reloads.size(), 1u); // only the first, empty load
    clock.advance(1ms);
    ASSERT_EQ(takes.reloads.size(), 2u);
    EXPECT_EQ(takes.reloads[1].query, QStringLiteral("abc"));
    EXPECT_EQ(takes.reloads[1].windowLimit, 100);
    EXPECT_EQ(takes.reloads[1].recentLimit, 30);
    EXPECT_EQ(takes.reloads[1].at - t0, 350ms);
    const int failedBefore = takes.failedRefreshes;
    EXPECT_EQ(takes.failedRefreshes, failedBefore); // a search leaves the failed takes alone

    model.setSearch(""); // clearing applies at once
    ASSERT_EQ(takes.reloads.size(), 3u);
    EXPECT_EQ(takes.reloads[2].at, clock.uptime());
    EXPECT_EQ(takes.reloads[2].windowLimit, 50);
    EXPECT_EQ(takes.failedRefreshes, failedBefore + 1);
}

TEST_F(ShellPopover, SearchIsBoundedAndBlankSearchIsNoSearch) {
    model.setSearch(QString(600, QChar('x')));
    EXPECT_EQ(model.search().size(), MenuBarPopoverModel::maxSearchLength);

    model.setSearch("   ");
    EXPECT_FALSE(model.searchActive());
    EXPECT_EQ(model.emptyMessage(), QStringLiteral("nothing dictated yet \u2014 press fn anywhere"));
    model.setHotkeyLabel(QStringLiteral("\u2325Space"));
    EXPECT_EQ(model.emptyMessage(), QStringLiteral("nothing dictated yet \u2014 press \u2325Space anywhere"));
    model.setHotkeyLabel(QString());
    EXPECT_TRUE(model.emptyMessage().endsWith(QStringLiteral("press fn anywhere")));

    takes.failed = 2;
    EXPECT_TRUE(model.hasList()); // failed takes alone make a list outside a search
    model.setSearch("note");
    EXPECT_FALSE(model.hasList()); // but not while searching
    EXPECT_EQ(model.emptyMessage(), QStringLiteral("no matches"));
}

TEST_F(ShellPopover, LinksOpenTheWindowWithTheTrimmedSearch) {
    model.setSearch("  budget memo ");
    model.openHistory();
    model.openSettings();
    model.toggleClipboard();
    model.quit();
    EXPECT_EQ(opened, (QStringList{"history:budget memo", "main", "settings", "main", "clipboard:on", "quit"}));
    EXPECT_TRUE(model.clipboardOn());
}

TEST_F(ShellPopover, ViewShowsTheModelAsPlainText) {
    takes.recent = {"<b>first</b> take", "second take"};
    MenuBarPanel panel(model);
    QQuickItem* root = panel.view()->rootObject();
    ASSERT_NE(root, nullptr) << panel.view()->errors().value(0).toString().toStdString();
    EXPECT_EQ(root->width(), 320);
    auto* empty = root->findChild<QQuickItem*>("emptyMessage");
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->isVisible());
    int rows = 0;
    for (auto* item : itemTree(root))
        if (item->property("text").toString() == QStringLiteral("<b>first</b> take")) {
            ++rows;
            EXPECT_EQ(item->property("textFormat").toInt(), 0); // Text.PlainText
        }
    EXPECT_EQ(rows, 1);

    takes.recent.clear();
    model.takesUpdated();
    EXPECT_TRUE(empty->property("visible").toBool());
    EXPECT_EQ(empty->property("text").toString(), model.emptyMessage());

    model.setSignedOut(true);
    EXPECT_FALSE(empty->property("visible").toBool());
    EXPECT_TRUE(root->findChild<QQuickItem*>("signInPrompt")->property("visible").toBool());

    auto* field = root->findChild<QQuickItem*>("searchField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("maximumLength").toInt(), 512);
}
