#pragma once

#include "Platform/StatusItem.h"

#include <QIcon>

class QSystemTrayIcon;

namespace vesk::platform {

// A status item in the desktop's tray (the StatusNotifierItem or XEmbed host
// that QSystemTrayIcon finds).
class TrayStatusItem final : public StatusItem {
    Q_OBJECT
public:
    explicit TrayStatusItem(QObject* parent = nullptr);
    ~TrayStatusItem() override;

    void setIcon(const QImage& image) override;
    void setToolTip(const QString& text) override;
    void setAccessibleName(const QString&) override {} // the tray host reads the tool tip
    void setOpacity(double alpha) override;
    QRect geometry() const override;
    QRect screenArea() const override;

private:
    void refreshIcon();

    QSystemTrayIcon* m_tray = nullptr;
    QImage m_image;
    double m_opacity = 1;
};

// Items exist only under a widget application with a tray host.
class TrayStatusBar final : public StatusBar {
public:
    std::unique_ptr<StatusItem> createItem() override;
    double thickness() const override { return 22; }
};

} // namespace vesk::platform
