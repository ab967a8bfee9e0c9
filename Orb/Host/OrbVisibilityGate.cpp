#include "Orb/Host/OrbVisibilityGate.h"

namespace vesk::app {

OrbVisibilityGate::OrbVisibilityGate(double confirmationDelay, std::function<bool()> isEligible,
                                     std::function<OrbVisibility()> savedVisibility,
                                     std::function<void(OrbVisibility)> apply, std::function<bool()> suppressed,
                                     std::function<bool()> engaged, Schedule scheduleConfirmation)
    : m_confirmationDelay(confirmationDelay), m_isEligible(std::move(isEligible)),
      m_savedVisibility(std::move(savedVisibility)), m_apply(std::move(apply)), m_suppressed(std::move(suppressed)),
      m_engaged(std::move(engaged)), m_schedule(std::move(scheduleConfirmation)) {}

OrbVisibility OrbVisibilityGate::resolvedVisibility() const {
    const OrbVisibility saved = m_savedVisibility();
    if (saved == OrbVisibility::hide || m_suppressed() || !m_isEligible()) return OrbVisibility::hide;
    if (saved == OrbVisibility::show) return OrbVisibility::show;
    return m_engaged() ? OrbVisibility::show : OrbVisibility::hide;
}

void OrbVisibilityGate::reevaluate() {
    if (m_savedVisibility() != OrbVisibility::hide && !m_suppressed() && !m_isEligible()) {
        if (m_pending) return;
        m_pending = true;
        const int generation = ++m_generation;
        m_schedule(m_confirmationDelay, [this, alive = std::weak_ptr<bool>(m_alive), generation] {
            if (!alive.lock() || !m_pending || m_generation != generation) return;
            m_pending = false;
            m_apply(resolvedVisibility());
        });
        return;
    }
    applyNow();
}

void OrbVisibilityGate::applyNow() {
    m_pending = false;
    ++m_generation;
    m_apply(resolvedVisibility());
}

void OrbVisibilityGate::revealForTake() {
    if (m_savedVisibility() != OrbVisibility::auto_ || m_suppressed()) return;
    m_pending = false;
    ++m_generation;
    m_apply(OrbVisibility::show);
}

} // namespace vesk::app
