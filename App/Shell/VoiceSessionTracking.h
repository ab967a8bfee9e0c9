#pragma once

#include "App/Environment/VoiceSessionStore.h"
#include "Orb/Runtime/FlowRuntime.h"

#include <functional>
#include <map>

namespace vesk::app {

// Keeps the voice-session store, the quit path, the orb's readiness and the
// main-thread watchdog in step with the phases of the runtimes that can run
// a take. Each runtime reports only changes of phase. Main thread only.
class VoiceSessionTracking {
public:
    struct Hooks {
        // A take may have ended (the update controller listens).
        std::function<void()> captureMayBeIdle;
        std::function<void()> finishUpdateQuitIfTakeEnded;
        std::function<void()> readinessRefresh;
        // The watchdog: busy while any runtime is in an active phase.
        std::function<void(bool)> setBusy;
    };

    VoiceSessionTracking(VoiceSessionStore& store, Hooks hooks);

    void track(VoiceSurface surface, FlowRuntime& runtime);

private:
    void phaseChanged(VoiceSurface surface, FlowPhase phase);
    void updateBusy();

    VoiceSessionStore& m_store;
    Hooks m_hooks;
    std::map<VoiceSurface, FlowPhase> m_phases;
    std::optional<bool> m_busy;
};

} // namespace vesk::app
