#pragma once

#include "Orb/Host/OrbVisibilityGate.h"
#include "Orb/Models/FlowModels.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"

#include <QDateTime>

#include <functional>
#include <memory>

namespace vesk::app {

namespace orbVisibilityWiring {
inline constexpr QLatin1String hiddenUntilKey{"VeskOrbHiddenUntil"};
inline constexpr double confirmationDelay = 2.5;

// The saved choice; without one the older on/off flag (false hides), else show.
OrbVisibility saved(const platform::UserDefaults& defaults);
// The saved choice, with a saved show reading as auto while the third box
// generation is on and the hide-for-an-hour deadline lies ahead.
OrbVisibility effective(const platform::UserDefaults& defaults, const QDateTime& now, bool boxV3On);
// The user chose a visibility: stored in both keys, any hide-for-an-hour ended.
void store(platform::UserDefaults& defaults, OrbVisibility visibility);
} // namespace orbVisibilityWiring

// The orb-visibility side of the application delegate: the gate over the
// saved preference, eligibility and the orb runtime's state, and the hooks
// through which settings and onboarding change it. Main thread only.
class OrbVisibilityWiring {
public:
    struct Orb {
        std::function<FlowPhase()> phase;
        std::function<bool()> shown;
        std::function<bool()> parkedAtRest;
        std::function<bool()> expanded;
        // restsPromptly and the rest settle ticks follow the saved choice.
        std::function<void(bool restsPromptly, int restSettleTicks)> configureRest;
        std::function<void(OrbVisibility)> applyVisibility;
    };

    OrbVisibilityWiring(platform::UserDefaults& defaults, Clock& clock, Orb orb, std::function<bool()> canUseVoice,
                        std::function<bool()> boxV3On);

    OrbVisibilityGate& gate() { return *m_gate; }

    void setOrbVisibility(OrbVisibility visibility);
    void revealOrbForTake();
    // The readiness refresh re-evaluates through this.
    void reevaluate() { m_gate->reevaluate(); }
    void setOnboardingSuppression(bool active) { m_onboardingSuppression = active; }
    bool onboardingSuppressionActive() const { return m_onboardingSuppression; }

private:
    OrbVisibility effectiveSaved() const;
    void apply(OrbVisibility decided);

    platform::UserDefaults& m_defaults;
    Clock& m_clock;
    Orb m_orb;
    std::function<bool()> m_canUseVoice;
    std::function<bool()> m_boxV3On;
    bool m_onboardingSuppression = false;
    std::unique_ptr<OrbVisibilityGate> m_gate;
};

} // namespace vesk::app
