// The microphone's signs while a take listens: silence, a withdrawn
// permission, the pill sign's words and the rolling waveform.
#include "Orb/Engine/FlowEngine.h"

#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Time.h"
#include "VeskKit/Diagnostics/PasteDiagnostics.h"

#include <QRunnable>

#include <algorithm>
#include <cmath>

namespace vesk::app {

namespace {

bool isListening(FlowPhase phase) {
    return phase == FlowPhase::listening || phase == FlowPhase::editListen;
}

} // namespace

const QString FlowEngine::micSilentWords = QStringLiteral("no sound from your mic");
const QString FlowEngine::micAccessOffWords =
    QStringLiteral("mic access is off, allow vesk in mac settings (privacy & security)");

void FlowEngine::updateMicSilence() {
    if (isListening(m_phase)) {
        if (m_now - m_micAccessPolledAt >= 1000) {
            m_micAccessPolledAt = m_now;
            pollMicAccess();
        }
        if (m_micLiveAt && m_micRawPeak < 0.0001 && m_now - *m_micLiveAt >= 1500) {
            if (!m_micSilentSince) {
                m_micSilentSince = m_now;
                flashHint(micSilentWords, 3000, HintSeverity::warning);
            }
            return;
        }
    }
    if (m_micSilentSince) {
        m_micSilentSince.reset();
        std::erase_if(m_hintFlashes, [](const HintFlash& flash) { return flash.text == micSilentWords; });
    }
}

void FlowEngine::pollMicAccess() {
    // The system query may be slow: it runs on a worker, and its answer comes
    // back to the main thread only while this engine exists.
    std::weak_ptr<IntakeQueue> weak = m_intake;
    std::function<bool()> query = isMicAccessOff;
    workerPool().start(QRunnable::create([weak, query] {
        const bool off = query ? query() : false;
        postToMain([weak, off] {
            const auto queue = weak.lock();
            FlowEngine* engine = nullptr;
            if (queue) {
                std::lock_guard guard(queue->lock);
                engine = queue->engine;
            }
            if (engine)
                engine->noteMicAccess(off);
        });
    }));
}

void FlowEngine::noteMicAccess(bool off) {
    if (!isListening(m_phase) || off == m_micAccessLostDuringTake)
        return;
    m_micAccessLostDuringTake = off;
    publishTake(QStringLiteral("take.micAccess"), QStringLiteral("off=") + (off ? QStringLiteral("true") : QStringLiteral("false")));
    if (off) {
        flashHint(micAccessOffWords, 3000, HintSeverity::warning);
        return;
    }
    std::erase_if(m_hintFlashes, [](const HintFlash& flash) { return flash.text == micAccessOffWords; });
    if (m_orbNote && m_orbNote->action == OrbNoteAction::openMicrophone)
        m_orbNote.reset();
}

bool FlowEngine::micAccessSign() const {
    if (m_micAccessLostDuringTake && isListening(m_phase))
        return true;
    return m_orbNote && m_orbNote->action == OrbNoteAction::openMicrophone;
}

std::optional<QString> FlowEngine::pillSignWords() const {
    if (m_micAccessLostDuringTake && isListening(m_phase))
        return micAccessOffWords;
    if (m_micSilentSince)
        return micSilentWords;
    if (takeIsOffline() && takeIsRunning()) {
        if (isListening(m_phase))
            return QStringLiteral("no internet \u2014 keep talking, your words are saved on this Mac");
        if (m_phase == FlowPhase::processing || m_phase == FlowPhase::editProcess)
            return QStringLiteral("no internet \u2014 still trying to finish, hang on");
    }
    return std::nullopt;
}

bool FlowEngine::takeIsRunning() const {
    return isListening(m_phase) || m_phase == FlowPhase::processing || m_phase == FlowPhase::editProcess;
}

bool FlowEngine::takeIsOffline() const {
    return m_settings.orbSize == OrbSize::pill && isLikelyOffline && isLikelyOffline()
           && (takeIsRunning() || m_orbNote.has_value());
}

void FlowEngine::noteMicLive() {
    if (!isListening(m_phase))
        return;
    const bool first = !m_micLiveAt;
    if (first)
        m_micLiveAt = m_now;
    const double delay = roundHalfAwayFromZero(std::max(0.0, m_now - m_listenStartAt));
    PasteDiagnostics::record(QStringLiteral("take.mic_ready"), std::nullopt,
                             {{QStringLiteral("first_for_take"), first ? QStringLiteral("true") : QStringLiteral("false")},
                              {QStringLiteral("phase"), rawValue(m_phase)},
                              {QStringLiteral("delay_from_listen_ms"), QString::number(static_cast<qint64>(delay))}});
}

void FlowEngine::updateWaveHistory() {
    const double period = 3600 / std::max(m_settings.pillWaveSpeed, 8.0);
    const auto slot = static_cast<std::int64_t>(m_now / period);
    if (slot != m_waveSlot) {
        m_waveHistory.erase(m_waveHistory.begin());
        m_waveHistory.push_back(0);
        m_waveSlot = slot;
        m_waveSum = 0;
        m_waveCount = 0;
        m_wavePeak = 0;
    }
    const double v = std::sqrt(std::clamp((m_micLevel - 0.175) / 0.35, 0.0, 1.0));
    m_waveSum += v;
    m_waveCount += 1;
    m_wavePeak = std::max(m_wavePeak, v);
    m_waveHistory.back() = (m_waveSum / m_waveCount + m_wavePeak) * 0.5;
}

} // namespace vesk::app
