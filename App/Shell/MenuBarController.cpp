#include "App/Shell/MenuBarController.h"

#include "App/Shell/AppAppearance.h"
#include "App/Shell/MenuBarLogic.h"
#include "App/Shell/StatusMark.h"

#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>

namespace vesk::app {

namespace {
// A click on the status item that closes the panel through its focus loss
// arrives within this time of the loss.
constexpr Duration clickAfterFocusLoss = std::chrono::milliseconds(300);

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }
} // namespace

MenuBarPanel::MenuBarPanel(MenuBarPopoverModel& model, QObject* parent) : QObject(parent), m_view(new QQuickView) {
    m_view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_view->setColor(Qt::transparent);
    m_view->setResizeMode(QQuickView::SizeViewToRootObject);
    m_view->setInitialProperties({{QStringLiteral("popover"), QVariant::fromValue(&model)}});
    m_view->setSource(QUrl(QStringLiteral("qrc:/vesk/shell/MenuBarContent.qml")));
    if (auto* root = m_view->rootObject()) {
        connect(root, &QQuickItem::implicitHeightChanged, this, &MenuBarPanel::contentSizeChanged);
        connect(root, &QQuickItem::heightChanged, this, &MenuBarPanel::contentSizeChanged);
    }
    connect(m_view.get(), &QWindow::activeChanged, this, [this] {
        if (!m_view->isActive() && m_view->isVisible()) emit focusLost();
    });
}

MenuBarPanel::~MenuBarPanel() = default;

bool MenuBarPanel::isVisible() const { return m_view->isVisible(); }

QSizeF MenuBarPanel::contentSize() const {
    auto* root = m_view->rootObject();
    return root ? QSizeF(root->width(), root->height()) : QSizeF();
}

void MenuBarPanel::moveTo(const QPointF& topLeft) { m_view->setPosition(topLeft.toPoint()); }

void MenuBarPanel::showAndFocus() {
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}

void MenuBarPanel::hide() { m_view->hide(); }

void MenuBarPanel::applyScheme(platform::ColorScheme scheme) {
    if (auto* root = m_view->rootObject()) root->setProperty("dark", scheme == platform::ColorScheme::dark);
}

MenuBarController::MenuBarController(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_breatheStart(m_deps.clock.uptime()) {}

MenuBarController::~MenuBarController() {
    if (isInstalled()) teardown();
}

void MenuBarController::install() {
    m_statusItem = m_deps.statusBar.createItem();
    if (!m_statusItem) {
        qWarning("Vesk: the desktop shows no status area; the menu bar is unavailable");
        return;
    }
    m_statusItem->setToolTip(QString::fromUtf8(menuBar::toolTip));
    m_statusItem->setAccessibleName(QStringLiteral("vesk"));
    connect(m_statusItem.get(), &platform::StatusItem::activated, this, &MenuBarController::togglePopover);

    m_content = m_deps.makeContent();
    m_panel = std::make_unique<MenuBarPanel>(*m_content);
    connect(m_content.get(), &MenuBarPopoverModel::dismissRequested, this, &MenuBarController::hidePanel);
    connect(m_panel.get(), &MenuBarPanel::contentSizeChanged, this, &MenuBarController::anchorPanel);
    connect(m_panel.get(), &MenuBarPanel::focusLost, this, [this] {
        m_hiddenByFocusLossAt = m_deps.clock.uptime();
        hidePanel();
    });
    m_content->start();
    applyResolvedAppearance();
    const ZeebMarkState state = m_markState.value_or(ZeebMarkState::idle);
    m_markState = state;
    renderIcon(state);
}

void MenuBarController::teardown() {
    hidePanel();
    m_panel.reset();
    m_content.reset();
    m_breatheTimer.cancel();
    m_breatheTimer = {};
    m_statusItem.reset();
}

bool MenuBarController::isPanelVisible() const { return m_panel && m_panel->isVisible(); }

void MenuBarController::togglePopover() {
    if (!m_panel) return;
    if (m_panel->isVisible()) {
        hidePanel();
        return;
    }
    if (m_hiddenByFocusLossAt && m_deps.clock.uptime() - *m_hiddenByFocusLossAt < clickAfterFocusLoss) {
        m_hiddenByFocusLossAt.reset();
        return;
    }
    showPanel();
}

void MenuBarController::setMarkState(ZeebMarkState state, bool inverted) {
    m_inverted = inverted;
    if (m_markState == state) return;
    m_markState = state;
    if (isInstalled()) renderIcon(state);
}

void MenuBarController::anchorPanel() {
    if (!m_panel || !m_statusItem) return;
    const QRect button = m_statusItem->geometry();
    if (button.isEmpty()) return; // the host does not say where the item is
    const QPointF origin =
        menuBar::panelOrigin(QRectF(button), m_panel->contentSize().width(), QRectF(m_statusItem->screenArea()));
    m_panel->moveTo(origin);
}

void MenuBarController::applyResolvedAppearance() {
    if (!m_panel) return;
    const auto forced = appAppearance::currentOverride(m_deps.defaults);
    m_panel->applyScheme(forced.value_or(m_deps.appearance.colorScheme()));
}

void MenuBarController::renderIcon(ZeebMarkState state) {
    if (m_statusItem)
        m_statusItem->setIcon(statusMark::statusIcon(state, m_deps.statusBar.thickness(), m_inverted, m_deps.logo));
    restartBreathing(state);
}

void MenuBarController::restartBreathing(ZeebMarkState state) {
    m_breatheTimer.cancel();
    m_breatheTimer = {};
    if (!m_deps.appearance.reduceMotion() && ZeebMarkEngine::hasMotion(state)) {
        m_breatheStart = m_deps.clock.uptime();
        breathe(state);
        return;
    }
    if (m_statusItem) m_statusItem->setOpacity(1);
}

void MenuBarController::breathe(ZeebMarkState state) {
    m_breatheTimer = m_deps.clock.schedule(std::chrono::milliseconds(50), [this, self = QPointer(this), state] {
        if (!self) return;
        if (m_statusItem)
            m_statusItem->setOpacity(
                menuBar::breathingAlpha(state, seconds(m_deps.clock.uptime() - m_breatheStart), false));
        breathe(state);
    });
}

void MenuBarController::showPanel() {
    if (!m_panel || !m_statusItem) return;
    applyResolvedAppearance();
    anchorPanel();
    m_panel->showAndFocus();
    m_content->setPanelVisible(true);
    m_deps.notifications.post(QString::fromLatin1(menuBar::visibilityNotification), {{QStringLiteral("visible"), true}});
}

void MenuBarController::hidePanel() {
    if (!m_panel || !m_panel->isVisible()) return;
    m_panel->hide();
    m_content->setPanelVisible(false);
    m_deps.notifications.post(QString::fromLatin1(menuBar::visibilityNotification), {{QStringLiteral("visible"), false}});
}

} // namespace vesk::app
