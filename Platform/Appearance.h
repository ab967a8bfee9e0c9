#pragma once

#include <QObject>

namespace vesk::platform {

enum class ColorScheme { light, dark };

// The desktop's colour scheme and motion preference. Lives on the main
// thread; `changed` follows the desktop's setting.
class Appearance : public QObject {
    Q_OBJECT
public:
    ~Appearance() override = default;

    virtual ColorScheme colorScheme() const = 0;
    virtual bool reduceMotion() const = 0;

signals:
    void changed();

protected:
    explicit Appearance(QObject* parent = nullptr) : QObject(parent) {}
};

} // namespace vesk::platform
