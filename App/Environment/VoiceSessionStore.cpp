#include "App/Environment/VoiceSessionStore.h"

namespace vesk::app {

namespace {

constexpr vesk::detail::RawTable<VoiceSurface, 2> kSurfaces{{
    {VoiceSurface::orb, "orb"},
    {VoiceSurface::record, "record"},
}};

} // namespace

QString rawValue(VoiceSurface surface) {
    return vesk::detail::rawOf(kSurfaces, surface);
}

bool VoiceSessionStore::isActivePhase(FlowPhase phase) {
    switch (phase) {
    case FlowPhase::listening:
    case FlowPhase::processing:
    case FlowPhase::editListen:
    case FlowPhase::editProcess:
    case FlowPhase::actListen:
    case FlowPhase::actProcess: return true;
    default: return false;
    }
}

void VoiceSessionStore::update(VoiceSurface surface, FlowPhase phase) {
    m_phases[surface] = phase;
    emit phasesChanged();

    // The orb is examined first, so it owns the session when both are active.
    std::optional<VoiceSessionSnapshot> derived;
    for (VoiceSurface candidate : {VoiceSurface::orb, VoiceSurface::record}) {
        const auto found = m_phases.find(candidate);
        if (found != m_phases.end() && isActivePhase(found->second)) {
            derived = VoiceSessionSnapshot{candidate, found->second};
            break;
        }
    }
    const bool wasActive = m_active.has_value();
    if (derived != m_active) {
        m_active = derived;
        emit activeChanged();
    }
    if (wasActive && !m_active && onBecameIdle) onBecameIdle();
}

QString VoiceSessionStore::blockedMessage(VoiceSurface surface) const {
    if (m_active && m_active->owner != surface) return QStringLiteral("recording in ") + rawValue(m_active->owner);
    return QStringLiteral("recording in progress");
}

void VoiceSessionStore::publishLastDictation(const QString& text, VoiceSurface source) {
    if (text.trimmed().isEmpty()) return;
    if (text != m_lastDictationText) {
        m_lastDictationText = text;
        emit lastDictationTextChanged();
    }
    ++m_lastDictationRevision;
    emit lastDictationRevisionChanged();
    if (onLastDictation) onLastDictation(text, source);
}

void VoiceSessionStore::clearLastDictation() {
    if (!m_lastDictationText.isEmpty()) {
        m_lastDictationText.clear();
        emit lastDictationTextChanged();
    }
    if (m_lastDictationRevision != 0) {
        m_lastDictationRevision = 0;
        emit lastDictationRevisionChanged();
    }
}

} // namespace vesk::app

namespace vesk {

template <>
std::optional<app::VoiceSurface> fromRaw<app::VoiceSurface>(QStringView raw) {
    return detail::parseRaw(app::kSurfaces, raw);
}

} // namespace vesk
