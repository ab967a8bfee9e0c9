#include "Platform/Sim/SimAppearance.h"

namespace vesk::platform {

void SimAppearance::setColorScheme(ColorScheme scheme) {
    if (m_scheme == scheme) return;
    m_scheme = scheme;
    emit changed();
}

void SimAppearance::setReduceMotion(bool on) {
    if (m_reduceMotion == on) return;
    m_reduceMotion = on;
    emit changed();
}

} // namespace vesk::platform
