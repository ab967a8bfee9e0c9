#pragma once

#include "App/Shell/MenuBarPopoverModel.h"
#include "Orb/Core/ZeebMarkEngine.h"
#include "Platform/Appearance.h"
#include "Platform/Clock.h"
#include "Platform/StatusItem.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Core/NotificationCenter.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QQuickView;

namespace vesk::app {

// The popover's window: a frameless panel that shows the popover content and
// asks to close when it loses the focus or Escape is pressed.
class MenuBarPanel : public QObject {
    Q_OBJECT
public:
    explicit MenuBarPanel(MenuBarPopoverModel& model, QObject* parent = nullptr);
    ~MenuBarPanel() override;

    bool isVisible() const;
    QSizeF contentSize() const;
    void moveTo(const QPointF& topLeft);
    void showAndFocus();
    void hide();
    // Dark or light border and content, as the application's appearance says.
    void applyScheme(platform::ColorScheme scheme);
    QQuickView* view() const { return m_view.get(); }

signals:
    void contentSizeChanged();
    void focusLost();

private:
    std::unique_ptr<QQuickView> m_view;
};

// The application's status item and its popover panel. Main thread only.
class MenuBarController : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        platform::StatusBar& statusBar;
        platform::Appearance& appearance;
        platform::UserDefaults& defaults; // holds "veskAppearance"
        Clock& clock;
        NotificationCenter& notifications;
        // The popover content, made anew for each installation.
        std::function<std::unique_ptr<MenuBarPopoverModel>()> makeContent;
        // The artwork of the status item; null draws the brand bird.
        QImage logo;
    };

    explicit MenuBarController(Dependencies dependencies, QObject* parent = nullptr);
    ~MenuBarController() override;

    // Callers install only while not installed and tear down only while installed.
    void install();
    void teardown();
    bool isInstalled() const { return m_statusItem != nullptr; }
    void togglePopover();
    bool isPanelVisible() const;

    // The runtime's effective mark state; a repeat of the same state is ignored.
    void setMarkState(ZeebMarkState state, bool inverted);

    platform::StatusItem* statusItem() const { return m_statusItem.get(); }
    MenuBarPanel* panel() const { return m_panel.get(); }
    MenuBarPopoverModel* content() const { return m_content.get(); }

private:
    void anchorPanel();
    void applyResolvedAppearance();
    void renderIcon(ZeebMarkState state);
    void restartBreathing(ZeebMarkState state);
    void breathe(ZeebMarkState state);
    void showPanel();
    void hidePanel();

    Dependencies m_deps;
    std::unique_ptr<platform::StatusItem> m_statusItem;
    std::unique_ptr<MenuBarPopoverModel> m_content;
    std::unique_ptr<MenuBarPanel> m_panel;
    std::optional<ZeebMarkState> m_markState;
    bool m_inverted = false;
    TimerHandle m_breatheTimer;
    Duration m_breatheStart{};
    // A focus loss caused by a click on the status item itself closes the
    // panel just before the click arrives; that click must not reopen it.
    std::optional<Duration> m_hiddenByFocusLossAt;
};

} // namespace vesk::app
