// The hint stage of a tick: which text the orb's hint, note and toast show.
#include "Orb/Engine/FlowEngine.h"

#include "Orb/Core/OrbBoxV3.h"
#include "Orb/Core/OrbToastFit.h"
#include "Orb/Core/OrbWords.h"

#include <algorithm>

namespace vesk::app {

namespace {

const QString backOnlineFlash = QStringLiteral("Vesk is back \u2014 continuing your recording");
const QString escapeConfirmationHint =
    QStringLiteral("did you mean to cancel this take? press esc again to confirm. you can turn off esc in settings.");

HintContent overrideHint(const QString& text, HintSeverity severity) {
    return HintContent(text, false, HintAccent::edit, severity);
}

} // namespace

std::optional<OrbNoteAction> FlowEngine::noteActionAvailable(std::optional<OrbNoteAction> action) const {
    // Until the note clicks are built, a retry is offered only while one can run.
    if (action == OrbNoteAction::retry && !m_retryableFailurePresented && !m_retryPending)
        return std::nullopt;
    return action;
}

void FlowEngine::fillHints(FlowFrame& frame) {
    const bool v3 = OrbBoxV3::isOn();
    const bool tooltips = m_settings.tooltips;
    if (m_escapeConfirmation && m_now >= m_escapeConfirmation->until) {
        const auto traceRef = m_escapeConfirmation->traceRef;
        m_escapeConfirmation.reset();
        publishCancelIntent(CancelTrigger::escapeKey, QStringLiteral("expired"), traceRef, std::nullopt,
                            escapeConfirmMs);
    }
    std::erase_if(m_hintFlashes, [this](const HintFlash& flash) { return flash.until <= m_now; });
    const auto eligible = [tooltips](const HintFlash& flash) {
        return tooltips || flash.severity != HintSeverity::info || flash.text == backOnlineFlash;
    };

    HintContent hint = m_hintContent;
    std::optional<HintContent> second;
    bool forced = false;
    bool standing = false;
    double opacity = 0;
    std::optional<QString> overrideText;
    const auto pillWords = (m_pillSignHover || m_pillSignHoverForced) ? pillSignWords() : std::nullopt;
    const auto firstEligible = std::find_if(m_hintFlashes.begin(), m_hintFlashes.end(), eligible);
    if (m_escapeConfirmation) {
        hint = overrideHint(escapeConfirmationHint, HintSeverity::warning);
        forced = true;
    } else if (pillWords && !m_expanded) {
        hint = overrideHint(*pillWords, HintSeverity::warning);
        forced = true;
    } else if (firstEligible != m_hintFlashes.end() && !m_expanded) {
        hint = overrideHint(firstEligible->text, firstEligible->severity);
        forced = true;
    } else if ((isRetryingInOrb() || (m_tapLatched && m_phase == FlowPhase::listening)) && !m_expanded) {
        forced = true;
        standing = true;
    } else {
        standing = true;
        opacity = !m_hintHidden && tooltips && !m_expanded ? std::clamp((m_open - 0.4) / 0.55, 0.0, 1.0) : 0.0;
    }
    if (forced) {
        opacity = 1;
        if (!standing && !m_expanded) {
            const std::size_t from = m_escapeConfirmation ? 0 : 1;
            for (std::size_t i = from; i < m_hintFlashes.size(); ++i) {
                const HintFlash& flash = m_hintFlashes[i];
                if (flash.text != hint.text && (tooltips || flash.severity != HintSeverity::info)) {
                    second = overrideHint(flash.text, flash.severity);
                    break;
                }
            }
        }
    }
    frame.hotkeyLabel = hotkeyLabel;
    frame.editComboLabel = editComboLabel;
    bool interactive = opacity > 0.4 && ((tooltips && standing) || (v3 && forced));
    frame.hintNote = false;
    frame.hintNoteAction.reset();

    if (v3) {
        const bool keepMicNote = m_orbNote && m_orbNote->action == OrbNoteAction::openMicrophone
                                 && m_micAccessLostDuringTake;
        if (OrbVoiceOver::isTalking(m_phase) && !keepMicNote)
            m_orbNote.reset();
        if (m_orbNoteUntil && m_now >= *m_orbNoteUntil)
            m_orbNote.reset();
        if (m_orbNote && m_orbNote->problem && m_orbNote->action == OrbNoteAction::retry
            && !noteActionAvailable(OrbNoteAction::retry) && m_orbNoteSetAt && m_now - *m_orbNoteSetAt >= 4000)
            m_orbNote.reset();
        if (!keepMicNote
            && (m_manualRecoveryInFlight
                || (m_phase == FlowPhase::processing && m_orbNoteSetAt && m_processingStartAt > *m_orbNoteSetAt)))
            m_orbNote.reset();
        if (!m_orbNote) {
            m_orbNoteUntil.reset();
            m_orbNoteSetAt.reset();
        }
        if (m_orbNote && !m_escapeConfirmation && !m_expanded) {
            hint = overrideHint(m_orbNote->text, HintSeverity::warning);
            second.reset();
            forced = true;
            frame.hintNote = true;
            frame.hintNoteAction = noteActionAvailable(m_orbNote->action);
            opacity = 1;
            interactive = true;
        } else {
            hint.text = OrbWords::v3(hint.text, hotkeyLabel).text;
            if (second)
                second->text = OrbWords::v3(second->text, hotkeyLabel).text;
        }
        if (m_closedToast) {
            if (frame.hintNote)
                m_closedToast.reset();
            else if (hint.text == *m_closedToast) {
                opacity = 0;
                interactive = false;
            } else
                m_closedToast.reset();
        }
    }
    frame.hint = hint;
    frame.hintB = second;
    frame.hintForced = forced;
    frame.hintOpacity = opacity;
    frame.hintRise = frame.hintNote ? 0 : 5 * (1 - opacity);
    frame.hintInteractive = interactive;

    frame.hintShiftX = 0;
    if (v3 && opacity > 0.001) {
        const std::optional<std::optional<OrbNoteAction>> action =
            frame.hintNote ? std::optional<std::optional<OrbNoteAction>>(frame.hintNoteAction) : std::nullopt;
        double width = OrbToastFit::size(hint, action, hotkeyLabel).width();
        if (second)
            width = std::max(width, OrbToastFit::size(*second, std::nullopt, hotkeyLabel).width());
        const double half = width * 0.5 + 8;
        frame.hintShiftX = std::max(0.0, half - (frame.flowShiftX + m_edgeRoomLeft))
                           - std::max(0.0, half - (m_edgeRoomRight - frame.flowShiftX));
    }

    const bool showSecondary = m_canEdit && m_phase == FlowPhase::idle && m_open > 0.6 && !m_hintHidden && tooltips
                               && !m_expanded && (m_editHideAt > m_now || m_satEditHover);
    ease(m_h2f, showSecondary ? 1 : 0, 0.82, 0.0008, false);
    frame.hint2Opacity = m_h2f;
    frame.hint2Rise = 4 * (1 - m_h2f);
    frame.hint2Verb = m_hint2Verb;
}

} // namespace vesk::app
