#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>

#include <memory>

namespace vesk::platform {

// One item in the desktop's status area (the tray). Main thread only.
class StatusItem : public QObject {
    Q_OBJECT
public:
    ~StatusItem() override = default;

    virtual void setIcon(const QImage& image) = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void setAccessibleName(const QString& text) = 0;
    // The breathing of the mark: 1 is fully opaque.
    virtual void setOpacity(double alpha) = 0;
    // Where the item sits on screen; empty when the host does not say.
    virtual QRect geometry() const = 0;
    // The visible part of the screen that holds the item; empty when unknown.
    virtual QRect screenArea() const = 0;

signals:
    // The user clicked the item.
    void activated();

protected:
    explicit StatusItem(QObject* parent = nullptr) : QObject(parent) {}
};

// The desktop's status area, which hands out items.
class StatusBar {
public:
    virtual ~StatusBar() = default;

    // A new, shown item; nullptr when the desktop has no status area.
    virtual std::unique_ptr<StatusItem> createItem() = 0;
    // The height of the status area in points.
    virtual double thickness() const = 0;
};

} // namespace vesk::platform
