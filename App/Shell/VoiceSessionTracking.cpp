#include "App/Shell/VoiceSessionTracking.h"

namespace vesk::app {

namespace {
bool isActive(FlowPhase phase) { return phase != FlowPhase::rest && phase != FlowPhase::idle; }
} // namespace

VoiceSessionTracking::VoiceSessionTracking(VoiceSessionStore& store, Hooks hooks)
    : m_store(store), m_hooks(std::move(hooks)) {}

void VoiceSessionTracking::track(VoiceSurface surface, FlowRuntime& runtime) {
    FlowEngine& engine = runtime.engine();
    auto previous = std::move(engine.onStateTransition);
    engine.onStateTransition = [this, surface, previous = std::move(previous),
                                runtime = QPointer<FlowRuntime>(&runtime)](CueEvent event) {
        if (previous) previous(event);
        if (runtime) phaseChanged(surface, event.to);
    };
    phaseChanged(surface, engine.phase());
}

void VoiceSessionTracking::phaseChanged(VoiceSurface surface, FlowPhase phase) {
    const auto known = m_phases.find(surface);
    if (known != m_phases.end() && known->second == phase) return; // moments inside a phase
    m_phases[surface] = phase;
    m_store.update(surface, phase);
    if (m_hooks.captureMayBeIdle) m_hooks.captureMayBeIdle();
    updateBusy();
    if (isActive(phase)) return;
    m_hooks.finishUpdateQuitIfTakeEnded();
    m_hooks.readinessRefresh();
}

void VoiceSessionTracking::updateBusy() {
    bool busy = false;
    for (const auto& [surface, phase] : m_phases) busy = busy || isActive(phase);
    if (m_busy == busy) return;
    m_busy = busy;
    if (m_hooks.setBusy) m_hooks.setBusy(busy);
}

} // namespace vesk::app
