#pragma once

#include "Orb/Runtime/CueBus.h"
#include "VeskKit/Cues/CueCatalog.h"
#include "VeskKit/Cues/HapticCues.h"

#include <QDir>

#include <functional>
#include <map>
#include <memory>

class QSoundEffect;

namespace vesk::app {

// Plays the earcons shipped with the program, one preloaded sound per earcon.
// The set of earcons is fixed at creation: a missing or unreadable file leaves
// its earcon silent for good. Created and played on the main thread.
class BundledEarconPlayer final : public EarconPlayer {
public:
    // Looks for "<name>.wav" in `resources`/Earcons, then in `resources`.
    explicit BundledEarconPlayer(const QDir& resources);
    ~BundledEarconPlayer() override;

    // Starts the earcon from its beginning; a repeat restarts it.
    void play(EarconID id) override;

    static double volume(EarconID id);
    // The loaded sound of an earcon, or nullptr.
    QSoundEffect* sound(EarconID id) const;
    // Runs one unit of playback work; by default on the next turn of the loop.
    std::function<void(std::function<void()>)> schedulePlayback;

private:
    std::map<EarconID, std::unique_ptr<QSoundEffect>> m_players;
};

// This desktop has no haptic device: cues are accepted and nothing is felt.
class SilentHapticPlayer final : public HapticPlayer {
public:
    void play(HapticCueID id) override;

private:
    bool m_said = false;
};

} // namespace vesk::app
