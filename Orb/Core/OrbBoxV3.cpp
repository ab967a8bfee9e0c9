#include "Orb/Core/OrbBoxV3.h"

#include "Platform/LaunchEnvironment.h"
#include "Platform/Linux/SettingsUserDefaults.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Settings/OrbDefaultsKeys.h"

#include <optional>

namespace vesk::app {

namespace {

struct BoxState {
    std::optional<bool> on;
    std::optional<bool> slidesAlone;
    bool launchFlagAdopted = false;
};

BoxState& state() {
    static BoxState box;
    return box;
}

QString argumentOf(QLatin1String key) { return QLatin1Char('-') + key; }

// A read before `configure` decides from the process itself.
void configureFromProcess() {
    const platform::SettingsUserDefaults standard(platform::SettingsUserDefaults::suitePath());
    const auto launch = platform::LaunchEnvironment::fromProcess();
    if (!state().on) state().on = OrbBoxV3::defaultOn(launch, standard);
    if (!state().slidesAlone) state().slidesAlone = OrbBoxV3::defaultBoxSlidesAlone(launch, standard);
}

} // namespace

const QString OrbBoxV3::flagName = QStringLiteral("macos_orb_box_v3");

bool OrbBoxV3::defaultOn(const platform::LaunchEnvironment& launch, const platform::UserDefaults& defaults) {
    if (launch.hasArgument(argumentOf(OrbDefaultsKeys::veskOrbBoxLegacy))) return false;
    return defaults.boolValue(OrbDefaultsKeys::veskOrbBoxLegacy) != true;
}

bool OrbBoxV3::defaultBoxSlidesAlone(const platform::LaunchEnvironment& launch,
                                     const platform::UserDefaults& defaults) {
    if (launch.hasArgument(argumentOf(OrbDefaultsKeys::veskOrbBoxShiftsWholeFlow))) return false;
    return defaults.boolValue(OrbDefaultsKeys::veskOrbBoxShiftsWholeFlow) != true;
}

void OrbBoxV3::configure(const platform::LaunchEnvironment& launch, const platform::UserDefaults& defaults) {
    state().on = defaultOn(launch, defaults);
    state().slidesAlone = defaultBoxSlidesAlone(launch, defaults);
}

bool OrbBoxV3::isOn() {
    if (!state().on) configureFromProcess();
    return *state().on;
}

void OrbBoxV3::setOn(bool on) { state().on = on; }

bool OrbBoxV3::boxSlidesAlone() {
    if (!state().slidesAlone) configureFromProcess();
    return *state().slidesAlone;
}

void OrbBoxV3::setBoxSlidesAlone(bool alone) { state().slidesAlone = alone; }

void OrbBoxV3::adoptLaunchFlag(bool enabled, bool signedIn) {
    if (!signedIn || state().launchFlagAdopted) return;
    state().launchFlagAdopted = true;
    if (!enabled) setOn(false);
}

bool OrbBoxV3::launchFlagAdopted() { return state().launchFlagAdopted; }

void OrbBoxV3::resetLaunchFlag() { state().launchFlagAdopted = false; }

QString orbMenuItem::title(OrbMenuItem item) {
    switch (item) {
    case OrbMenuItem::openVesk: return QStringLiteral("Open Vesk");
    case OrbMenuItem::openHistory: return QStringLiteral("Open History");
    case OrbMenuItem::moveToTop: return QStringLiteral("Move to the top");
    case OrbMenuItem::moveToBottom: return QStringLiteral("Move to the bottom");
    case OrbMenuItem::hideForAnHour: return QStringLiteral("Hide for an hour");
    case OrbMenuItem::showOrb: return QStringLiteral("Show the orb");
    case OrbMenuItem::orbSettings: return QStringLiteral("Orb settings");
    }
    return {};
}

std::array<OrbMenuItem, 5> orbMenuItem::items(bool bottom, bool hiddenForAnHour) {
    return {OrbMenuItem::openVesk, OrbMenuItem::openHistory, bottom ? OrbMenuItem::moveToTop : OrbMenuItem::moveToBottom,
            hiddenForAnHour ? OrbMenuItem::showOrb : OrbMenuItem::hideForAnHour, OrbMenuItem::orbSettings};
}

QString orbBoxMenuItem::title(OrbBoxMenuItem item) {
    switch (item) {
    case OrbBoxMenuItem::openInHistory: return QStringLiteral("Open in History");
    case OrbBoxMenuItem::copyOriginal: return QStringLiteral("Copy original");
    case OrbBoxMenuItem::reportMistake: return QStringLiteral("Report a mistake");
    }
    return {};
}

} // namespace vesk::app
