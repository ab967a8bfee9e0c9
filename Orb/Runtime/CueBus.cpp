#include "Orb/Runtime/CueBus.h"

#include "Orb/Models/FlowModels.h"

namespace vesk::app {

void NoopEarconPlayer::play(EarconID id)
{
    lastPlayed = id;
    ++playCount;
}

void NoopHapticPlayer::play(HapticCueID id)
{
    played.push_back(id);
}

CueBus::CueBus(const Clock& clock, std::shared_ptr<EarconPlayer> earcons, std::shared_ptr<HapticPlayer> haptics,
               QObject* parent)
    : QObject(parent), earcons(std::move(earcons)), haptics(std::move(haptics)), m_clock(clock)
{
}

void CueBus::publish(const CueEvent& event)
{
    emit lastWillChange();
    m_last = event;
    emit events(event);
    playEarconIfAllowed(event);
    playHapticIfAllowed(event);
}

template <typename Id>
bool CueBus::admit(std::map<Id, Duration>& lastAt, Id id)
{
    const Duration now = m_clock.uptime();
    if (auto found = lastAt.find(id); found != lastAt.end() && now - found->second < repeatLimit)
        return false;
    lastAt[id] = now;
    return true;
}

void CueBus::playEarconIfAllowed(const CueEvent& event)
{
    if (event.silent || !soundsEnabled || !soundsEnabled())
        return;
    const EarconID earcon = CueCatalog::spec(event.kind).earcon;
    const bool mayPlay = (event.kind == CueEventKind::cancelConfirmation && earcon == EarconID::blocked)
        || earcon == EarconID::start || earcon == EarconID::stop || (earcon != EarconID::none && !flowPhase::isRecording(event.to));
    if (!mayPlay || !admit(m_lastEarconAt, earcon))
        return;
    if (earcon == EarconID::start) {
        // The player installed now plays it, even if another is installed meanwhile.
        scheduleStartEarcon([player = earcons] {
            if (player)
                player->play(EarconID::start);
        });
    } else if (earcons) {
        earcons->play(earcon);
    }
}

void CueBus::playHapticIfAllowed(const CueEvent& event)
{
    if (event.silent || !hapticsEnabled || !hapticsEnabled())
        return;
    const std::optional<HapticCueID> haptic = CueCatalog::haptic(event.kind);
    if (!haptic || !admit(m_lastHapticAt, *haptic))
        return;
    if (haptics)
        haptics->play(*haptic);
}

void MarkOverride::arm(CueEventKind kind)
{
    std::optional<ZeebMarkState> forced;
    switch (kind) {
    case CueEventKind::acting:
        forced = ZeebMarkState::acting;
        break;
    case CueEventKind::confirming:
        forced = ZeebMarkState::confirming;
        break;
    case CueEventKind::error:
        forced = ZeebMarkState::error;
        break;
    case CueEventKind::waiting:
    case CueEventKind::noTarget:
    case CueEventKind::languageMismatch:
    case CueEventKind::recoveredRaw:
        forced = ZeebMarkState::waiting;
        break;
    default:
        return;
    }
    state = forced;
    frames = armedFrames;
}

ZeebMarkState MarkOverride::tick(ZeebMarkState base)
{
    if (base != ZeebMarkState::idle) {
        state.reset();
        frames = 0;
        return base;
    }
    if (state && frames > 0) {
        --frames;
        return *state;
    }
    state.reset();
    return base;
}

} // namespace vesk::app
