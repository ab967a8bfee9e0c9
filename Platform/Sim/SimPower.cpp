#include "Platform/Sim/SimPower.h"

namespace vesk::platform {

void SimPower::fireWillSleep() {
    emit willSleep();
}

void SimPower::fireDidWake() {
    emit didWake();
}

} // namespace vesk::platform
