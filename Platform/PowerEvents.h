#pragma once

#include <QObject>

namespace vesk::platform {

// System sleep and wake. Signals are emitted on the thread that owns this
// object (the main thread in the program); connect with the usual Qt rules.
class PowerEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PowerEvents() override = default;

signals:
    // The machine is about to sleep; handlers get no time guarantee.
    void willSleep();
    // The machine woke; network paths and audio devices may have changed.
    void didWake();
};

} // namespace vesk::platform
