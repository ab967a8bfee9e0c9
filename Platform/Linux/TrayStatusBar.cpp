#include "Platform/Linux/TrayStatusBar.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

namespace vesk::platform {

TrayStatusItem::TrayStatusItem(QObject* parent) : StatusItem(parent), m_tray(new QSystemTrayIcon(this)) {
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit activated();
    });
    m_tray->show();
}

TrayStatusItem::~TrayStatusItem() { m_tray->hide(); }

void TrayStatusItem::setIcon(const QImage& image) {
    m_image = image;
    refreshIcon();
}

void TrayStatusItem::setToolTip(const QString& text) { m_tray->setToolTip(text); }

void TrayStatusItem::setOpacity(double alpha) {
    if (qFuzzyCompare(alpha, m_opacity)) return;
    m_opacity = alpha;
    refreshIcon();
}

// Tray hosts take no opacity of their own: the alpha is painted into the icon.
void TrayStatusItem::refreshIcon() {
    if (m_image.isNull()) return;
    if (m_opacity >= 1) {
        m_tray->setIcon(QIcon(QPixmap::fromImage(m_image)));
        return;
    }
    QImage faded(m_image.size(), QImage::Format_ARGB32_Premultiplied);
    faded.setDevicePixelRatio(m_image.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(m_opacity);
    painter.drawImage(0, 0, m_image);
    painter.end();
    m_tray->setIcon(QIcon(QPixmap::fromImage(faded)));
}

QRect TrayStatusItem::geometry() const { return m_tray->geometry(); }

QRect TrayStatusItem::screenArea() const {
    const QRect where = geometry();
    QScreen* screen = where.isEmpty() ? nullptr : QGuiApplication::screenAt(where.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

std::unique_ptr<StatusItem> TrayStatusBar::createItem() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
    return std::make_unique<TrayStatusItem>();
}

} // namespace vesk::platform
