#pragma once

#include <QString>

#include <array>

namespace vesk::platform {
class LaunchEnvironment;
class UserDefaults;
} // namespace vesk::platform

namespace vesk::app {

// The process-wide switch between the third-generation transcript box and
// the older one, with the box's size constants. `isOn` is decided once from
// the launch arguments and the standard defaults; the remote flag can then
// turn it off (never on), at most once and only for a signed-in user.
struct OrbBoxV3 {
    static constexpr double boxW = 420;
    static constexpr double boxMaxH = 440;
    static constexpr double biggerW = 640;
    static constexpr double biggerMaxH = 760;
    static const QString flagName; // "macos_orb_box_v3"

    // Decides both switches from what the process was launched with. Called
    // once at launch; a read before that decides from the process's own
    // arguments and standard defaults.
    static void configure(const platform::LaunchEnvironment& launch, const platform::UserDefaults& defaults);

    static bool isOn();
    static void setOn(bool on);
    // While true only the box slides when it opens; while false the whole
    // flow shifts with it.
    static bool boxSlidesAlone();
    static void setBoxSlidesAlone(bool alone);

    static bool defaultOn(const platform::LaunchEnvironment& launch, const platform::UserDefaults& defaults);
    static bool defaultBoxSlidesAlone(const platform::LaunchEnvironment& launch, const platform::UserDefaults& defaults);

    // `enabled` is the flag's value (true when the flag is unknown).
    static void adoptLaunchFlag(bool enabled, bool signedIn);
    static bool launchFlagAdopted();
    // Forgets the adoption, for tests that cover both generations.
    static void resetLaunchFlag();
};

enum class OrbMenuItem { openVesk, openHistory, moveToTop, moveToBottom, hideForAnHour, showOrb, orbSettings };
enum class OrbBoxMenuItem { openInHistory, copyOriginal, reportMistake };

namespace orbMenuItem {
QString title(OrbMenuItem item);
// Always five items: the move follows the bar's edge, the hide its state.
std::array<OrbMenuItem, 5> items(bool bottom, bool hiddenForAnHour);
} // namespace orbMenuItem

namespace orbBoxMenuItem {
QString title(OrbBoxMenuItem item);
} // namespace orbBoxMenuItem

} // namespace vesk::app
