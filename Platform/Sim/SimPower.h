#pragma once

#include "Platform/PowerEvents.h"

namespace vesk::platform {

// Sleep and wake on demand for tests. Fire from the object's own thread.
class SimPower final : public PowerEvents {
    Q_OBJECT
public:
    using PowerEvents::PowerEvents;

    void fireWillSleep();
    void fireDidWake();
};

} // namespace vesk::platform
