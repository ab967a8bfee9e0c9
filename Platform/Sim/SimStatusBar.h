#pragma once

#include "Platform/StatusItem.h"

#include <QPointer>

#include <vector>

namespace vesk::platform {

// A status item that records what it shows.
class SimStatusItem final : public StatusItem {
    Q_OBJECT
public:
    explicit SimStatusItem(QObject* parent = nullptr) : StatusItem(parent) {}

    void setIcon(const QImage& image) override;
    void setToolTip(const QString& text) override { m_toolTip = text; }
    void setAccessibleName(const QString& text) override { m_accessibleName = text; }
    void setOpacity(double alpha) override { m_opacity = alpha; }
    QRect geometry() const override { return m_geometry; }
    QRect screenArea() const override { return m_screenArea; }

    // The user clicks the item.
    void click() { emit activated(); }
    void setGeometry(const QRect& rect, const QRect& screenArea) {
        m_geometry = rect;
        m_screenArea = screenArea;
    }

    const QImage& icon() const { return m_icon; }
    int iconChanges() const { return m_iconChanges; }
    const QString& toolTip() const { return m_toolTip; }
    const QString& accessibleName() const { return m_accessibleName; }
    double opacity() const { return m_opacity; }

private:
    QImage m_icon;
    int m_iconChanges = 0;
    QString m_toolTip;
    QString m_accessibleName;
    double m_opacity = 1;
    QRect m_geometry;
    QRect m_screenArea;
};

// A status area whose items stay inspectable while they live.
class SimStatusBar final : public StatusBar {
public:
    std::unique_ptr<StatusItem> createItem() override;
    double thickness() const override { return m_thickness; }

    void setAvailable(bool available) { m_available = available; }
    void setThickness(double points) { m_thickness = points; }
    // The newest item still alive, or nullptr.
    SimStatusItem* item() const;
    int itemsCreated() const { return m_created; }

private:
    bool m_available = true;
    double m_thickness = 22;
    int m_created = 0;
    std::vector<QPointer<SimStatusItem>> m_items;
};

} // namespace vesk::platform
