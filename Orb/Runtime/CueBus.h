#pragma once

#include "Orb/Core/ZeebMarkEngine.h"
#include "Orb/Engine/FlowEngine.h"
#include "Platform/Clock.h"
#include "VeskKit/Cues/CueCatalog.h"

#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace vesk::app {

// Plays the sound of a cue. The application installs the real player after
// launch; until then the bus records.
class EarconPlayer {
public:
    virtual ~EarconPlayer() = default;
    virtual void play(EarconID id) = 0;
};

// Performs the haptic pattern of a cue.
class HapticPlayer {
public:
    virtual ~HapticPlayer() = default;
    virtual void play(HapticCueID id) = 0;
};

class NoopEarconPlayer final : public EarconPlayer {
public:
    void play(EarconID id) override;

    EarconID lastPlayed = EarconID::none;
    int playCount = 0;
};

class NoopHapticPlayer final : public HapticPlayer {
public:
    void play(HapticCueID id) override;

    std::vector<HapticCueID> played;
};

// Turns the overlay's cue-worthy moments into earcons and haptics and
// republishes them for whoever follows the take's life. Main thread only.
class CueBus final : public QObject {
    Q_OBJECT

public:
    // Players are shared: the application hands one earcon player to every bus.
    CueBus(const Clock& clock, std::shared_ptr<EarconPlayer> earcons, std::shared_ptr<HapticPlayer> haptics,
           QObject* parent = nullptr);

    void publish(const CueEvent& event);

    const std::optional<CueEvent>& last() const { return m_last; }

    std::shared_ptr<EarconPlayer> earcons;
    std::shared_ptr<HapticPlayer> haptics;
    std::function<bool()> soundsEnabled = [] { return true; };
    std::function<bool()> hapticsEnabled = [] { return true; };
    // Decides when the start earcon runs; the runtime defers it to the next
    // turn of the main loop so the sound does not delay the phase change.
    std::function<void(std::function<void()>)> scheduleStartEarcon = [](std::function<void()> work) { work(); };

    // The shortest interval between two plays of one identifier.
    static constexpr Duration repeatLimit = std::chrono::milliseconds(250);

signals:
    void lastWillChange();
    // Every published event, silent ones included.
    void events(const vesk::app::CueEvent& event);

private:
    void playEarconIfAllowed(const CueEvent& event);
    void playHapticIfAllowed(const CueEvent& event);
    // Monotonic, so a clock set back cannot silence the cues.
    template <typename Id>
    bool admit(std::map<Id, Duration>& lastAt, Id id);

    const Clock& m_clock;
    std::optional<CueEvent> m_last;
    std::map<EarconID, Duration> m_lastEarconAt;
    std::map<HapticCueID, Duration> m_lastHapticAt;
};

// Forces a brand-mark state for a while after certain cues, as long as the
// frame itself asks for nothing but `idle`.
class MarkOverride {
public:
    static constexpr int armedFrames = 90;

    // Arms the override when the event's kind forces a mark state.
    void arm(CueEventKind kind);
    ZeebMarkState tick(ZeebMarkState base);

    std::optional<ZeebMarkState> state;
    int frames = 0;
};

} // namespace vesk::app
