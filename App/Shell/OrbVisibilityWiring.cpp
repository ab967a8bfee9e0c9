#include "App/Shell/OrbVisibilityWiring.h"

#include "VeskKit/Core/Time.h"

namespace vesk::app {

namespace orbVisibilityWiring {

OrbVisibility saved(const platform::UserDefaults& defaults) {
    if (const auto text = defaults.string(OrbDefaultsKeys::veskOrbVisibility))
        if (const auto choice = fromRaw<OrbVisibility>(*text)) return *choice;
    return defaults.boolValue(OrbDefaultsKeys::veskOrbVisible) == false ? OrbVisibility::hide : OrbVisibility::show;
}

OrbVisibility effective(const platform::UserDefaults& defaults, const QDateTime& now, bool boxV3On) {
    const OrbVisibility choice = saved(defaults);
    if (choice != OrbVisibility::show || !boxV3On) return choice;
    const auto until = defaults.doubleValue(hiddenUntilKey);
    if (until && fromReferenceSeconds(*until) > now) return OrbVisibility::auto_;
    return choice;
}

void store(platform::UserDefaults& defaults, OrbVisibility visibility) {
    defaults.remove(hiddenUntilKey);
    defaults.setString(OrbDefaultsKeys::veskOrbVisibility, rawValue(visibility));
    defaults.setBool(OrbDefaultsKeys::veskOrbVisible, visibility != OrbVisibility::hide);
}

} // namespace orbVisibilityWiring

OrbVisibilityWiring::OrbVisibilityWiring(platform::UserDefaults& defaults, Clock& clock, Orb orb,
                                         std::function<bool()> canUseVoice, std::function<bool()> boxV3On)
    : m_defaults(defaults), m_clock(clock), m_orb(std::move(orb)), m_canUseVoice(std::move(canUseVoice)),
      m_boxV3On(std::move(boxV3On)) {
    auto schedule = [&clock = m_clock](double seconds, std::function<void()> work) {
        clock.schedule(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)), std::move(work));
    };
    m_gate = std::make_unique<OrbVisibilityGate>(
        orbVisibilityWiring::confirmationDelay,
        [this] { return !m_onboardingSuppression && m_canUseVoice(); }, [this] { return effectiveSaved(); },
        [this](OrbVisibility decided) { apply(decided); }, [] { return false; },
        [this] {
            if (!m_orb.shown()) return false;
            return m_orb.parkedAtRest() ? m_orb.expanded() : true;
        },
        std::move(schedule));
}

OrbVisibility OrbVisibilityWiring::effectiveSaved() const {
    return orbVisibilityWiring::effective(m_defaults, m_clock.now(), m_boxV3On());
}

void OrbVisibilityWiring::apply(OrbVisibility decided) {
    const bool isAuto = effectiveSaved() == OrbVisibility::auto_;
    m_orb.configureRest(isAuto, isAuto ? 8 : 48);
    const FlowPhase phase = m_orb.phase();
    // A running take keeps its orb; the return to rest re-evaluates.
    if (decided == OrbVisibility::hide && phase != FlowPhase::rest && phase != FlowPhase::idle) return;
    m_orb.applyVisibility(decided);
}

void OrbVisibilityWiring::setOrbVisibility(OrbVisibility visibility) {
    orbVisibilityWiring::store(m_defaults, visibility);
    m_gate->reevaluate();
}

void OrbVisibilityWiring::revealOrbForTake() {
    if (m_onboardingSuppression) return;
    m_gate->revealForTake();
}

} // namespace vesk::app
