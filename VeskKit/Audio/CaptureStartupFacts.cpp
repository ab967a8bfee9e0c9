#include "VeskKit/Audio/CaptureStartupFacts.h"

namespace vesk {

CaptureProcessState& CaptureProcessState::shared() {
    static CaptureProcessState state;
    return state;
}

bool CaptureProcessState::anyStartInProcess() const {
    std::lock_guard lock(m_mutex);
    return m_anyStartInProcess;
}

bool CaptureProcessState::startedSinceWake() const {
    std::lock_guard lock(m_mutex);
    return m_startedSinceWake;
}

bool CaptureProcessState::preparedSinceWake() const {
    std::lock_guard lock(m_mutex);
    return m_preparedSinceWake;
}

void CaptureProcessState::setPreparedSinceWake(bool value) {
    std::lock_guard lock(m_mutex);
    m_preparedSinceWake = value;
}

void CaptureProcessState::noteSystemWake() {
    std::lock_guard lock(m_mutex);
    m_startedSinceWake = false;
    m_preparedSinceWake = false;
}

void CaptureProcessState::noteCaptureStart(CaptureStartupFacts& facts) {
    bool hadStarted;
    bool prepared;
    {
        std::lock_guard lock(m_mutex);
        hadStarted = m_anyStartInProcess;
        m_anyStartInProcess = true;
        m_startedSinceWake = true;
        prepared = m_preparedSinceWake;
    }
    // The facts' lock is taken only after the state's is released: never nested.
    facts.update([&](CaptureStartupFacts::Snapshot& s) {
        if (!s.processFirstStart) s.processFirstStart = !hadStarted;
        if (!s.preparedBeforeStart) s.preparedBeforeStart = prepared;
    });
}

} // namespace vesk
