#include "App/Shell/MainWindowHost.h"

#include <QEvent>
#include <QQuickView>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace vesk::app {

namespace mainWindow {

std::optional<QRect> keepOnScreen(const QRect& window, const QRect& visibleArea) {
    if (visibleArea.isEmpty() || visibleArea.contains(window)) return std::nullopt;
    const int width = std::min(window.width(), visibleArea.width());
    const int height = std::min(window.height(), visibleArea.height());
    const double midX = visibleArea.x() + visibleArea.width() / 2.0;
    const double midY = visibleArea.y() + visibleArea.height() / 2.0;
    return QRect(static_cast<int>(std::round(midX - width / 2.0)), static_cast<int>(std::round(midY - height / 2.0)),
                 width, height);
}

} // namespace mainWindow

MainWindowHost::MainWindowHost(Hooks hooks, QObject* parent) : QObject(parent), m_hooks(std::move(hooks)) {}

MainWindowHost::~MainWindowHost() = default;

void MainWindowHost::ensureWindow() {
    if (m_view) return;
    m_view = std::make_unique<QQuickView>();
    m_view->setTitle(QStringLiteral("vesk"));
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->setInitialProperties({{QStringLiteral("host"), QVariant::fromValue(this)}});
    m_view->setSource(QUrl(QStringLiteral("qrc:/vesk/shell/MainWindow.qml")));
    m_view->resize(mainWindow::defaultWidth, mainWindow::defaultHeight);
    m_view->setMinimumSize(QSize(720, 480));
    m_view->installEventFilter(this);
}

QWindow* MainWindowHost::window() const { return m_view.get(); }

void MainWindowHost::open() {
    ensureWindow();
    const bool first = !m_askedAtLaunch;
    m_askedAtLaunch = true;
    m_view->setOpacity(1);
    m_view->show();
    m_view->requestActivate();
    if (first && m_hooks.hideAtLaunch && m_hooks.hideAtLaunch(m_view.get())) return;
    if (m_hooks.onChange) m_hooks.onChange(true);
    QTimer::singleShot(0, this, [this] {
        if (!m_view || !m_view->screen()) return;
        if (auto moved = mainWindow::keepOnScreen(m_view->geometry(), m_view->screen()->availableGeometry()))
            m_view->setGeometry(*moved);
    });
}

bool MainWindowHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view.get() && event->type() == QEvent::Close && m_hooks.onChange) m_hooks.onChange(false);
    return QObject::eventFilter(watched, event);
}

void MainWindowHost::setGate(const QString& gate) {
    if (gate == m_gate) return;
    m_gate = gate;
    emit gateChanged();
}

void MainWindowHost::setScheme(platform::ColorScheme scheme) {
    if (scheme == m_scheme) return;
    m_scheme = scheme;
    emit schemeChanged();
}

} // namespace vesk::app
