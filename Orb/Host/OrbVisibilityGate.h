#pragma once

#include "VeskKit/Settings/OrbDefaultsKeys.h"

#include <functional>

namespace vesk::app {

// Decides whether the orb is on screen from closures over the saved
// preference, eligibility, suppression and engagement. A hide because the orb
// became ineligible waits for a confirmation; any later decision overtakes it.
class OrbVisibilityGate {
public:
    using Schedule = std::function<void(double seconds, std::function<void()> work)>;

    OrbVisibilityGate(double confirmationDelay, std::function<bool()> isEligible,
                      std::function<OrbVisibility()> savedVisibility, std::function<void(OrbVisibility)> apply,
                      std::function<bool()> suppressed, std::function<bool()> engaged, Schedule scheduleConfirmation);

    void reevaluate();
    void revealForTake();
    // Applies the resolved visibility at once, dropping a pending confirmation.
    void applyNow();
    OrbVisibility resolvedVisibility() const;

    bool isHideConfirmationPending() const { return m_pending; }
    int generation() const { return m_generation; }

private:
    double m_confirmationDelay;
    std::function<bool()> m_isEligible;
    std::function<OrbVisibility()> m_savedVisibility;
    std::function<void(OrbVisibility)> m_apply;
    std::function<bool()> m_suppressed;
    std::function<bool()> m_engaged;
    Schedule m_schedule;
    bool m_pending = false;
    int m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vesk::app
