#include "Orb/Engine/FlowEngine.h"

#include "Orb/Core/FlowStore.h"
#include "Orb/Core/OrbBoxV3.h"
#include "Orb/Engine/FlowServices.h"
#include "Platform/Clock.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Diagnostics/PasteDiagnostics.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Flags/PastePolicy.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vesk::app {

VESK_LOGGING_CATEGORY(lcTake, "take")

namespace {

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString uuidText(const std::optional<QUuid>& id) {
    return id ? id->toString(QUuid::WithoutBraces).toLower() : QStringLiteral("none");
}

CueEventKind cueKind(FlowPhase phase) {
    switch (phase) {
    case FlowPhase::rest:
    case FlowPhase::idle: return CueEventKind::idle;
    case FlowPhase::listening: return CueEventKind::listening;
    case FlowPhase::processing: return CueEventKind::processing;
    case FlowPhase::done: return CueEventKind::done;
    case FlowPhase::editListen: return CueEventKind::editListen;
    case FlowPhase::editProcess: return CueEventKind::editProcess;
    case FlowPhase::editDone: return CueEventKind::editDone;
    case FlowPhase::actListen:
    case FlowPhase::actProcess: return CueEventKind::acting;
    case FlowPhase::actConfirm: return CueEventKind::confirming;
    }
    return CueEventKind::idle;
}

bool isTakePhase(FlowPhase phase) {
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

bool isRestingPhase(FlowPhase phase) {
    return phase == FlowPhase::rest || phase == FlowPhase::idle || phase == FlowPhase::done
           || phase == FlowPhase::editDone;
}

QString takeToken(const DictationLatencyTrace& trace) { return trace.clientTakeID.value_or(trace.logicalTakeID); }

const QString stillWorkingFlash = QStringLiteral("Still working");
const QString takingLongerFlash = QStringLiteral("Taking longer than usual");

} // namespace

FlowEngine::Box FlowEngine::boxDefault() { return OrbBoxV3::isOn() ? Box{420, 108} : Box{322, 108}; }
FlowEngine::Box FlowEngine::boxMax() { return OrbBoxV3::isOn() ? Box{420, 440} : Box{640, 360}; }
FlowEngine::Box FlowEngine::boxMaxiCap() { return OrbBoxV3::isOn() ? Box{640, 760} : Box{840, 800}; }

FlowEngine::Box FlowEngine::maxiBoxTarget(double screenW, double screenH) {
    if (OrbBoxV3::isOn())
        return {std::min(std::max(screenW - 40, 420.0), 640.0), std::min(std::max(screenH * 0.85, 108.0), 760.0)};
    return {std::min({840.0, 756 + 0.18 * std::max(0.0, screenW - 1512), 0.5 * screenW}),
            std::min({800.0, 736.5 + 0.18 * std::max(0.0, screenH - 982), 0.75 * screenH})};
}

FlowEngine::FlowEngine(FlowStore& store, std::function<double()> random, bool useDemoServices,
                       std::shared_ptr<DictationService> dictation, std::shared_ptr<EditService> edit, Clock* clock,
                       AppEventBus* bus)
    : m_store(store), m_clock(clock ? *clock : Clock::system()), m_bus(bus ? *bus : AppEventBus::shared()),
      m_intake(std::make_shared<IntakeQueue>()) {
    m_intake->engine = this;
    if (dictation) {
        m_dictation = std::move(dictation);
        m_edit = edit ? std::move(edit)
                      : (useDemoServices ? std::shared_ptr<EditService>(std::make_shared<DemoEditService>())
                                         : std::make_shared<UnavailableEditService>());
    } else if (useDemoServices) {
        if (!random)
            random = [] { return QRandomGenerator::global()->generateDouble(); };
        m_dictation = std::make_shared<DemoDictationService>(std::move(random));
        m_edit = edit ? std::move(edit) : std::make_shared<DemoEditService>();
    } else {
        m_dictation = std::make_shared<UnavailableDictationService>();
        m_edit = edit ? std::move(edit) : std::make_shared<UnavailableEditService>();
    }
    m_settings = m_store.loadSettings();
    m_tx.history = m_store.loadPlayback();
    m_lastSessionEventText = m_tx.latestHistoryText();
}

FlowEngine::~FlowEngine() {
    std::lock_guard guard(m_intake->lock);
    m_intake->engine = nullptr;
    m_intake->entries.clear();
}

void FlowEngine::setServices(std::shared_ptr<DictationService> dictation, std::shared_ptr<EditService> edit) {
    if (isTakePhase(m_phase))
        cancelClick(false, std::nullopt, EndOfSpeechInfo::Source::unspecified);
    m_dictation->cancel(TakeCancelReason::internalSupersede);
    m_edit->cancelEdit();
    ++m_takeGeneration;
    {
        std::lock_guard guard(m_intake->lock);
        m_intake->entries.clear();
    }
    clearFinalTimeoutBudget();
    m_takeSegments.clear();
    m_dictation = std::move(dictation);
    m_edit = std::move(edit);
    m_dictation->tick(m_now);
    m_edit->tick(m_now);
}

// MARK: intake

void FlowEngine::push(const std::weak_ptr<IntakeQueue>& weak, std::int64_t generation, ServiceIntake intake) {
    const auto queue = weak.lock();
    if (!queue)
        return;
    bool urgent = false;
    if (const auto* event = std::get_if<DictationEvent>(&intake))
        urgent = event->as<DictationEvent::Final>() || event->as<DictationEvent::Failure>()
                 || event->as<DictationEvent::AudioReady>();
    std::function<void(bool)> notify;
    {
        std::lock_guard guard(queue->lock);
        if (!queue->engine)
            return;
        queue->entries.push_back({generation, std::move(intake)});
        notify = queue->engine->onServiceWorkEnqueued;
    }
    if (notify)
        notify(urgent);
}

void FlowEngine::enqueueServiceEvent(std::int64_t generation, ServiceIntake intake) {
    push(m_intake, generation, std::move(intake));
}

DictationEventSink FlowEngine::dictationSink(std::int64_t generation) const {
    std::weak_ptr<IntakeQueue> weak = m_intake;
    return [weak, generation](const DictationEvent& event) { push(weak, generation, event); };
}

std::size_t FlowEngine::pendingServiceEventCount() const {
    std::lock_guard guard(m_intake->lock);
    return m_intake->entries.size();
}

void FlowEngine::drainServiceEvents() {
    for (;;) {
        std::vector<PendingIntake> batch;
        {
            std::lock_guard guard(m_intake->lock);
            batch.swap(m_intake->entries);
        }
        if (batch.empty())
            return;
        for (const auto& entry : batch) {
            // Re-read per entry: a handler that ends the take makes the rest
            // of its events stale.
            if (entry.generation != m_takeGeneration)
                continue;
            if (const auto* event = std::get_if<DictationEvent>(&entry.intake))
                handle(*event);
            else
                handleEditOutcome(std::get<EditResponse>(entry.intake));
        }
    }
}

// MARK: timers

void FlowEngine::later(double delayMs, std::function<void()> fire, std::function<void()> cancelled) {
    m_scheduled.push_back({m_now + delayMs, m_seq, std::move(fire), std::move(cancelled)});
}

void FlowEngine::clearTimers() {
    ++m_seq;
    std::vector<std::function<void()>> handlers;
    for (auto& entry : m_scheduled) {
        if (entry.cancelled)
            handlers.push_back(std::move(entry.cancelled));
    }
    m_scheduled.clear();
    for (auto& handler : handlers) handler();
}

void FlowEngine::fireTimers() {
    if (m_scheduled.empty())
        return;
    std::vector<Scheduled> live;
    std::vector<std::function<void()>> stale;
    std::vector<Scheduled> remaining;
    for (auto& entry : m_scheduled) {
        if (entry.due > m_now) {
            remaining.push_back(std::move(entry));
        } else if (entry.generation == m_seq) {
            live.push_back(std::move(entry));
        } else if (entry.cancelled) {
            stale.push_back(std::move(entry.cancelled));
        }
    }
    m_scheduled = std::move(remaining);
    for (auto& handler : stale) handler();
    for (auto& entry : live) entry.fire();
}

// MARK: phase

void FlowEngine::setPhase(FlowPhase to) {
    const FlowPhase from = m_phase;
    if (to == from)
        return;
    m_phase = to;
    if (to != FlowPhase::listening && m_escapeConfirmation) {
        const EscapeConfirmation confirmation = *m_escapeConfirmation;
        m_escapeConfirmation.reset();
        publishCancelIntent(CancelTrigger::escapeKey, QStringLiteral("take_ended"), confirmation.traceRef,
                            std::nullopt, m_now - (confirmation.until - escapeConfirmMs));
    }
    const ZeebMarkState oldMark = flowPhase::markState(from);
    const ZeebMarkState newMark = flowPhase::markState(to);
    if (newMark == ZeebMarkState::processing && oldMark != ZeebMarkState::processing) {
        m_pillWaveFreezeAt = m_now;
        m_pillWaveFreezeMicLevel = m_micLevel;
        m_pillProcessingSettle = 0;
        m_pillProcessingExitStartedAt = 0;
        m_pillProcessingExitUntil = 0;
    } else if (oldMark == ZeebMarkState::processing && newMark == ZeebMarkState::done) {
        m_doneMarkHoldUntil = m_settings.reduceMotion ? 0 : m_now + 520;
        const bool plays = m_settings.orbSize == OrbSize::pill && !m_expanded && !m_pillFaceSuppressedForTake
                           && !m_settings.reduceMotion;
        m_pillProcessingExitStartedAt = plays ? m_now : 0;
        m_pillProcessingExitUntil = plays ? m_now + 520 : 0;
    } else if (newMark == ZeebMarkState::listening || newMark == ZeebMarkState::speaking
               || newMark == ZeebMarkState::acting) {
        m_pillProcessingExitStartedAt = 0;
        m_pillProcessingExitUntil = 0;
    }
    if (onStateTransition)
        onStateTransition(CueEvent{cueKind(to), from, to, false});
}

void FlowEngine::cue(CueEventKind kind, bool silent) {
    if (onStateTransition)
        onStateTransition(CueEvent{kind, m_phase, m_phase, silent});
}

bool FlowEngine::needsRuntimeTicks() const {
    if (m_phase != FlowPhase::rest && m_phase != FlowPhase::idle)
        return true;
    if (PastePolicy::v2Enabled() && m_now < m_manualCopySatUntil)
        return true;
    if (m_now < m_manualCopyRetainUntil || m_now < m_manualCopyHoverRevealUntil
        || m_now < m_pillProcessingExitUntil || m_now < m_doneMarkHoldUntil)
        return true;
    return !m_scheduled.empty() || m_finalTimeoutDue || m_holdTimerDue || m_groupLeaveAt || m_editPaneCloseAt
           || m_satSettingsLeaveAt || m_satExpandLeaveAt || m_satCancelLeaveAt || !m_orbMenuItems.empty();
}

bool FlowEngine::dictationKeyHeldPastTap() const {
    return m_fnHeld && m_keyPressedFromIdle && m_now - m_keyPressStart >= holdMs;
}

bool FlowEngine::editTakeKeepsPill() const {
    return OrbBoxV3::isOn() && m_settings.orbSize == OrbSize::pill
           && (m_phase == FlowPhase::editListen || m_phase == FlowPhase::editProcess);
}

bool FlowEngine::retryIsIncognito() const {
    if (m_degradedRetryContext)
        return m_degradedRetryContext->incognito;
    if (const auto trace = m_dictation->activeLatencyTrace())
        return trace->incognito;
    return isIncognito();
}

void FlowEngine::clearFinalTimeoutBudget() {
    m_finalTimeoutDue.reset();
    m_finalTimeoutAbsoluteCapDue.reset();
}

// MARK: hints

void FlowEngine::flashHint(const QString& text, double durationMs, HintSeverity severity) {
    if (severity != HintSeverity::info && m_expanded && !m_tx.banner && !m_tx.notice) {
        setBannerFresh(text);
        later(4000, [this, text] {
            if (m_tx.banner == text)
                m_tx.banner.reset();
        });
    }
    m_closedToast.reset();
    std::erase_if(m_hintFlashes, [&](const HintFlash& flash) { return flash.text == text || flash.until <= m_now; });
    m_hintFlashes.insert(m_hintFlashes.begin(), HintFlash{text, severity, m_now + durationMs});
    if (m_hintFlashes.size() > 2)
        m_hintFlashes.pop_back();
    if (OrbBoxV3::isOn() && (severity == HintSeverity::warning || severity == HintSeverity::error)) {
        const OrbSaid said = OrbWords::v3(text, hotkeyLabel);
        if (said.problem) {
            m_orbNote = said;
            m_orbNoteSetAt = m_now;
            m_orbNoteUntil = m_now + said.fadesAfterMs.value_or(said.action ? 10000 : 4000);
        }
    }
    if (OrbBoxV3::isOn()) {
        const OrbSaid said = OrbWords::v3(text, hotkeyLabel);
        if (said.problem) {
            announce(OrbVoiceOver::said(said.text, said.action ? std::optional(OrbWords::actionSaid(*said.action))
                                                               : std::nullopt),
                     OrbAnnouncePriority::high, false);
        } else {
            const bool loud = severity == HintSeverity::warning || severity == HintSeverity::error;
            announce(said.text, loud ? OrbAnnouncePriority::medium : OrbAnnouncePriority::low,
                     said.text == QStringLiteral("Finish this take first"));
        }
    }
}

void FlowEngine::announce(const QString& text, OrbAnnouncePriority priority, bool answersAKey) {
    if (!OrbBoxV3::isOn())
        return;
    const QString spoken = OrbVoiceOver::keysSaid(text);
    if (spoken.isEmpty())
        return;
    OrbAnnouncement announcement{spoken, priority};
    if (OrbVoiceOver::isTalking(m_phase) && !answersAKey) {
        if (priority == OrbAnnouncePriority::low)
            return;
        std::erase_if(m_heldAnnouncements, [&](const OrbAnnouncement& held) { return held.text == spoken; });
        m_heldAnnouncements.push_back(std::move(announcement));
        if (m_heldAnnouncements.size() > 2)
            m_heldAnnouncements.erase(m_heldAnnouncements.begin());
        return;
    }
    if (onAnnounce)
        onAnnounce(announcement);
}

void FlowEngine::flushHeldAnnouncements() {
    if (m_heldAnnouncements.empty() || OrbVoiceOver::isTalking(m_phase))
        return;
    const std::vector<OrbAnnouncement> held = std::exchange(m_heldAnnouncements, {});
    if (!onAnnounce)
        return;
    for (const OrbAnnouncement& announcement : held)
        onAnnounce(announcement);
}

void FlowEngine::setBannerFresh(const QString& text) {
    m_tx.banner = text;
    m_bannerFreshUntil = m_now + 5000;
    m_bannerFreshText = text;
}

void FlowEngine::setHintText(const QString& text, bool showsKey) {
    m_hintContent.text = text;
    m_hintContent.showsKey = showsKey;
}

std::optional<QString> FlowEngine::shortGestureHint() const {
    if (m_linkLostDuringTake || m_lastListenedMs >= 1500 || m_pathInterruptedDuringTake)
        return std::nullopt;
    if (!std::all_of(m_takeSegments.begin(), m_takeSegments.end(), isBlank))
        return std::nullopt;
    switch (m_lastStopSource) {
    case EndOfSpeechInfo::Source::pointerTap: return QStringLiteral("press and hold while you speak");
    case EndOfSpeechInfo::Source::pointerRelease: return QStringLiteral("keep pressing while you speak");
    case EndOfSpeechInfo::Source::hotkeyTap:
        if (!hotkeyHoldable) return std::nullopt;
        return QStringLiteral("hold ") + hotkeyLabel + QStringLiteral(" while you speak");
    case EndOfSpeechInfo::Source::hotkeyRelease:
        if (!hotkeyHoldable) return std::nullopt;
        return QStringLiteral("keep holding ") + hotkeyLabel + QStringLiteral(" while you speak");
    default: return std::nullopt;
    }
}

QString FlowEngine::doubleTapDiscardHint(const QString& label, bool holdable) {
    return holdable ? label + QStringLiteral(" twice cancels, hold ") + label + QStringLiteral(" to speak")
                    : label + QStringLiteral(" twice cancels, tap ") + label + QStringLiteral(" once to speak");
}

void FlowEngine::signalDoubleTapDiscard() {
    flashHint(doubleTapDiscardHint(hotkeyLabel, hotkeyHoldable), 2800, HintSeverity::warning);
}

// MARK: diagnostics

void FlowEngine::publishTake(const QString& label, const QString& detail) {
    m_bus.publish(AppEvent::Category::take, AppEvent::Severity::info, label, detail);
}


std::optional<QString> FlowEngine::activeTraceRef() const {
    const auto trace = m_dictation->activeLatencyTrace();
    if (!trace || trace->incognito)
        return std::nullopt;
    return QStringLiteral("take=") + takeToken(*trace) + QStringLiteral(" logical_take=") + trace->logicalTakeID
           + QStringLiteral(" trace=") + trace->traceID;
}

double FlowEngine::uptimeMs() const {
    return std::chrono::duration<double, std::milli>(m_clock.uptime()).count();
}

// Key events are stamped in seconds of uptime; an event without a stamp is
// placed on the same base, never on the engine's own clock.
double FlowEngine::keyEventSeconds() const { return uptimeMs() / 1000.0; }

void FlowEngine::noteTakeIntentBlocked(const QString& rawReason) {
    static const QStringList known = {
        QStringLiteral("auth_gate"),          QStringLiteral("permissions_gate"),
        QStringLiteral("tenant_context_gate"), QStringLiteral("offline_gate"),
        QStringLiteral("service_availability_gate"), QStringLiteral("session_availability_gate"),
        QStringLiteral("phase_processing"),   QStringLiteral("phase_busy"),
        QStringLiteral("dictation_gate")};
    const QString reason = known.contains(rawReason) ? rawReason : QStringLiteral("dictation_gate");
    const auto trace = m_dictation->activeLatencyTrace();
    if (trace) {
        const double t = uptimeMs();
        trace->markLate(QStringLiteral("take_intent_blocked"), t);
        trace->incrementLateCount(QStringLiteral("blocked_intent_count"), 20);
        trace->incrementLateCount(QStringLiteral("blocked_intent_reason_") + reason, 20);
        trace->setLateCount(QStringLiteral("blocked_intent_active_take_age_ms"), trace->relativeMs(t), 86400000);
    }
    if (onTakeIntentBlocked)
        onTakeIntentBlocked(reason, trace);
}

void FlowEngine::startActTake() {
    if (m_phase != FlowPhase::idle && m_phase != FlowPhase::rest)
        return;
    if (dictationGate()) {
        setPhase(FlowPhase::actListen);
        if (OrbBoxV3::isOn() && learning)
            learning->setUsedVoiceEdit(true);
    } else
        flashHint(actBlockedMessage(), 1500, HintSeverity::warning);
}

void FlowEngine::actToProcessing() {
    if (m_phase == FlowPhase::actListen)
        setPhase(FlowPhase::actProcess);
}

void FlowEngine::actToConfirm() {
    if (m_phase == FlowPhase::actProcess)
        setPhase(FlowPhase::actConfirm);
}

void FlowEngine::actResolved() {
    if (m_phase == FlowPhase::actListen || m_phase == FlowPhase::actProcess || m_phase == FlowPhase::actConfirm)
        setPhase(FlowPhase::idle);
}

void FlowEngine::resolveAppQuery(bool found) {
    if (m_phase != FlowPhase::actListen && m_phase != FlowPhase::actProcess && m_phase != FlowPhase::actConfirm)
        return;
    cue(found ? CueEventKind::resultReady : CueEventKind::waiting);
    setPhase(FlowPhase::idle);
}

void FlowEngine::gesture(ShortcutAction action) {
    switch (action) {
    case ShortcutAction::dictate:
    case ShortcutAction::edit:
        if (m_phase != FlowPhase::idle && m_phase != FlowPhase::rest) {
            noteTakeIntentBlocked(m_phase == FlowPhase::processing ? QStringLiteral("phase_processing")
                                                                   : QStringLiteral("phase_busy"));
            return;
        }
        if (!dictationGate()) {
            noteTakeIntentBlocked(dictationBlockedTelemetryReason());
            flashHint(dictationBlockedMessage(), 1500, HintSeverity::warning);
            return;
        }
        // Voice edits start from the edit side of the orb.
        if (action == ShortcutAction::dictate)
            startListening();
        return;
    case ShortcutAction::act: startActTake(); return;
    case ShortcutAction::cancel: cancelClick(true, std::nullopt, EndOfSpeechInfo::Source::cancelControl); return;
    case ShortcutAction::home:
    case ShortcutAction::quickSearch:
    case ShortcutAction::deepSearch: return;
    }
}

bool FlowEngine::gatesAllowTake(bool act) {
    if (!dictationGate()) {
        noteTakeIntentBlocked(dictationBlockedTelemetryReason());
        flashHint(act ? actBlockedMessage() : dictationBlockedMessage(), 1500, HintSeverity::warning);
        return false;
    }
    if (!sessionStartGate()) {
        noteTakeIntentBlocked(QStringLiteral("session_availability_gate"));
        flashHint(sessionBlockedMessage(), 1500, HintSeverity::warning);
        return false;
    }
    return true;
}

// MARK: input

void FlowEngine::fnDown() {
    if (m_fnHeld)
        return;
    m_fnHeld = true;
    if (onboardingShortcutCheck) {
        onboardingShortcutCheck(ShortcutCheckEvent::press);
        return;
    }
    if (isRestingPhase(m_phase)) {
        if (!gatesAllowTake())
            return;
        startListening();
        m_keyPressStart = m_now;
        m_keyPressedFromIdle = true;
        return;
    }
    if (m_phase == FlowPhase::listening) {
        stopListening(EndOfSpeechInfo::Source::hotkeyTap);
        return;
    }
    if (canMoveOnFromSlowDelivery()) {
        if (!gatesAllowTake())
            return;
        if (moveOnFromSlowDelivery()) {
            startListening();
            m_keyPressStart = m_now;
            m_keyPressedFromIdle = true;
            if (m_announceRetryInBackground) {
                m_announceRetryInBackground = false;
                flashHint(QStringLiteral("your last take is retrying in the background"), 4000, HintSeverity::warning);
            }
            return;
        }
    }
    noteTakeIntentBlocked(m_phase == FlowPhase::processing ? QStringLiteral("phase_processing")
                                                           : QStringLiteral("phase_busy"));
}

void FlowEngine::fnUp() {
    const bool wasHeld = m_fnHeld;
    m_fnHeld = false;
    if (onboardingShortcutCheck) {
        if (wasHeld)
            onboardingShortcutCheck(ShortcutCheckEvent::release);
        return;
    }
    if (!m_keyPressedFromIdle)
        return;
    const double held = m_now - m_keyPressStart;
    m_keyPressedFromIdle = false;
    if (m_phase != FlowPhase::listening)
        return;
    if (held >= holdMs) {
        stopListening(EndOfSpeechInfo::Source::hotkeyRelease);
        return;
    }
    if (!claimTapLatchedHint || claimTapLatchedHint()) {
        m_tapLatched = true;
        setHintText(QStringLiteral("listening \u2014 tap again to finish"), false);
    }
}

void FlowEngine::orbPointerDown() {
    if (!m_boxMenuItems.empty() || !m_orbMenuItems.empty()) {
        m_boxMenuItems.clear();
        m_orbMenuItems.clear();
        return;
    }
    if (onOrbTap) {
        onOrbTap();
        return;
    }
    m_pressed = true;
    if (isRestingPhase(m_phase)) {
        if (!gatesAllowTake())
            return;
        workspaceSink = false;
        startListening();
        m_pressStart = m_now;
        m_pressedFromIdle = true;
        return;
    }
    if (m_phase == FlowPhase::listening) {
        stopListening(EndOfSpeechInfo::Source::pointerTap);
        return;
    }
    noteTakeIntentBlocked(m_phase == FlowPhase::processing ? QStringLiteral("phase_processing")
                                                           : QStringLiteral("phase_busy"));
}

void FlowEngine::pointerUp() {
    m_pressed = false;
    if (!m_pressedFromIdle)
        return;
    m_pressedFromIdle = false;
    if (m_now - m_pressStart >= holdMs && m_phase == FlowPhase::listening)
        stopListening(EndOfSpeechInfo::Source::pointerRelease);
}

FlowEngine::Size FlowEngine::pillRestSize() const {
    const double s = m_settings.orbSize == OrbSize::pill ? m_settings.pillScale : 1;
    return {39 * s, 15 * s, 7.5 * s};
}

FlowEngine::Size FlowEngine::wokenSize() const {
    switch (m_settings.orbSize) {
    case OrbSize::mini: return wakeSizeMini;
    case OrbSize::pill: return pillRestSize();
    default: return wakeSize;
    }
}

bool FlowEngine::insidePillShape(double x, double y, double o, bool withExpansion, double pad) const {
    const double sp = std::clamp(m_selectionPillProgress, 0.0, 1.0);
    const Size rest = pillRestSize();
    const double selW = !m_selectionPillDisplayText.isEmpty() ? 70 : (m_selectionPillDisplayAppBundleID ? 34 : rest.w);
    const double s = m_settings.orbSize == OrbSize::pill ? m_settings.pillScale : 1;
    const Size woken = wokenSize();
    double w = rest.w + (woken.w - rest.w) * o;
    double h = rest.h + (woken.h - rest.h) * o;
    double r = rest.r + (woken.r - rest.r) * o;
    double top = -6 * (1 - o);
    const bool popped = m_pillPop > 0.0001;
    const double popH = 18 * s;
    const double popR = 9 * s;
    if (popped)
        top -= 0.5 * (popH - rest.h) * m_pillPop;
    if (withExpansion && m_exp > 0.001) {
        w += (46.7 - w) * m_exp;
        h += (46.7 - h) * m_exp;
        r += (23.35 - r) * m_exp;
    }
    if (popped) {
        const double popW = s * (57 + (30 - 57) * m_pillCopyFocus);
        w += (popW - w) * m_pillPop;
        h += (popH - h) * m_pillPop;
        r += (popR - r) * m_pillPop;
    }
    w += m_pillExtraW;
    const double W = w + (selW - w) * sp;
    const double H = h + (22 - h) * sp;
    const double R = r + (11 - r) * sp;
    const double qx = std::max(std::abs(x) - (W / 2 - R), 0.0);
    const double qy = std::max(std::abs(y - (top + H / 2)) - (H / 2 - R), 0.0);
    // A NaN fails the comparison and counts as outside.
    return qx * qx + qy * qy <= (R + pad) * (R + pad);
}

bool FlowEngine::onPill(double x, double y, double pad) const { return insidePillShape(x, y, 0, false, pad); }

void FlowEngine::mouseMoved(double x, double y, bool moved) {
    if (m_flipY)
        y = 3 - y;
    if (!m_orbNear) {
        bool near = onPill(x, y, 0);
        if (!near && moved && m_open > 0.5
            && (m_groupHover || (m_phase != FlowPhase::rest && m_phase != FlowPhase::idle) || m_holdUntil > m_now
                || m_expanded))
            near = insidePillShape(x, y, m_open, true, 2);
        if (near) {
            m_orbNear = true;
            m_hovered = true;
        }
        return;
    }
    if (insidePillShape(x, y, m_open, m_open > 0.5, 3) || onPill(x, y, 3))
        return;
    m_orbNear = false;
    m_hovered = m_groupHover;
}

void FlowEngine::showSelectionPill(const QString& text, const std::optional<QString>& appBundleID) {
    m_selectionPillText = m_selectionPillDisplayText = text;
    m_selectionPillAppBundleID = m_selectionPillDisplayAppBundleID = appBundleID;
}

void FlowEngine::clearSelectionPill() {
    m_selectionPillText.clear();
    m_selectionPillAppBundleID.reset();
}

void FlowEngine::updateHover(std::optional<HoverTarget> target) {
    if (target == m_lastHoverTarget)
        return;
    const auto old = m_lastHoverTarget;
    m_lastHoverTarget = target;
    const auto inGroup = [](const std::optional<HoverTarget>& t) { return t && hoverTarget::isCompanion(*t); };
    const bool wasRest = m_copyKeyRestHover;
    if (!target) {
        m_copyKeyRestHover = false;
    } else {
        if (*target == HoverTarget::orb && m_settings.orbSize == OrbSize::pill && m_manualCopySatUntil <= m_now
            && m_now < m_manualCopyRetainUntil) {
            m_manualCopyHoverRevealUntil = m_now + 2200;
            m_cancelHideAt = std::max(m_cancelHideAt, m_now + 2200);
        }
        if (*target == HoverTarget::satCancel
            && (m_now < m_manualCopySatUntil || m_now < m_manualCopyHoverRevealUntil))
            m_copyKeyRestHover = m_open <= 0.5 && !m_expanded ? !m_hovered : false;
        else
            m_copyKeyRestHover = false;
    }
    const bool wasInGroup = inGroup(old) && !wasRest;
    if (inGroup(target) && !m_copyKeyRestHover) {
        if (!wasInGroup) {
            m_groupLeaveAt.reset();
            m_groupHover = true;
            m_hovered = true;
        }
    } else if (wasInGroup) {
        m_groupLeaveAt = m_now + 150;
    }
    const auto editZone = [](const std::optional<HoverTarget>& t) {
        return t == HoverTarget::satEdit || t == HoverTarget::pane;
    };
    if (editZone(target) != editZone(old)) {
        m_satEditHover = editZone(target);
        if (m_satEditHover)
            m_editPaneCloseAt.reset();
    }
    const auto satellite = [&](HoverTarget which, bool& hover, std::optional<double>& leaveAt) {
        const bool now = target == which;
        if (now == (old == which))
            return;
        if (now) {
            hover = true;
            leaveAt.reset();
        } else {
            leaveAt = m_now + 500;
        }
    };
    satellite(HoverTarget::satSettings, m_satSettingsHover, m_satSettingsLeaveAt);
    satellite(HoverTarget::satExpand, m_satExpandHover, m_satExpandLeaveAt);
    satellite(HoverTarget::satCancel, m_satCancelHover, m_satCancelLeaveAt);
}

void FlowEngine::outsideClick() {
    m_boxMenuItems.clear();
    m_orbMenuItems.clear();
    m_hintHidden = true;
    if (!isRestingPhase(m_phase)) {
        if (m_expanded)
            setExpanded(false);
        return;
    }
    m_groupHover = false;
    m_orbNear = false;
    m_hovered = false;
    m_editHideAt = 0;
    m_botHideAt = 0;
    m_canEdit = false;
    if (m_expanded) {
        setExpanded(false);
        m_holdUntil = m_now + 350;
    } else {
        m_holdUntil = 0;
    }
}

void FlowEngine::newSessionClick() {
    clearTimers();
    ++m_takeGeneration;
    clearFinalTimeoutBudget();
    m_freshDictationPending = false;
    if (onExternalEditCancelled)
        onExternalEditCancelled();
    if (onHeyVeskUserNewSession)
        onHeyVeskUserNewSession();
    m_dictation->cancel(TakeCancelReason::user);
    m_edit->cancelEdit();
    ++m_txSession;
    m_tx.stopMorph();
    m_tx.baseFrames.reset();
    m_tx.basePending.reset();
    m_tx.prev.reset();
    m_tx.refineLines.reset();
    m_tx.awaitingSpeech = false;
    m_editOpen = false;
    m_canEdit = false;
    m_editAvailableBeforeTalk = false;
    m_takeRatable = false;
    m_hostPasteVerificationPending = false;
    m_pendingRevealArmed = false;
    m_pendingRevealForcesExpansion = false;
    m_pendingRevealBanner.reset();
    m_pendingRevealExactText.reset();
    setPhase(FlowPhase::idle);
    if (!m_expanded && m_boxExpansionAllowed) {
        m_expanded = true;
        transferPillVisualOwnershipToOrb();
    }
    txIdle();
    setHintText(QStringLiteral("new session"), false);
    m_holdUntil = m_now + 1800;
    requestScrollTop();
}

void FlowEngine::settingsClick() {
    if (!OrbBoxV3::isOn()) {
        if (m_retryPending) {
            retryLastTakeClick();
            return;
        }
        flashHint(QStringLiteral("opening vesk"), 1200, HintSeverity::info);
        if (onOpenVesk)
            onOpenVesk();
        return;
    }
    if (m_retryPending) {
        retryLastTakeClick();
        return;
    }
    expandClick();
}

void FlowEngine::expandClick() {
    if (OrbBoxV3::isOn() && !m_expanded && (m_phase == FlowPhase::listening || m_phase == FlowPhase::processing))
        return;
    if (m_expanded) {
        setExpanded(false);
        return;
    }
    // A text retained on the pill opens in the box ready to copy.
    if ((OrbBoxV3::isOn() || m_settings.orbSize == OrbSize::pill)
        && (m_manualCopyRetainUntil > m_now || OrbBoxV3::isOn()) && m_tx.stage == TxStage::done && !m_tx.lines.empty())
        m_boxCopyMode = true;
    setExpanded(true);
    if (onFocusBoxRequested)
        onFocusBoxRequested();
}

void FlowEngine::noteActionClick(OrbNoteAction action) {
    const auto setAt = m_orbNoteSetAt;
    const auto openVesk = [this] {
        if (onOpenVesk)
            onOpenVesk();
    };
    switch (action) {
    case OrbNoteAction::retry:
        if (m_retryableFailurePresented)
            manualRetryFailedTake();
        else if (m_retryPending)
            retryLastTakeClick();
        break;
    case OrbNoteAction::chooseMic:
        if (onOpenVeskPane) onOpenVeskPane(QStringLiteral("microphone"));
        else openVesk();
        break;
    case OrbNoteAction::signIn: openVesk(); break;
    case OrbNoteAction::openAccessibility:
        if (onOpenSystemSettings) onOpenSystemSettings(QStringLiteral("accessibility"));
        break;
    case OrbNoteAction::openMicrophone:
        if (onOpenSystemSettings) onOpenSystemSettings(QStringLiteral("microphone"));
        break;
    case OrbNoteAction::openPermissions:
        if (onOpenVeskPane) onOpenVeskPane(QStringLiteral("permissions"));
        else openVesk();
        break;
    case OrbNoteAction::seeStorage:
        if (onOpenSystemSettings) onOpenSystemSettings(QStringLiteral("storage"));
        break;
    case OrbNoteAction::openHistory:
        if (onOpenHistory) onOpenHistory();
        else openVesk();
        break;
    }
    if (m_orbNoteSetAt == setAt)
        m_orbNote.reset();
}

void FlowEngine::hintCloseClick() {
    const FlowSettings previous = m_settings;
    m_settings.tooltips = false;
    m_store.saveSettings(m_settings, previous);
}

void FlowEngine::apply(const FlowSettings& settings) {
    const bool pillChosen = settings.orbSize == OrbSize::pill && m_settings.orbSize != OrbSize::pill;
    const FlowSettings previous = m_settings;
    m_settings = settings;
    m_store.saveSettings(m_settings, previous);
    if (pillChosen && m_phase != FlowPhase::rest && m_phase != FlowPhase::idle && !m_expanded)
        m_pillFaceSuppressedForTake = false;
}

void FlowEngine::collapseToPillFast() {
    clearTimers();
    m_hintHidden = true;
    m_groupHover = false;
    m_orbNear = false;
    m_hovered = false;
    m_canEdit = false;
    m_keepCollapsed = false;
    m_editHideAt = 0;
    m_botHideAt = 0;
    m_holdUntil = 0;
    if (m_expanded)
        setExpanded(false);
    if (m_phase != FlowPhase::idle && m_phase != FlowPhase::rest)
        setPhase(FlowPhase::idle);
}

void FlowEngine::addBoxHost() {
    if (m_boxHostCount++ == 0 && !m_expanded)
        catchUpBoxToPhase();
}

void FlowEngine::removeBoxHost() { m_boxHostCount = std::max(m_boxHostCount - 1, 0); }

void FlowEngine::groupEnter() {
    m_groupLeaveAt.reset();
    m_groupHover = true;
    m_hovered = true;
}

void FlowEngine::groupLeave() { m_groupLeaveAt = m_now + 150; }

void FlowEngine::toastCloseClick(const QString& text) {
    if (m_escapeConfirmation)
        m_escapeConfirmation->until = m_now;
    std::erase_if(m_hintFlashes, [&](const HintFlash& flash) { return flash.text == text; });
    m_closedToast = text;
}

CancelClickOutcome FlowEngine::escapeKey(std::optional<double> eventTimestamp) {
    if (!isTakePhase(m_phase))
        return CancelClickOutcome::ignored;
    return cancelClick(true, std::nullopt, EndOfSpeechInfo::Source::escape, CancelTrigger::escapeKey, true,
                       eventTimestamp);
}

CancelClickOutcome FlowEngine::cancelClick(bool reportAbandonment, std::optional<TakeCancelReason> reason,
                                           EndOfSpeechInfo::Source source, std::optional<CancelTrigger> trigger,
                                           bool confirmLongTake, std::optional<double> eventTimestamp,
                                           double confirmationNotBefore) {
    const FlowPhase entryPhase = m_phase;
    if (!reason && reportAbandonment && m_phase == FlowPhase::processing && m_manualRecoveryInFlight
        && handOffRetryToBackground(rawValue(source)))
        return CancelClickOutcome::cancelled;
    if (confirmLongTake && reportAbandonment && m_phase == FlowPhase::listening
        && m_now - m_listenStartAt > longTakeMs) {
        const double keyTime = eventTimestamp.value_or(keyEventSeconds());
        bool confirmed = false;
        if (m_escapeConfirmation && m_escapeConfirmation->generation == m_takeGeneration
            && m_escapeConfirmation->eventTimestamp >= confirmationNotBefore) {
            if (keyTime < m_escapeConfirmation->eventTimestamp + duplicateKeySeconds)
                return CancelClickOutcome::ignored;
            if (m_now < m_escapeConfirmation->until) {
                const EscapeConfirmation confirmation = *m_escapeConfirmation;
                m_escapeConfirmation.reset();
                publishCancelIntent(CancelTrigger::escapeKey, QStringLiteral("confirmed"), confirmation.traceRef,
                                    std::nullopt, m_now - (confirmation.until - escapeConfirmMs));
                confirmed = true;
            }
        }
        if (!confirmed) {
            const auto traceRef = activeTraceRef();
            m_escapeConfirmation = EscapeConfirmation{m_takeGeneration, keyTime, m_now + escapeConfirmMs, traceRef};
            publishCancelIntent(CancelTrigger::escapeKey, QStringLiteral("requested"), traceRef,
                                m_now - m_listenStartAt, std::nullopt);
            cue(CueEventKind::cancelConfirmation);
            announce(OrbWords::escAgain, OrbAnnouncePriority::medium, true);
            return CancelClickOutcome::confirmationRequested;
        }
    }
    if (trigger && reportAbandonment)
        publishCancelIntent(*trigger, QStringLiteral("cancelled"), activeTraceRef(),
                            m_phase == FlowPhase::listening ? std::optional<double>(m_now - m_listenStartAt)
                                                            : std::nullopt,
                            std::nullopt);
    const TakeCancelReason cancelReason =
        reason.value_or(reportAbandonment ? TakeCancelReason::user : TakeCancelReason::internalSupersede);
    if (const auto traceRef = activeTraceRef()) {
        QString word;
        switch (cancelReason) {
        case TakeCancelReason::user: word = QStringLiteral("user_discard"); break;
        case TakeCancelReason::finalTimeout: word = QStringLiteral("final_timeout"); break;
        case TakeCancelReason::appQuit: word = QStringLiteral("app_quit"); break;
        case TakeCancelReason::authExpiry: word = QStringLiteral("auth_expiry"); break;
        case TakeCancelReason::internalSupersede: word = QStringLiteral("internal_supersede"); break;
        }
        publishTake(QStringLiteral("take.networkStep"),
                    QStringLiteral("schema_version=1 step=control outcome=started stage=routing reason=") + word
                        + QStringLiteral(" source=") + rawValue(source) + QStringLiteral(" ") + *traceRef);
    }
    abandonPendingAutoRetake();
    m_manualCopySatUntil = m_manualCopyRetainUntil = m_manualCopyHoverRevealUntil = 0;
    if (m_freshDictationPending) {
        m_freshDictationPending = false;
        if (reportAbandonment) {
            m_tx.baseFrames.reset();
            m_tx.basePending.reset();
            m_tx.prev.reset();
            m_tx.refineLines.reset();
        }
    }
    if (m_phase == FlowPhase::editListen || m_phase == FlowPhase::editProcess) {
        // The edit side restores its own presentation.
        if (reportAbandonment && onVoiceAttemptAbandoned)
            onVoiceAttemptAbandoned(true);
        m_edit->cancelEdit();
        setPhase(FlowPhase::idle);
        setHintText(QStringLiteral("edit cancelled"), false);
        if (cancelReason == TakeCancelReason::user)
            announce(OrbWords::cancelled, OrbAnnouncePriority::low, true);
        return CancelClickOutcome::cancelled;
    }
    clearTimers();
    ++m_takeGeneration;
    clearFinalTimeoutBudget();
    m_freshDictationPending = false;
    if (onExternalEditCancelled)
        onExternalEditCancelled();
    m_dictation->cancel(cancelReason);
    m_edit->cancelEdit();
    ++m_txSession;
    m_tx.stopMorph();
    m_editOpen = false;
    setPhase(FlowPhase::idle);
    m_canEdit = false;
    m_takeRatable = false;
    if (m_expanded || m_boxHostCount > 0)
        txIdle();
    setHintText(QStringLiteral("cancelled"), false);
    if (cancelReason == TakeCancelReason::user)
        announce(OrbWords::cancelled, OrbAnnouncePriority::low, true);
    if (reportAbandonment && (entryPhase == FlowPhase::listening || entryPhase == FlowPhase::processing)
        && onVoiceAttemptAbandoned)
        onVoiceAttemptAbandoned(false);
    later(1000, [this] { toIdle(); });
    m_holdUntil = m_now + 1800;
    return CancelClickOutcome::cancelled;
}

// MARK: take start and stop

void FlowEngine::toIdle() {
    setPhase(FlowPhase::idle);
    m_keepCollapsed = false;
    m_hintContent.text = QStringLiteral("tap / hold to talk");
    m_hintContent.showsKey = true;
    m_hintContent.accent = HintAccent::idle;
}

void FlowEngine::txStartListen() {
    ++m_txSession;
    m_manualCopySatUntil = m_manualCopyRetainUntil = m_manualCopyHoverRevealUntil = 0;
    m_manualCopyRevealPending = false;
    m_pendingRevealArmed = false;
    snapHistory();
    m_tx.browsing = false;
    m_tx.refineLines.reset();
    m_tx.stage = TxStage::listen;
    m_tx.lines = {TxLine{TxLineRole::of(TxLineRole::Kind::waiting), QString(), std::nullopt}};
    m_tx.notice.reset();
    m_tx.dotsStartedAt.reset();
    m_tx.awaitingSpeech = true;
}

void FlowEngine::txIdle() {
    snapHistory();
    m_tx.browsing = false;
    m_tx.stage = TxStage::idle;
    m_tx.lines.clear();
    m_tx.dotsStartedAt.reset();
    m_tx.awaitingSpeech = false;
    m_tx.banner.reset();
    m_boxCopyMode = false;
    m_copyAckUntil = 0;
    m_takeRatable = false;
}

void FlowEngine::startListening() {
    clearTimers();
    m_freshDictationPending = true;
    m_hostPasteVerificationPending = false;
    m_userScrolledInTake = false;
    if (OrbBoxV3::isOn() && m_expanded && m_settings.defaultExpansion == DefaultExpansion::collapsed)
        m_expanded = false;
    if (onTakeStart)
        onTakeStart();
    m_editAvailableBeforeTalk = m_canEdit;
    m_listenStartAt = m_now;
    m_lastStopSource = EndOfSpeechInfo::Source::unspecified;
    m_lastListenedMs = 0;
    m_canEdit = false;
    m_editOpen = false;
    m_micLevel = 0;
    m_micRawPeak = 0;
    m_micSilentSince.reset();
    m_micAccessLostDuringTake = false;
    m_offlineWordsShown = false;
    std::fill(m_waveHistory.begin(), m_waveHistory.end(), 0.0);
    m_tapLatched = false;
    m_micLiveAt.reset();
    if (m_settings.defaultExpansion == DefaultExpansion::expanded && !m_expanded)
        m_expanded = true;
    setPhase(FlowPhase::listening);
    m_cancelHideAt = m_now + 2600;
    m_hintFlashes.clear();
    m_hintContent.text = QStringLiteral("tap / release to transcribe");
    m_hintContent.showsKey = true;
    m_hintContent.accent = HintAccent::listen;
    m_tx.notice.reset();
    m_tx.banner.reset();
    m_tx.awaitingSpeech = true;
    if (m_expanded || m_boxHostCount > 0)
        txStartListen();
    beginTake(TakeKind::dictation);
    PasteDiagnostics::record(QStringLiteral("take.mic_gate_armed"), std::nullopt,
                             {{QStringLiteral("host_bundle_id"), m_takeHostAppBundleID.value_or(QStringLiteral("nil"))},
                              {QStringLiteral("mic_already_live"), boolText(m_micLiveAt.has_value())}});
}

void FlowEngine::beginTake(TakeKind kind) {
    m_escapeConfirmation.reset();
    if (kind == TakeKind::dictation && onDictationTakeBegan)
        onDictationTakeBegan();
    abandonPendingAutoRetake();
    const std::int64_t generation = ++m_takeGeneration;
    m_pillFaceSuppressedForTake = m_settings.orbSize != OrbSize::pill
                                  || (m_expanded && !(OrbBoxV3::isOn() && kind == TakeKind::editInstruction));
    m_doneMarkHoldUntil = 0;
    m_manualCopySatUntil = m_manualCopyRetainUntil = m_manualCopyHoverRevealUntil = 0;
    m_takeSegments.clear();
    clearFinalTimeoutBudget();
    m_processingStillWorkingShown = false;
    m_processingLongerThanUsualShown = false;
    m_pathInterruptedDuringTake = false;
    m_linkLostDuringTake = false;
    m_serviceReachedThisTake = false;
    m_retryableFailurePresented = false;
    m_degradedRetryContext.reset();
    m_finalTimeoutRecoveryPending = false;
    m_autoRecoveryAwaitingSealDue.reset();
    m_autoRecoveryInFlight = false;
    m_autoRecoveryVisibleDue.reset();
    m_lateFinalCheckInProgress = false;
    clearRetrySatellite();
    clearOfflineLadder();
    m_takeRating = 0;
    m_takeRatable = false;
    m_dictation->begin(kind, TakeContext{}, m_expanded || m_boxHostCount > 0, dictationSink(generation));
}

void FlowEngine::stopListening(EndOfSpeechInfo::Source source) {
    if (m_phase != FlowPhase::listening)
        return;
    m_lastStopSource = source;
    m_lastListenedMs = std::max(m_now - m_listenStartAt, 0.0);
    clearTimers();
    setPhase(FlowPhase::processing);
    m_processingStartAt = m_now;
    m_processingStillWorkingShown = false;
    m_processingLongerThanUsualShown = false;
    m_cancelHideAt = m_now + 2600;
    setHintText(QStringLiteral("transcribing"), false);
    if (m_offlineCaptureActive)
        switchOfflineLadderToFinishing();
    else if (isLikelyOffline())
        m_tx.banner = QStringLiteral("connection dropped \u2014 finishing your words, hang on");
    if (m_expanded || m_boxHostCount > 0)
        txToProcessing();
    armFinalTimeoutBudget();
    m_dictation->requestStop(EndOfSpeechInfo{source});
}

void FlowEngine::clearRetrySatellite() {
    m_retryPending = false;
    m_pendingRetryTakeID.reset();
    m_retryHotUntil = 0;
    m_retryFlashUntil = 0;
}

void FlowEngine::abandonManualRecovery() {
    m_autoRecoveryAwaitingSealDue.reset();
    m_autoRecoveryInFlight = false;
    m_autoRecoveryVisibleDue.reset();
    if (!m_manualRecoveryInFlight)
        return;
    m_manualRecoveryInFlight = false;
    m_manualRecoveryTakeID.reset();
    if (onCancelManualRecovery)
        onCancelManualRecovery();
}

void FlowEngine::abandonPendingAutoRetake() {
    abandonManualRecovery();
    if (!m_pendingFormattingRetakeResult)
        return;
    m_pendingFormattingRetakeResult.reset();
    if (onCancelAutoRetakeFormatting)
        onCancelAutoRetakeFormatting();
}

// MARK: processing

void FlowEngine::requestScrollTop() {
    m_userScrolledInTake = false;
    ++m_scrollSerial;
    m_pendingScroll = ScrollCommand{m_scrollSerial, ScrollCommand::Top{}};
}

void FlowEngine::txToProcessing() {
    const std::int64_t session = ++m_txSession;
    m_holdTimerDue.reset();
    for (auto it = m_tx.lines.rbegin(); it != m_tx.lines.rend(); ++it) {
        if (it->role.kind == TxLineRole::Kind::speaking) {
            it->role = TxLineRole::of(TxLineRole::Kind::final_);
            break;
        }
        if (it->role.kind == TxLineRole::Kind::waiting) {
            m_tx.lines.erase(std::next(it).base());
            break;
        }
    }
    for (auto& line : m_tx.lines) {
        if (line.role.kind == TxLineRole::Kind::dim)
            line.role = TxLineRole::of(TxLineRole::Kind::final_);
    }
    m_tx.dotsStartedAt.reset();
    requestScrollTop();
    later(460, [this, session] {
        if (m_txSession == session && m_expanded && m_phase == FlowPhase::processing && !m_settings.reduceMotion)
            m_tx.stage = TxStage::wave;
    });
}

void FlowEngine::armFinalTimeoutBudget() {
    m_finalTimeoutDue = m_now + 20000;
    m_finalTimeoutAbsoluteCapDue = m_now + 120000;
    m_deliveryProgressHintShown = false;
    m_deliveryStillSending = false;
    m_deliveryCompleted = false;
    m_lastDeliveryProgressAt.reset();
    m_deliveryTotalFrames.reset();
}

void FlowEngine::applyDeliveryProgress(std::int64_t acknowledged, std::optional<std::int64_t> total) {
    if (m_phase != FlowPhase::processing || !m_finalTimeoutDue)
        return;
    m_finalTimeoutDue = std::max(*m_finalTimeoutDue, std::min(m_processingStartAt + 60000, m_now + 20000));
    m_lastDeliveryProgressAt = m_now;
    if (!total) {
        m_deliveryStillSending = false;
        m_deliveryCompleted = false;
        return;
    }
    if (*total > 0)
        m_deliveryTotalFrames = *total;
    m_deliveryStillSending = acknowledged < *total;
    m_deliveryCompleted = acknowledged >= *total;
    if (*total < 1)
        return;
    if (acknowledged < *total) {
        if (m_now < m_processingStartAt + 3000)
            return;
        m_processingStillWorkingShown = true;
        m_processingLongerThanUsualShown = true;
        m_deliveryProgressHintShown = true;
        const double share = 100.0 * static_cast<double>(std::max<std::int64_t>(acknowledged, 0))
                             / static_cast<double>(*total);
        const int percent = std::clamp(static_cast<int>(share), 1, 99);
        setHintText(QStringLiteral("slow internet \u2014 %1% sent, hang on").arg(percent), false);
    } else if (m_deliveryProgressHintShown) {
        m_deliveryProgressHintShown = false;
        setHintText(QStringLiteral("almost done\u2026"), false);
    }
}

void FlowEngine::applyFormattingWait(double expectedFormatMs, std::optional<double> elapsedMs) {
    if (m_phase != FlowPhase::processing)
        return;
    const double cap = m_finalTimeoutAbsoluteCapDue.value_or(m_processingStartAt + 120000);
    m_finalTimeoutAbsoluteCapDue = cap;
    double candidate = 0;
    if (!elapsedMs) {
        const double base = std::max(m_processingStartAt, m_lastDeliveryProgressAt.value_or(m_processingStartAt));
        candidate = base + std::max(expectedFormatMs + 5000, 20000.0);
    } else {
        candidate = m_now + std::max(expectedFormatMs - *elapsedMs, 0.0) + 5000;
    }
    m_finalTimeoutDue = std::max(std::min(cap, candidate), m_finalTimeoutDue.value_or(0));
}

void FlowEngine::applyFormattingProgressHint(std::optional<double> elapsedMs) {
    if (m_phase != FlowPhase::processing)
        return;
    m_processingStillWorkingShown = true;
    m_processingLongerThanUsualShown = true;
    if (!elapsedMs || *elapsedMs < 1000) {
        setHintText(QStringLiteral("still working\u2026"), false);
        return;
    }
    const auto seconds = static_cast<std::int64_t>(std::max(*elapsedMs, 0.0) / 1000);
    setHintText(QStringLiteral("still working \u2014 %1s in").arg(seconds), false);
}

void FlowEngine::commitDictationToHost(const TakeResult& result) {
    if (workspaceSink || result.outputSuspect || result.formattingDegraded || m_finalTimeoutRecoveryPending)
        return;
    const QString text = result.finalLines.join(QLatin1Char('\n'));
    if (isBlank(text))
        return;
    m_lastCommittedText = text;
    if (onDictationCommitWithContext)
        onDictationCommitWithContext(text, result.pasteContext, result.postPasteRecordContext, result.latencyTrace,
                                     result.replayOriginalAppBundleID);
    else if (onDictationCommit)
        onDictationCommit(text);
}

void FlowEngine::presentDone(const TakeResult& result, const QString& hint) {
    if (m_pathInterruptedDuringTake || m_linkLostDuringTake || m_offlineCaptureActive) {
        m_tx.banner.reset();
        m_pathInterruptedDuringTake = false;
        m_linkLostDuringTake = false;
    }
    clearOfflineLadder();
    clearRetrySatellite();
    const QString finalText = result.finalLines.join(QLatin1Char('\n')).trimmed();
    const QString rawText = result.rawSegments.join(QLatin1Char(' ')).trimmed();
    const QString shown = finalText.isEmpty() ? rawText : finalText;
    const bool observed = result.latencyTrace && !result.latencyTrace->incognito;
    const auto observation = [&](const QString& outcome) {
        const auto& trace = *result.latencyTrace;
        return QStringLiteral("schema_version=1 step=presentation_state outcome=") + outcome + QStringLiteral(" take=")
               + takeToken(trace) + QStringLiteral(" logical_take=") + trace.logicalTakeID + QStringLiteral(" trace=")
               + trace.traceID;
    };
    if (shown.isEmpty()) {
        if (observed)
            publishTake(QStringLiteral("take.resultObservation"), observation(QStringLiteral("empty")));
        m_pendingRevealArmed = false;
        presentNotice(QStringLiteral("no speech detected"));
        return;
    }
    m_lastSessionEventText = shown;
    m_freshDictationPending = false;
    m_tx.baseFrames.reset();
    m_tx.basePending.reset();
    if (m_pendingRevealArmed && m_pendingRevealSecure)
        m_secureTakeText = shown;
    else if (!isIncognito())
        m_tx.recordHistory(shown, m_store);
    ++m_takeGeneration;
    clearFinalTimeoutBudget();
    const double markAt = uptimeMs();
    if (result.latencyTrace)
        result.latencyTrace->markLate(QStringLiteral("ui_processing_exited"), markAt);
    setPhase(FlowPhase::done);
    if (result.latencyTrace)
        result.latencyTrace->markLate(QStringLiteral("ui_done_presented"), markAt);
    m_boxCopyMode = true;
    m_settledTextAppBundleID = m_takeHostAppBundleID;
    m_copyAckUntil = 0;
    m_takeRatable = true;
    setHintText(hint, false);
    if (OrbBoxV3::isOn() && !(learning && learning->usedVoiceEdit()) && !isIncognito()) {
        later(400, [this] {
            if (m_phase == FlowPhase::done || m_phase == FlowPhase::idle || m_phase == FlowPhase::rest)
                flashHint(OrbWords::tipEdit(hotkeyLabel, editComboLabel), 6000, HintSeverity::status);
        });
    }
    m_expFaintUntil = m_now + 4000;

    std::optional<std::vector<TxTokenRow>> diff = tokens(result.diffLines);
    if (!diff && (m_expanded || m_boxHostCount > 0))
        diff = std::vector<TxTokenRow>{diffTokens(rawText, finalText)};
    m_tx.source = TakeSource{result.rawSegments, result.finalLines, diff};
    if ((!m_expanded && m_boxHostCount < 1) || m_manualCopyRevealPending || m_pendingRevealArmed) {
        m_tx.step = static_cast<int>(result.rawSegments.size());
        m_tx.showFrame(2);
        m_tx.frame = 2;
    } else {
        txDiff();
    }
    m_manualCopyRevealPending = false;
    if (m_pendingRevealArmed) {
        m_pendingRevealArmed = false;
        m_pendingRevealSecure = false;
        const auto banner = m_pendingRevealBanner;
        const auto exact = m_pendingRevealExactText;
        const bool force = m_pendingRevealForcesExpansion;
        m_pendingRevealBanner.reset();
        m_pendingRevealExactText.reset();
        m_pendingRevealForcesExpansion = false;
        openRevealBox(exact.value_or(shown), banner, force, exact, true);
    } else {
        armPillCopyAffordance(std::nullopt);
    }
    if (observed)
        publishTake(QStringLiteral("take.resultObservation"),
                    observation(QStringLiteral("text_installed")) + QStringLiteral(" box_expanded=")
                        + boolText(m_expanded));
    later(150, [this] {
        m_canEdit = true;
        toIdle();
        m_holdUntil = m_now + 350;
        m_editHideAt = m_now + 350;
        m_hint2Verb = QStringLiteral("to edit");
    });
}

void FlowEngine::txDiff() {
    ++m_txSession;
    m_holdTimerDue.reset();
    m_tx.dotsStartedAt.reset();
    m_tx.step = static_cast<int>(m_tx.source.raw.size());
    m_tx.showFrame(2);
    m_tx.frame = 2;
    bool changes = false;
    if (m_tx.source.diff) {
        for (const auto& row : *m_tx.source.diff)
            for (const auto& token : row)
                changes = changes || token.kind == TxTokenKind::ins || token.kind == TxTokenKind::del;
    }
    if (changes && !m_settings.reduceMotion)
        m_tx.startMorph(m_now, *m_tx.source.diff);
    requestScrollTop();
}

void FlowEngine::presentNotice(const QString& text) {
    m_freshDictationPending = false;
    m_tx.baseFrames.reset();
    m_tx.basePending.reset();
    ++m_takeGeneration;
    clearFinalTimeoutBudget();
    setPhase(FlowPhase::done);
    m_tx.stopMorph();
    m_tx.stage = TxStage::done;
    m_tx.lines.clear();
    m_tx.dotsStartedAt.reset();
    m_tx.awaitingSpeech = false;
    m_tx.notice = text;
    m_canEdit = false;
    setHintText(text, false);
    flashHint(text, 2200, HintSeverity::warning);
    m_expFaintUntil = m_now + 2600;
    later(2200, [this] {
        toIdle();
        m_holdUntil = m_now + 1500;
    });
}

void FlowEngine::resolveHostPasteVerification() {
    m_hostPasteVerificationPending = false;
    m_holdUntil = std::max(m_holdUntil, m_now + 350);
}

// MARK: manual copy

void FlowEngine::revealCommitForManualCopy(ManualCopyReason reason, const std::optional<QString>& exactText,
                                           bool forceExpansion) {
    m_manualCopyRevealPending = true;
    const auto banner = manualCopyBanner(reason);
    const bool secure = reason == ManualCopyReason::secureInput;
    const bool force = reason == ManualCopyReason::veskWindowFrontmost || forceExpansion
                       || (reason != ManualCopyReason::orbFocused && PastePolicy::v2Enabled()
                           && m_settings.pasteVisibilityOpensBox);
    if (m_tx.stage == TxStage::done) {
        m_tx.step = static_cast<int>(m_tx.source.raw.size());
        m_tx.showFrame(2);
        m_tx.frame = 2;
        const QString text = exactText.value_or(m_tx.plainText());
        // Words typed for a secure field never stay in the history.
        if (secure)
            forgetSecureTake(text);
        openRevealBox(text, banner, force, exactText, true);
        return;
    }
    if (m_phase != FlowPhase::processing && m_phase != FlowPhase::listening && m_tx.stage != TxStage::wave
        && m_tx.stage != TxStage::listen) {
        const QString text = exactText.value_or(m_tx.plainText());
        if (secure)
            forgetSecureTake(text);
        openRevealBox(text, banner, force, exactText, true);
        return;
    }
    m_pendingRevealArmed = true;
    m_pendingRevealSecure = secure;
    m_pendingRevealBanner = banner;
    m_pendingRevealExactText = exactText;
    m_pendingRevealForcesExpansion = force;
}

void FlowEngine::snapHistory() {
    if (isIncognito())
        return;
    if (m_secureTakeText && m_tx.plainText().trimmed() == *m_secureTakeText)
        return;
    m_tx.snapHistory(m_store);
}

void FlowEngine::forgetSecureTake(const QString& text) {
    const QString trimmed = text.trimmed();
    m_secureTakeText = trimmed;
    const auto before = m_tx.history.size();
    std::erase_if(m_tx.history, [&](const TxSnapshot& snapshot) {
        return TranscriptModel::payloadPlainText(snapshot.payload) == trimmed;
    });
    if (m_tx.history.size() != before)
        m_store.savePlayback(m_tx.history);
    if (m_lastSessionEventText && m_lastSessionEventText->trimmed() == trimmed)
        m_lastSessionEventText = m_tx.latestHistoryText();
}

void FlowEngine::openRevealBox(const QString& finalText, const std::optional<QString>& banner, bool forceExpansion,
                               const std::optional<QString>& authoritativeText, bool recoveryEffects) {
    (void)finalText; // measured for the box size once the box sizes itself
    if (!m_expanded && m_boxHostCount < 1 && m_settings.orbSize == OrbSize::pill && !forceExpansion) {
        QString parked = QStringLiteral("couldn't paste \u2014 copy from here");
        if (banner) {
            setBannerFresh(*banner);
            armPillCopyAffordance(banner);
            parked = *banner;
        } else {
            armPillCopyAffordance(std::nullopt);
        }
        m_manualCopyParkedBanner = parked;
        flashHint(parked, 4000, manualCopyBannerIsQuiet(banner) ? HintSeverity::warning : HintSeverity::error);
        m_copyHintUntil = m_now + 2000;
        m_holdUntil = std::max(m_holdUntil, m_now + 2200);
        cue(CueEventKind::noTarget);
        return;
    }
    const int frame = m_tx.baseFrames ? m_tx.frame : 0;
    if (!m_expanded && m_boxExpansionAllowed) {
        m_expanded = true;
        transferPillVisualOwnershipToOrb();
    }
    if (m_tx.baseFrames)
        m_tx.stepShow(frame);
    if (authoritativeText)
        m_tx.restoreManualCopyFinal(*authoritativeText);
    m_boxCopyMode = true;
    if (recoveryEffects) {
        if (banner)
            setBannerFresh(*banner);
        m_boxShakeUntil = m_now + 600;
        m_copyHintUntil = m_now + 4000;
        cue(CueEventKind::noTarget);
    }
    m_holdUntil = std::max(m_holdUntil, m_now + 6000);
}

void FlowEngine::armPillCopyAffordance(const std::optional<QString>& banner) {
    if (m_expanded || m_boxHostCount > 0)
        return;
    if (!PastePolicy::v2Enabled() && m_settings.orbSize != OrbSize::pill) {
        m_manualCopySatUntil = std::max(m_manualCopySatUntil, m_now + (restsPromptly ? 3500 : 5000));
        return;
    }
    m_manualCopyYellowUntil = m_now + 2000;
    const double satellite = restsPromptly ? (banner ? 7000 : 3500) : 7000;
    m_manualCopySatUntil = m_now + satellite;
    m_manualCopyRetainUntil = m_now + (restsPromptly ? satellite : 12000);
    m_manualCopyHoverRevealUntil = 0;
    m_manualCopyParkedBanner = banner;
    m_cancelHideAt = std::max(m_cancelHideAt, m_manualCopySatUntil);
}

void FlowEngine::transferPillVisualOwnershipToOrb() {
    if (m_settings.orbSize != OrbSize::pill || editTakeKeepsPill())
        return;
    m_pillFaceSuppressedForTake = true;
    m_pillPop = 0;
    m_pillProcessingExitStartedAt = 0;
    m_pillProcessingExitUntil = 0;
    m_pillProcessingSettle = 0;
}

void FlowEngine::setExpanded(bool on) {
    if (on) {
        if (!m_boxExpansionAllowed)
            return;
        m_expanded = true;
        transferPillVisualOwnershipToOrb();
        catchUpBoxToPhase();
        return;
    }
    m_expanded = false;
    if (m_settings.orbSize == OrbSize::pill && m_phase != FlowPhase::rest && m_phase != FlowPhase::idle)
        m_pillFaceSuppressedForTake = false;
    m_boxGrowUp = 0;
    m_boxGrowDown = 0;
    m_boxGrowDownTarget = 0;
    m_pendingScroll.reset();
}

void FlowEngine::setHint(const QString& text, bool showsKey, std::optional<HintAccent> accent) {
    m_hintContent.text = text;
    m_hintContent.showsKey = showsKey;
    if (accent)
        m_hintContent.accent = *accent;
}

// MARK: late and degraded finals

void FlowEngine::armRetrySatellite(const QString& trigger, const std::optional<QUuid>& takeID) {
    if (!inlineRetryEnabled) {
        m_retryPending = false;
        m_retryableFailurePresented = false;
        return;
    }
    if (trigger == QStringLiteral("final_timeout")) {
        if (!m_finalTimeoutRecoveryPending)
            return;
        m_finalTimeoutRecoveryPending = false;
        if (m_phase == FlowPhase::done) {
            const QString text =
                QStringLiteral("cleanup still running \u2014 raw text is here \u2014 ask Hey Vesk to check");
            m_retryableFailurePresented = true;
            m_tx.banner = text;
            setHintText(text, false);
            flashHint(text, 2600, HintSeverity::warning);
            m_holdUntil = std::max(m_holdUntil, m_now + 7000);
        }
    }
    m_pendingRetryTakeID = takeID ? takeID : (m_pendingRetryTakeID ? m_pendingRetryTakeID : m_dictation->retryTakeID());
    m_retryPending = true;
    m_retryHotUntil = m_now + 5000;
    m_retryFlashUntil = m_now + 2000;
    later(5300, [] {}); // keeps the runtime ticking while the offer is hot
    QString detail = QStringLiteral("trigger=") + trigger;
    if (m_pendingRetryTakeID)
        detail += QStringLiteral(" take=") + uuidText(m_pendingRetryTakeID);
    publishTake(QStringLiteral("take.retryOffered"), detail);
}

void FlowEngine::presentLateFinalFallback(const QString& hint, bool retryOffered) {
    const QStringList kept = keptSegments();
    if (kept.isEmpty()) {
        m_retryableFailurePresented = false;
        takeFailedSoft(std::nullopt, CueEventKind::waiting, false, 2800);
        return;
    }
    m_retryableFailurePresented = retryOffered;
    clearFinalTimeoutBudget();
    TakeResult result;
    result.rawSegments = kept;
    result.finalLines = kept;
    presentDone(result, hint);
    flashHint(hint, 2600, HintSeverity::warning);
    if (retryOffered) {
        m_tx.banner = hint;
        m_holdUntil = std::max(m_holdUntil, m_now + 7000);
    }
}

namespace {
QStringList nonEmpty(const QStringList& lines) {
    QStringList out;
    for (const auto& line : lines)
        if (!line.isEmpty())
            out << line;
    return out;
}
} // namespace

void FlowEngine::presentFormattingDegradedFinal(const TakeResult& result) {
    const QStringList rawLines = nonEmpty(result.rawSegments);
    const QString rawText = rawLines.join(QLatin1Char('\n'));
    if (rawText.isEmpty()) {
        presentDone(result, QStringLiteral("done"));
        return;
    }
    if (!onRetryTake && onAutoRetakeFormatting) {
        m_pendingFormattingRetakeResult = result;
        setHintText(QStringLiteral("hmm \u2014 one more try\u2026"), false);
        std::weak_ptr<IntakeQueue> weak = m_intake;
        const std::int64_t generation = m_takeGeneration;
        const auto app = result.postPasteRecordContext ? std::optional<QString>(result.postPasteRecordContext->appBundleID)
                                                       : std::nullopt;
        onAutoRetakeFormatting(rawText, app, result.takeID, [weak, generation](const std::optional<QString>& text) {
            push(weak, generation, DictationEvent{DictationEvent::AutoRetakeResolved{text}});
        });
        return;
    }
    applyFormattingDegradedFallback(result, rawLines, rawText);
}

void FlowEngine::handleAutoRetakeResolved(const std::optional<QString>& formattedText) {
    if (!m_pendingFormattingRetakeResult)
        return;
    TakeResult result = *m_pendingFormattingRetakeResult;
    m_pendingFormattingRetakeResult.reset();
    if (m_phase != FlowPhase::processing)
        return;
    if (!formattedText || isBlank(*formattedText)) {
        const QStringList rawLines = nonEmpty(result.rawSegments);
        applyFormattingDegradedFallback(result, rawLines, rawLines.join(QLatin1Char('\n')));
        return;
    }
    result.finalLines = formattedText->split(QLatin1Char('\n'));
    result.formattingDegraded = false;
    if (result.postPasteRecordContext)
        result.postPasteRecordContext->formattedText = *formattedText;
    commitDictationToHost(result);
    presentDone(result, QStringLiteral("done"));
}

void FlowEngine::applyFormattingDegradedFallback(const TakeResult& result, const QStringList& rawLines,
                                                 const QString& rawJoined) {
    if (rawLines.isEmpty()) {
        presentDone(result, QStringLiteral("done"));
        return;
    }
    const auto app = result.postPasteRecordContext ? std::optional<QString>(result.postPasteRecordContext->appBundleID)
                                                   : std::nullopt;
    const auto incognito = result.latencyTrace ? std::optional<bool>(result.latencyTrace->incognito) : std::nullopt;
    applyDegradedPresentation(rawLines, result.takeID, app, rawJoined, incognito, result.latencyTrace,
                              onRetryTake ? QStringLiteral("couldn't finish polishing \u2014 click Retry to try again")
                                          : QStringLiteral("want it tidier? ask Hey Vesk to refine it"));
}

void FlowEngine::presentDegradedFinal(const TakeResult& result) {
    const QStringList rawLines = nonEmpty(result.rawSegments);
    const QString rawText = rawLines.join(QLatin1Char('\n'));
    const QStringList finalLines = nonEmpty(result.finalLines);
    const QStringList display = rawLines.isEmpty() ? finalLines : rawLines;
    if (display.isEmpty()) {
        presentDone(result, QStringLiteral("done"));
        return;
    }
    const QString retryText = rawLines.isEmpty() && !onRetryTake ? finalLines.join(QLatin1Char('\n')) : rawText;
    const auto app = result.postPasteRecordContext ? std::optional<QString>(result.postPasteRecordContext->appBundleID)
                                                   : std::nullopt;
    const auto incognito = result.latencyTrace ? std::optional<bool>(result.latencyTrace->incognito) : std::nullopt;
    applyDegradedPresentation(display, result.takeID, app, retryText, incognito, result.latencyTrace,
                              onRetryTake ? QStringLiteral("couldn't finish polishing \u2014 click Retry to try again")
                                          : QStringLiteral("want it tidier? ask Hey Vesk to redo"));
}

// Kept words shown settled in the box, ready to copy or edit.
void FlowEngine::showRecoveredLines(const QStringList& lines) {
    m_tx.browsing = false;
    m_tx.baseFrames.reset();
    m_tx.basePending.reset();
    m_tx.refineLines.reset();
    m_tx.stage = TxStage::done;
    m_tx.lines.clear();
    for (const auto& line : lines) m_tx.lines.push_back(TxLine::plain(line));
    m_tx.frame = 2;
    m_tx.dotsStartedAt.reset();
    m_boxCopyMode = true;
    m_canEdit = true;
    m_editAvailableBeforeTalk = true;
    requestScrollTop();
    cue(CueEventKind::recoveredRaw);
}

void FlowEngine::applyDegradedPresentation(const QStringList& displayLines, const std::optional<QUuid>& takeID,
                                           const std::optional<QString>& appBundleID, const QString& retryRawText,
                                           std::optional<bool> incognito,
                                           const std::optional<DictationLatencyTrace>& telemetryTrace,
                                           const QString& copy) {
    m_freshDictationPending = false;
    clearOfflineLadder();
    clearTimers();
    clearFinalTimeoutBudget();
    m_holdTimerDue.reset();
    ++m_txSession;
    m_tx.stopMorph();
    m_editOpen = false;
    setPhase(FlowPhase::idle);
    if (!m_expanded) {
        m_expanded = true;
        transferPillVisualOwnershipToOrb();
    }
    m_tx.source = TakeSource{displayLines, displayLines, std::nullopt};
    const auto trace = telemetryTrace ? telemetryTrace : m_dictation->activeLatencyTrace();
    if (trace && !trace->incognito && takeID
        && QUuid::fromString(takeToken(*trace)) == *takeID)
        publishTake(QStringLiteral("take.resultObservation"),
                    QStringLiteral("schema_version=1 step=presentation_state outcome=degraded_text_installed take=")
                        + takeToken(*trace) + QStringLiteral(" logical_take=") + trace->logicalTakeID
                        + QStringLiteral(" trace=") + trace->traceID);
    showRecoveredLines(displayLines);
    if (inlineRetryEnabled) {
        bool keptIncognito = isIncognito();
        if (incognito)
            keptIncognito = *incognito;
        else if (m_degradedRetryContext)
            keptIncognito = m_degradedRetryContext->incognito;
        else if (const auto active = m_dictation->activeLatencyTrace())
            keptIncognito = active->incognito;
        m_degradedRetryContext = DegradedFinalRetryContext{takeID, appBundleID, retryRawText, keptIncognito};
    } else {
        m_degradedRetryContext.reset();
    }
    m_retryableFailurePresented = inlineRetryEnabled;
    const QString text = inlineRetryEnabled ? copy
                                            : QStringLiteral("unpolished text saved \u2014 open Vesk History to retry");
    m_tx.banner = text;
    m_copyHintUntil = m_now + 4000;
    if (inlineRetryEnabled)
        armRetrySatellite(QStringLiteral("degraded_final"), std::nullopt);
    setHintText(text, false);
    flashHint(text, 2800, HintSeverity::warning);
    later(7000, [this] {
        toIdle();
        m_holdUntil = m_now + 7400;
        m_editHideAt = m_now + 3000;
    });
}

// MARK: recovery

void FlowEngine::publishAutoRecovery(const QString& stage, const std::optional<QUuid>& takeID) {
    publishTake(QStringLiteral("take.autoRecovery"), QStringLiteral("stage=") + stage + QStringLiteral(" take=") + uuidText(takeID));
}

bool FlowEngine::startHostManualRetry(const RetryStarter& start, bool automatic) {
    const auto context = m_degradedRetryContext;
    const auto take = context && context->takeID ? context->takeID : m_pendingRetryTakeID;
    const std::int64_t generation = ++m_takeGeneration;
    m_manualRecoveryInFlight = true;
    m_manualRecoveryTakeID = take;
    const bool started = start(take, context ? context->appBundleID : std::nullopt,
                               context ? std::optional<QString>(context->rawText) : std::nullopt,
                               dictationSink(generation));
    if (!started) {
        m_manualRecoveryInFlight = false;
        if (!automatic)
            flashHint(QStringLiteral("couldn't start the retry \u2014 try again in a moment"), 2200, HintSeverity::warning);
        return false;
    }
    m_finalTimeoutRecoveryPending = false;
    m_lateFinalCheckInProgress = false;
    m_retryableFailurePresented = false;
    clearTimers();
    clearFinalTimeoutBudget();
    m_editOpen = false;
    setPhase(FlowPhase::processing);
    m_processingStartAt = m_now;
    m_processingStillWorkingShown = false;
    m_processingLongerThanUsualShown = false;
    m_cancelHideAt = m_now + 2600;
    m_tx.banner.reset();
    m_hintFlashes.clear();
    setHintText(automatic ? m_autoRecoveryCopy : QStringLiteral("retrying your recording\u2026"), false);
    if (m_expanded || m_boxHostCount > 0)
        txToProcessing();
    return true;
}

bool FlowEngine::retryLastTakeClick() {
    if (!inlineRetryEnabled || !m_retryPending || m_manualRecoveryInFlight
        || (m_phase != FlowPhase::rest && m_phase != FlowPhase::idle))
        return false;
    if (onRetryTake)
        return startHostManualRetry(onRetryTake, false);
    if (!dictationGate()) {
        noteTakeIntentBlocked(dictationBlockedTelemetryReason());
        flashHint(dictationBlockedMessage(), 1500, HintSeverity::warning);
        return false;
    }
    if (m_degradedRetryContext)
        return retryDegradedFinal(*m_degradedRetryContext);
    const std::int64_t generation = ++m_takeGeneration;
    if (!m_dictation->beginRetry(dictationSink(generation))) {
        m_retryFlashUntil = m_now + 2000;
        later(2300, [] {}); // keeps the runtime ticking through the flash // keeps the runtime ticking through the flash
        if (!onRetryLastTake || !onRetryLastTake(dictationSink(generation))) {
            flashRetryRefused();
            return false;
        }
    }
    startRetryProcessing(true);
    return true;
}

bool FlowEngine::manualRetryFailedTake() {
    if (!inlineRetryEnabled || !m_retryableFailurePresented)
        return false;
    if (onRetryTake)
        return retryLastTakeClick();
    if (!dictationGate()) {
        noteTakeIntentBlocked(dictationBlockedTelemetryReason());
        flashHint(dictationBlockedMessage(), 1500, HintSeverity::warning);
        return false;
    }
    if (m_degradedRetryContext)
        return retryDegradedFinal(*m_degradedRetryContext);
    const std::int64_t generation = ++m_takeGeneration;
    if (!m_dictation->beginRetry(dictationSink(generation)))
        return false;
    startRetryProcessing(true);
    return true;
}

bool FlowEngine::retryDegradedFinal(const DegradedFinalRetryContext& context) {
    const std::int64_t generation = ++m_takeGeneration;
    if (onReformatDegradedTake
        && onReformatDegradedTake(context.takeID, context.appBundleID, context.rawText, dictationSink(generation))) {
        startRetryProcessing(false);
        return true;
    }
    m_retryFlashUntil = m_now + 2000;
    later(2300, [] {}); // keeps the runtime ticking through the flash
    flashRetryRefused();
    return false;
}

void FlowEngine::flashRetryRefused() {
    flashHint(isLikelyOffline() ? QStringLiteral("couldn't reach vesk \u2014 retry when your connection improves")
                                : QStringLiteral("couldn't start the retry \u2014 try again in a moment"),
              2200, HintSeverity::warning);
}

void FlowEngine::startRetryProcessing(bool armDeadline) {
    m_retryableFailurePresented = false;
    clearTimers();
    m_editOpen = false;
    setPhase(FlowPhase::processing);
    m_processingStartAt = m_now;
    m_processingStillWorkingShown = false;
    m_processingLongerThanUsualShown = false;
    if (armDeadline)
        armFinalTimeoutBudget();
    m_cancelHideAt = m_now + 2600;
    m_holdUntil = m_now + 20000;
    m_tx.banner.reset();
    m_hintFlashes.clear();
    setHintText(QStringLiteral("hmm \u2014 retrying\u2026"), false);
    if (m_expanded || m_boxHostCount > 0)
        txToProcessing();
}

bool FlowEngine::canAutoRecover(const std::optional<QUuid>& takeID) const {
    return takeID && onAutoRetryTake && onRetryTake && inlineRetryEnabled && m_phase == FlowPhase::processing
           && !workspaceSink && !m_degradedRetryContext && !m_manualRecoveryInFlight && m_autoRecoveryTakeID != takeID;
}

void FlowEngine::beginAutoRecoveryIfItCanFinish(const QUuid& takeID, bool slowNetwork) {
    // Only takes short enough to be sent again in good time are recovered.
    static constexpr double longestMs = 300000;
    const double length = m_deliveryTotalFrames ? static_cast<double>(*m_deliveryTotalFrames) * 20
                                                : m_processingStartAt - m_listenStartAt;
    if (length <= longestMs) {
        beginAutoRecovery(takeID, slowNetwork);
        return;
    }
    publishAutoRecovery(QStringLiteral("skipped_too_long"), takeID);
    presentHostRecoveryFallback(takeID, std::nullopt);
}

void FlowEngine::beginAutoRecovery(const QUuid& takeID, bool slowNetwork) {
    m_autoRecoveryTakeID = takeID;
    m_pendingRetryTakeID = takeID;
    m_finalTimeoutRecoveryPending = true;
    clearFinalTimeoutBudget();
    m_processingStillWorkingShown = true;
    m_processingLongerThanUsualShown = true;
    m_deliveryProgressHintShown = false;
    m_tx.banner.reset();
    m_hintFlashes.clear();
    m_autoRecoveryCopy = slowNetwork ? QStringLiteral("slow internet \u2014 trying again, hang on")
                                     : QStringLiteral("that didn't work \u2014 trying again, hang on");
    setHintText(m_autoRecoveryCopy, false);
    publishAutoRecovery(QStringLiteral("armed"), takeID);
    if (m_dictation->canRetry()) {
        startAutoRecovery(takeID);
        return;
    }
    m_autoRecoveryAwaitingSealDue = m_now + 5000;
    later(5050, [] {}); // a tick just after the seal deadline
}

void FlowEngine::startAutoRecovery(const QUuid& takeID) {
    m_autoRecoveryAwaitingSealDue.reset();
    if (!onAutoRetryTake) {
        presentHostRecoveryFallback(takeID, std::nullopt);
        return;
    }
    const auto starter = [this, takeID](const std::optional<QUuid>&, const std::optional<QString>&,
                                        const std::optional<QString>&, DictationEventSink sink) {
        return onAutoRetryTake(takeID, std::move(sink));
    };
    if (startHostManualRetry(starter, true)) {
        m_autoRecoveryInFlight = true;
        m_autoRecoveryVisibleDue = m_now + 60000;
        later(60050, [] {}); // a tick just after the visible cap
        publishAutoRecovery(QStringLiteral("started"), takeID);
        return;
    }
    publishAutoRecovery(QStringLiteral("not_started"), takeID);
    presentHostRecoveryFallback(takeID, std::nullopt);
}

bool FlowEngine::retainedAudioBecameReady(const QUuid& takeID) {
    if (m_autoRecoveryAwaitingSealDue && m_autoRecoveryTakeID == takeID && m_phase == FlowPhase::processing) {
        startAutoRecovery(takeID);
        return true;
    }
    if (!onRetryTake || !m_finalTimeoutRecoveryPending || m_pendingRetryTakeID != takeID
        || (m_phase != FlowPhase::rest && m_phase != FlowPhase::idle))
        return false;
    armRetrySatellite(QStringLiteral("final_timeout"), takeID);
    const QString text = QStringLiteral("couldn't get your text \u2014 your recording is saved, click Retry");
    if (!m_takeSegments.isEmpty())
        m_tx.banner = text;
    else
        m_tx.banner.reset();
    setHintText(text, false);
    flashHint(text, 2800, HintSeverity::warning);
    return true;
}

bool FlowEngine::moveRetryToBackground() {
    if (!m_manualRecoveryInFlight || !onMoveAutoRetryToBackground)
        return false;
    const auto take = m_autoRecoveryInFlight ? m_autoRecoveryTakeID : m_manualRecoveryTakeID;
    if (!onMoveAutoRetryToBackground(take))
        return false;
    m_autoRecoveryInFlight = false;
    m_autoRecoveryVisibleDue.reset();
    m_autoRecoveryAwaitingSealDue.reset();
    m_manualRecoveryInFlight = false;
    m_manualRecoveryTakeID.reset();
    m_finalTimeoutRecoveryPending = false;
    m_pendingRetryTakeID.reset();
    ++m_takeGeneration;
    return true;
}

bool FlowEngine::handOffRetryToBackground(const QString& trigger) {
    if (m_phase != FlowPhase::processing || !m_manualRecoveryInFlight)
        return false;
    const auto take = m_autoRecoveryInFlight ? m_autoRecoveryTakeID : m_manualRecoveryTakeID;
    if (!moveRetryToBackground())
        return false;
    publishAutoRecovery(QStringLiteral("moved_by_user trigger=") + trigger, take);
    takeFailedSoft(QStringLiteral("retrying in the background \u2014 ready for your new take"), CueEventKind::waiting,
                   true, 4000);
    return true;
}

void FlowEngine::presentHostRecoveryFallback(const std::optional<QUuid>& takeID, const std::optional<QString>& copy) {
    m_autoRecoveryAwaitingSealDue.reset();
    m_autoRecoveryInFlight = false;
    m_autoRecoveryVisibleDue.reset();
    const bool anySegment = !keptSegments().isEmpty();
    if (m_dictation->canRetry()) {
        if (anySegment)
            takeFailedKeepRaw(copy.value_or(QStringLiteral("couldn't finish your transcript")), copy.has_value());
        else
            takeFailedOfflineAudioKept(
                QStringLiteral("couldn't get your text \u2014 your recording is saved, click Retry"), copy);
        return;
    }
    const QString text = QStringLiteral("couldn't finish your transcript \u2014 check Vesk History");
    if (anySegment)
        takeFailedKeepRaw(text, true);
    else
        takeFailedSoft(text, CueEventKind::waiting, false, 2800);
    m_finalTimeoutRecoveryPending = true;
    m_pendingRetryTakeID = takeID;
}

bool FlowEngine::canMoveOnFromSlowDelivery() const {
    if (m_phase != FlowPhase::processing)
        return false;
    return m_autoRecoveryInFlight || m_autoRecoveryAwaitingSealDue || m_manualRecoveryInFlight
           || (m_finalTimeoutDue && m_deliveryStillSending && m_now >= m_processingStartAt + 20000);
}

bool FlowEngine::moveOnFromSlowDelivery() {
    if (m_phase != FlowPhase::processing)
        return false;
    if (m_autoRecoveryInFlight || m_autoRecoveryAwaitingSealDue) {
        const auto take = m_autoRecoveryTakeID;
        publishAutoRecovery(QStringLiteral("yielded_to_new_take"), take);
        if (!moveRetryToBackground()) {
            abandonManualRecovery();
            ++m_takeGeneration;
            presentHostRecoveryFallback(take, std::nullopt);
            return true;
        }
    } else if (!m_manualRecoveryInFlight) {
        if (!(m_finalTimeoutDue && m_deliveryStillSending && m_now >= m_processingStartAt + 20000))
            return false;
        takeFinalTimeout(false);
        return true;
    } else {
        const auto take = m_manualRecoveryTakeID;
        if (!moveRetryToBackground()) {
            publishAutoRecovery(QStringLiteral("dropped_by_user trigger=fn"), take);
            abandonManualRecovery();
            ++m_takeGeneration;
            presentHostRecoveryFallback(take, std::nullopt);
            return true;
        }
        publishAutoRecovery(QStringLiteral("moved_by_user trigger=fn"), take);
    }
    takeFailedSoft(QStringLiteral("your last take is retrying in the background"), CueEventKind::waiting, true, 2800);
    m_announceRetryInBackground = true;
    return true;
}

// MARK: failures

QStringList FlowEngine::keptSegments() const {
    QStringList kept;
    for (const auto& segment : m_takeSegments)
        if (!isBlank(segment))
            kept << segment;
    return kept;
}

void FlowEngine::takeFailedSoft(std::optional<QString> text, CueEventKind cueKind, bool silentCue, double flashMs) {
    m_freshDictationPending = false;
    m_tx.baseFrames.reset();
    m_tx.basePending.reset();
    const QString message =
        text.value_or(QStringLiteral("didn't catch that \u2014 press ") + hotkeyLabel + QStringLiteral(" again"));
    clearTimers();
    ++m_takeGeneration;
    clearFinalTimeoutBudget();
    m_holdTimerDue.reset();
    m_dictation->cancel(TakeCancelReason::internalSupersede);
    ++m_txSession;
    m_tx.stopMorph();
    m_editOpen = false;
    setPhase(FlowPhase::idle);
    cue(cueKind, silentCue);
    clearOfflineLadder();
    m_canEdit = m_editAvailableBeforeTalk;
    txIdle();
    setHintText(message, false);
    flashHint(message, flashMs, HintSeverity::warning);
    later(1800, [this] {
        toIdle();
        m_holdUntil = m_now + 2600;
    });
}

void FlowEngine::takeFailedOfflineAudioKept(const QString& onlineText, const std::optional<QString>& copyOverride) {
    m_freshDictationPending = false;
    m_tx.baseFrames.reset();
    m_tx.basePending.reset();
    const bool offline = isLikelyOffline();
    const QString copy = copyOverride.value_or(
        !inlineRetryEnabled
            ? QStringLiteral("couldn't get your text \u2014 your recording is saved, retry it from Vesk History")
            : (offline ? QStringLiteral("couldn't reach vesk \u2014 retry when your connection improves")
                       : onlineText));
    const auto retryTake = m_pendingRetryTakeID ? m_pendingRetryTakeID : m_dictation->retryTakeID();
    clearTimers();
    ++m_takeGeneration;
    {
        std::lock_guard guard(m_intake->lock);
        m_intake->entries.clear();
    }
    clearFinalTimeoutBudget();
    m_holdTimerDue.reset();
    m_dictation->cancel();
    ++m_txSession;
    m_tx.stopMorph();
    m_editOpen = false;
    setPhase(FlowPhase::idle);
    cue(CueEventKind::recoveredRaw);
    m_canEdit = m_editAvailableBeforeTalk;
    txIdle();
    clearOfflineLadder();
    if (inlineRetryEnabled)
        armRetrySatellite(offline ? QStringLiteral("finish_offline") : QStringLiteral("mid_take_fail"), retryTake);
    setHintText(copy, false);
    flashHint(copy, 2800, HintSeverity::warning);
    const double delay = OrbBoxV3::isOn() ? 10000 : 7000;
    later(delay, [this, delay] {
        toIdle();
        m_holdUntil = m_now + delay + 400;
    });
}

void FlowEngine::takeFailedKeepRaw(const QString& copyIn, bool retryActionInCopy) {
    m_freshDictationPending = false;
    const QStringList kept = keptSegments();
    const bool canRetry = m_dictation->canRetry();
    if (kept.isEmpty()) {
        if (canRetry)
            takeFailedOfflineAudioKept(
                QStringLiteral("couldn't get your text \u2014 your recording is saved, click Retry"),
                retryActionInCopy ? std::optional<QString>(copyIn) : std::nullopt);
        else
            takeFailedSoft(QStringLiteral("something failed \u2014 press ") + hotkeyLabel + QStringLiteral(" again"),
                           CueEventKind::waiting, false, 2800);
        return;
    }
    m_retryableFailurePresented = canRetry && inlineRetryEnabled && (!retryActionInCopy || OrbBoxV3::isOn());
    QString copy = copyIn;
    if (canRetry && !inlineRetryEnabled)
        copy += QStringLiteral(" \u2014 open Vesk History to retry");
    else if (m_retryableFailurePresented && !retryActionInCopy)
        copy += QStringLiteral(" \u2014 click Retry to finish");
    const auto retryTake = m_pendingRetryTakeID ? m_pendingRetryTakeID : m_dictation->retryTakeID();
    const QString trigger = m_offlineCaptureActive || isLikelyOffline() ? QStringLiteral("finish_offline")
                                                                        : QStringLiteral("mid_take_fail");
    clearOfflineLadder();
    clearTimers();
    ++m_takeGeneration;
    clearFinalTimeoutBudget();
    m_holdTimerDue.reset();
    m_dictation->cancel(TakeCancelReason::internalSupersede);
    ++m_txSession;
    m_tx.stopMorph();
    m_editOpen = false;
    setPhase(FlowPhase::idle);
    m_expanded = true;
    m_tx.source = TakeSource{kept, kept, std::nullopt};
    showRecoveredLines(kept);
    setBannerFresh(copy);
    const double delay = canRetry ? 7000 : 2600;
    m_copyHintUntil = m_now + 4000;
    if (canRetry && inlineRetryEnabled)
        armRetrySatellite(trigger, retryTake);
    setHintText(copy, false);
    flashHint(copy, 2800, HintSeverity::warning);
    later(delay, [this, delay] {
        toIdle();
        m_holdUntil = m_now + delay + 400;
        m_editHideAt = m_now + 3000;
    });
}

void FlowEngine::takeFinalTimeout(bool allowAutoRecovery) {
    clearFinalTimeoutBudget();
    if (onRetryTake) {
        // The host can retry from the retained audio.
        std::optional<QUuid> take;
        if (const auto trace = m_dictation->activeLatencyTrace(); trace && trace->clientTakeID) {
            const QUuid parsed = QUuid::fromString(*trace->clientTakeID);
            if (!parsed.isNull())
                take = parsed;
        }
        if (!take)
            take = m_dictation->retryTakeID();
        m_dictation->cancel(TakeCancelReason::finalTimeout);
        if (allowAutoRecovery && !m_deliveryCompleted && take && canAutoRecover(take)) {
            if (m_serviceReachedThisTake) {
                beginAutoRecoveryIfItCanFinish(*take, true);
                return;
            }
            noteAutoRecoverySkippedNeverConnected(*take);
        }
        presentHostRecoveryFallback(take, std::nullopt);
        return;
    }
    m_dictation->cancel(TakeCancelReason::finalTimeout);
    const QStringList kept = keptSegments();
    if (kept.isEmpty()) {
        m_finalTimeoutRecoveryPending = false;
        takeFailedSoft(QStringLiteral("transcription failed \u2014 press ") + hotkeyLabel
                           + QStringLiteral(" to try again"),
                       CueEventKind::waiting, false, 2800);
        return;
    }
    // The raw text stays in the orb; it is never written into the host.
    m_finalTimeoutRecoveryPending = true;
    TakeResult result;
    result.rawSegments = kept;
    result.finalLines = kept;
    const bool canRetry = m_dictation->canRetry();
    QString hint;
    if (canRetry) {
        m_retryableFailurePresented = inlineRetryEnabled;
        hint = inlineRetryEnabled
                   ? QStringLiteral("cleanup still running \u2014 raw text is here \u2014 ask Hey Vesk to check")
                   : QStringLiteral("cleanup incomplete \u2014 raw text saved; open Vesk History to retry");
    } else {
        m_retryableFailurePresented = false;
        hint = QStringLiteral("cleanup failed \u2014 raw text is here");
    }
    presentDone(result, hint);
    flashHint(hint, 2600, HintSeverity::warning);
    if (canRetry && inlineRetryEnabled) {
        m_tx.banner = hint;
        m_holdUntil = std::max(m_holdUntil, m_now + 7000);
        armRetrySatellite(QStringLiteral("final_timeout"), std::nullopt);
    }
}

// MARK: service events

void FlowEngine::handle(const DictationEvent& event) {
    if (event.as<DictationEvent::Opened>() || event.as<DictationEvent::Segment>()
        || event.as<DictationEvent::FormattingBudget>() || event.as<DictationEvent::FormattingProgress>()
        || event.as<DictationEvent::DeliveryProgress>() || event.as<DictationEvent::SpeechStart>())
        m_serviceReachedThisTake = true;

    if (const auto* segment = event.as<DictationEvent::Segment>()) {
        handleSegment(segment->index, segment->text);
    } else if (event.as<DictationEvent::SpeechStart>()) {
        if (m_phase == FlowPhase::listening || m_phase == FlowPhase::editListen) {
            if (m_tx.awaitingSpeech) {
                m_tx.awaitingSpeech = false;
                m_tx.dotsStartedAt = m_now;
            } else {
                txResumeDotsOnLastChunk();
            }
        }
    } else if (event.as<DictationEvent::AudioReady>()) {
        noteMicLive();
    } else if (const auto* budget = event.as<DictationEvent::FormattingBudget>()) {
        applyFormattingWait(budget->expectedFormatMs, std::nullopt);
    } else if (const auto* progress = event.as<DictationEvent::FormattingProgress>()) {
        applyFormattingWait(progress->expectedFormatMs, progress->elapsedMs);
        applyFormattingProgressHint(progress->elapsedMs);
    } else if (const auto* delivery = event.as<DictationEvent::DeliveryProgress>()) {
        applyDeliveryProgress(delivery->acknowledgedFrames, delivery->totalFrames);
    } else if (const auto* final_ = event.as<DictationEvent::Final>()) {
        handleFinal(final_->result);
    } else if (event.as<DictationEvent::LateFinalChecking>()) {
        if (m_phase == FlowPhase::processing) {
            m_processingStartAt = m_now;
            m_processingStillWorkingShown = false;
            m_processingLongerThanUsualShown = false;
            clearFinalTimeoutBudget();
            m_lateFinalCheckInProgress = true;
            setHintText(QStringLiteral("checking for final\u2026"), false);
        }
    } else if (event.as<DictationEvent::LateFinalWaiting>()) {
        if (m_phase == FlowPhase::processing) {
            m_lateFinalCheckInProgress = false;
            presentLateFinalFallback(
                QStringLiteral("cleanup still running \u2014 raw text is here \u2014 ask Hey Vesk to check"),
                m_dictation->canRetry());
        }
    } else if (event.as<DictationEvent::LateFinalRecovered>()) {
        if (m_phase == FlowPhase::processing) {
            m_lateFinalCheckInProgress = false;
            m_degradedRetryContext.reset();
            presentLateFinalFallback(QStringLiteral("polished version saved to history"), false);
        }
    } else if (event.as<DictationEvent::LateFinalUnavailable>()) {
        if (m_phase == FlowPhase::processing) {
            m_lateFinalCheckInProgress = false;
            const QString tidier = QStringLiteral("want it tidier? ask Hey Vesk to redo");
            if (m_degradedRetryContext) {
                const auto context = *m_degradedRetryContext;
                QStringList lines = context.rawText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                if (lines.isEmpty())
                    lines = keptSegments();
                applyDegradedPresentation(lines, context.takeID, context.appBundleID, context.rawText, std::nullopt,
                                          std::nullopt, tidier);
            } else if (m_retryPending) {
                takeFailedKeepRaw(QStringLiteral("we\u2019re having trouble with this recording \u2014 open vesk to retry"),
                                  true);
                if (onReplayRetryFailed)
                    onReplayRetryFailed();
            } else {
                presentLateFinalFallback(QStringLiteral("cleanup failed \u2014 raw text is here"), false);
            }
        }
    } else if (const auto* degraded = event.as<DictationEvent::LateFinalDegraded>()) {
        if (m_phase == FlowPhase::processing) {
            m_lateFinalCheckInProgress = false;
            QStringList lines = degraded->rawText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (lines.isEmpty())
                lines = keptSegments();
            const QString retryText =
                degraded->rawText.isEmpty() ? lines.join(QLatin1Char('\n')) : degraded->rawText;
            applyDegradedPresentation(lines, degraded->takeID, std::nullopt, retryText, std::nullopt, std::nullopt,
                                      QStringLiteral("want it tidier? ask Hey Vesk to redo"));
        }
    } else if (const auto* resolved = event.as<DictationEvent::AutoRetakeResolved>()) {
        handleAutoRetakeResolved(resolved->formattedText);
    } else if (const auto* failure = event.as<DictationEvent::Failure>()) {
        handleFailure(failure->failure);
    } else if (const auto* link = event.as<DictationEvent::LinkStatus>()) {
        const bool active = flowPhase::isActive(m_phase);
        switch (link->status.kind()) {
        case DictationLinkStatus::Kind::lost:
            if (active) {
                m_pathInterruptedDuringTake = false;
                m_linkLostDuringTake = true;
            }
            break;
        case DictationLinkStatus::Kind::interrupted:
            if (!m_linkLostDuringTake && active)
                m_pathInterruptedDuringTake = true;
            break;
        case DictationLinkStatus::Kind::restored:
            if (!active)
                break;
            std::erase_if(m_hintFlashes, [](const HintFlash& flash) { return isLinkDroppedCopy(flash.text); });
            if (m_linkLostDuringTake) {
                m_linkLostDuringTake = false;
                m_pathInterruptedDuringTake = false;
                if (m_tx.banner && isLinkDroppedCopy(*m_tx.banner))
                    m_tx.banner.reset();
            } else if (m_pathInterruptedDuringTake) {
                m_pathInterruptedDuringTake = false;
                if (m_tx.banner && isLinkDroppedCopy(*m_tx.banner))
                    m_tx.banner.reset();
                resetHintForPhase();
            }
            break;
        }
    } else if (const auto* offline = event.as<DictationEvent::OfflineCapture>()) {
        handleOfflineCapture(offline->phase);
    } else if (event.as<DictationEvent::Retrying>()) {
        if (m_phase == FlowPhase::processing) {
            m_processingStartAt = m_now;
            m_processingStillWorkingShown = false;
            m_processingLongerThanUsualShown = false;
            m_tx.banner.reset();
            m_pathInterruptedDuringTake = false;
            m_linkLostDuringTake = false;
            m_hintFlashes.clear();
            if (m_manualRecoveryInFlight)
                clearFinalTimeoutBudget();
            else
                armFinalTimeoutBudget();
            setHintText(m_autoRecoveryInFlight     ? m_autoRecoveryCopy
                        : m_manualRecoveryInFlight ? QStringLiteral("retrying your recording\u2026")
                                                   : QStringLiteral("hmm \u2014 retrying\u2026"),
                        false);
        }
    }
}

void FlowEngine::resetHintForPhase() {
    switch (m_phase) {
    case FlowPhase::editProcess:
        m_hintContent = HintContent(QStringLiteral("editing"), false, HintAccent::edit, m_hintContent.severity);
        break;
    case FlowPhase::editListen:
        m_hintContent =
            HintContent(QStringLiteral("say your edit, then tap"), true, HintAccent::edit, m_hintContent.severity);
        break;
    case FlowPhase::listening:
        if (m_tapLatched)
            setHintText(QStringLiteral("listening \u2014 tap again to finish"), false);
        else
            setHintText(QStringLiteral("tap / release to transcribe"), true);
        break;
    default: setHintText(QStringLiteral("transcribing"), false); break;
    }
}

void FlowEngine::handleOfflineCapture(OfflineCapturePhase phase) {
    const bool active = flowPhase::isActive(m_phase);
    const bool listeningOrProcessing = m_phase == FlowPhase::listening || m_phase == FlowPhase::processing;
    const auto notice = [&](const QString& text) {
        if (!listeningOrProcessing)
            return;
        m_tx.banner = text;
        flashHint(text, 2800, HintSeverity::warning);
    };
    switch (phase) {
    case OfflineCapturePhase::began:
        if (!active)
            return;
        m_offlineCaptureActive = true;
        m_offlineCaptureSince = m_now;
        m_offlineEscalated = false;
        if (isLikelyOffline())
            m_tx.banner = offlineLadderCopy();
        return;
    case OfflineCapturePhase::recovered: {
        if (!m_offlineCaptureActive)
            return;
        m_linkLostDuringTake = false;
        m_pathInterruptedDuringTake = false;
        const bool ladderBanner =
            isOfflineLadderCopy(m_tx.banner) || (m_liveReconnectStoppedCopy && m_tx.banner == m_liveReconnectStoppedCopy);
        clearOfflineLadder();
        if (ladderBanner)
            m_tx.banner.reset();
        resetHintForPhase();
        return;
    }
    case OfflineCapturePhase::diskSpaceLow:
        notice(QStringLiteral("still recording \u2014 your Mac is low on storage, so this take won't be kept for retry"));
        return;
    case OfflineCapturePhase::storageFull:
        notice(QStringLiteral("still recording \u2014 this take won't be kept on your Mac for retry; free up some space"));
        return;
    case OfflineCapturePhase::localWriteLagging:
        notice(QStringLiteral("still recording \u2014 local storage isn't keeping up, so this take won't be kept for retry"));
        return;
    case OfflineCapturePhase::localWriteFailed:
        notice(QStringLiteral("still recording \u2014 this take can't be written to your Mac, so retry won't be available"));
        return;
    case OfflineCapturePhase::liveReconnectStopped:
        if (m_phase != FlowPhase::listening && m_phase != FlowPhase::editListen)
            return;
        m_liveReconnectStoppedCopy =
            m_phase == FlowPhase::editListen
                ? QStringLiteral("connection keeps dropping \u2014 still recording your edit, retry after you stop")
                : QStringLiteral("connection keeps dropping \u2014 still recording, retry after you stop");
        std::erase_if(m_hintFlashes, [](const HintFlash& flash) {
            return isOfflineLadderCopy(flash.text) || isLinkDroppedCopy(flash.text);
        });
        return;
    }
}

// MARK: offline ladder

QString FlowEngine::offlineLadderCopy() const {
    if (m_phase == FlowPhase::listening || m_phase == FlowPhase::editListen)
        return m_offlineEscalated
                   ? QStringLiteral("still no internet \u2014 keep talking, your words are saved on this Mac")
                   : QStringLiteral("slow internet \u2014 keep talking, vesk is saving your words");
    return QStringLiteral("slow internet \u2014 still connecting, hang on");
}

QString FlowEngine::linkDroppedCopy() const {
    if (m_phase == FlowPhase::listening || m_phase == FlowPhase::editListen)
        return QStringLiteral("connection dropped \u2014 keep talking, vesk is reconnecting");
    if (m_phase == FlowPhase::editProcess)
        return QStringLiteral("connection dropped \u2014 finishing your edit, hang on");
    return QStringLiteral("connection dropped \u2014 finishing your words, hang on");
}

void FlowEngine::tickOfflineWords() {
    if (m_phase == FlowPhase::rest || m_phase == FlowPhase::idle)
        return;
    if (isLikelyOffline()) {
        if (m_offlineWordsShown)
            return;
        m_offlineWordsShown = true;
        const QString text = linkDroppedCopy();
        if (!isOfflineLadderCopy(m_tx.banner))
            m_tx.banner = text;
        flashHint(text, 2800, HintSeverity::warning);
        return;
    }
    if (!m_offlineWordsShown)
        return;
    if (m_tx.banner && (isLinkDroppedCopy(*m_tx.banner) || isOfflineLadderCopy(m_tx.banner)))
        m_tx.banner.reset();
    std::erase_if(m_hintFlashes, [](const HintFlash& flash) {
        return isLinkDroppedCopy(flash.text) || isOfflineLadderCopy(flash.text);
    });
    m_offlineWordsShown = false;
    flashHint(QStringLiteral("Vesk is back \u2014 continuing your recording"), 1500, HintSeverity::info);
}

void FlowEngine::tickOfflineLadder() {
    tickOfflineWords();
    const bool underWay = m_phase != FlowPhase::rest && m_phase != FlowPhase::idle;
    if (m_liveReconnectStoppedCopy && underWay)
        return;
    if (!m_offlineCaptureActive || !underWay)
        return;
    if (!m_offlineEscalated) {
        if (m_now - m_offlineCaptureSince < 60000)
            return;
        m_offlineEscalated = true;
        if (isOfflineLadderCopy(m_tx.banner))
            m_tx.banner = offlineLadderCopy();
    }
    if (m_expanded && !m_tx.banner && !m_tx.notice && isLikelyOffline())
        m_tx.banner = offlineLadderCopy();
}

void FlowEngine::switchOfflineLadderToFinishing() {
    if (!m_offlineCaptureActive || m_liveReconnectStoppedCopy)
        return;
    std::erase_if(m_hintFlashes, [](const HintFlash& flash) {
        return flash.text == QStringLiteral("slow internet \u2014 keep talking, vesk is saving your words")
               || flash.text == QStringLiteral("still no internet \u2014 keep talking, your words are saved on this Mac");
    });
    if (isLikelyOffline())
        m_tx.banner = QStringLiteral("slow internet \u2014 still connecting, hang on");
    else
        m_tx.banner.reset();
}

void FlowEngine::clearOfflineLadder() {
    std::erase_if(m_hintFlashes, [](const HintFlash& flash) {
        return isLinkDroppedCopy(flash.text) || isOfflineLadderCopy(flash.text);
    });
    if (!m_offlineCaptureActive && !m_offlineEscalated && !m_liveReconnectStoppedCopy)
        return;
    m_offlineCaptureActive = false;
    m_offlineEscalated = false;
    const auto stopped = m_liveReconnectStoppedCopy;
    std::erase_if(m_hintFlashes, [&](const HintFlash& flash) { return flash.text == stopped; });
    m_liveReconnectStoppedCopy.reset();
}

void FlowEngine::handleSegment(std::int64_t index, const QString& text) {
    if (m_tx.awaitingSpeech) {
        m_tx.awaitingSpeech = false;
        m_tx.dotsStartedAt = m_now;
    }
    // Indexes come from the wire: a far gap or an absurd index would make
    // the list of segments grow without bound.
    static constexpr std::int64_t indexLimit = 100000;
    const auto count = static_cast<std::int64_t>(m_takeSegments.size());
    if (index < 0 || index >= indexLimit || index > count + 1024)
        return;
    if (index < count) {
        m_takeSegments[static_cast<qsizetype>(index)] = text;
    } else {
        while (static_cast<std::int64_t>(m_takeSegments.size()) < index) m_takeSegments.append(QString());
        m_takeSegments.append(text);
    }
    const bool boxVisible = m_expanded || m_boxHostCount > 0;
    if (boxVisible && (m_phase == FlowPhase::listening || m_phase == FlowPhase::editListen)
        && m_tx.stage == TxStage::listen) {
        showChunkLine(text);
    } else if (boxVisible && m_phase == FlowPhase::processing
               && (m_tx.stage == TxStage::listen || m_tx.stage == TxStage::wave)) {
        m_tx.lines.clear();
        for (const auto& segment : m_takeSegments)
            if (!segment.isEmpty())
                m_tx.lines.push_back(TxLine{TxLineRole::of(TxLineRole::Kind::final_), segment, std::nullopt});
        m_tx.dotsStartedAt.reset();
        m_tx.awaitingSpeech = false;
        requestScrollTop();
    }
}

void FlowEngine::handleFinal(const TakeResult& result) {
    const auto observe = [&](const QString& prefix) {
        if (!result.latencyTrace || result.latencyTrace->incognito)
            return;
        const auto& trace = *result.latencyTrace;
        publishTake(QStringLiteral("take.resultObservation"),
                    prefix + QStringLiteral(" take=") + takeToken(trace) + QStringLiteral(" logical_take=")
                        + trace.logicalTakeID + QStringLiteral(" trace=") + trace.traceID);
    };
    if (m_phase != FlowPhase::processing) {
        observe(QStringLiteral("schema_version=1 step=engine_dequeue outcome=phase_rejected"));
        return;
    }
    observe(QStringLiteral("schema_version=1 step=engine_dequeue outcome=accepted formatting_degraded=")
            + boolText(result.formattingDegraded) + QStringLiteral(" output_suspect=")
            + boolText(result.outputSuspect));
    m_manualRecoveryInFlight = false;
    if (m_autoRecoveryInFlight) {
        m_autoRecoveryInFlight = false;
        m_autoRecoveryVisibleDue.reset();
        publishAutoRecovery(QStringLiteral("succeeded"), m_autoRecoveryTakeID);
    }
    const double nowMs = uptimeMs();
    const double processingMs = std::max(0.0, m_now - m_processingStartAt);
    if (result.latencyTrace) {
        result.latencyTrace->markLate(QStringLiteral("engine_final_dequeued"), nowMs);
        result.latencyTrace->markLate(QStringLiteral("ui_processing_entered"), nowMs - processingMs);
    }
    ++m_takeGeneration;
    clearFinalTimeoutBudget();
    m_dictation->cancel(TakeCancelReason::internalSupersede);
    if (workspaceSink && onWorkspaceDictationResolved)
        onWorkspaceDictationResolved(result);

    if (result.formattingDegraded) {
        presentFormattingDegradedFinal(result);
        return;
    }
    if (result.outputSuspect) {
        presentDegradedFinal(result);
        return;
    }
    commitDictationToHost(result);
    const QString hint = result.audioDegraded ? QStringLiteral("done \u2014 connection hiccup; check the tail")
                                              : QStringLiteral("done");
    const double doneAt = std::max(m_now, m_processingStartAt + 250);
    if (result.latencyTrace)
        result.latencyTrace->markLate(QStringLiteral("ui_done_transition_scheduled"), nowMs);
    if (m_now >= doneAt) {
        if (result.latencyTrace)
            result.latencyTrace->markLate(QStringLiteral("ui_done_transition_fired"), uptimeMs());
        presentDone(result, hint);
        return;
    }
    const auto trace = result.latencyTrace;
    later(
        doneAt - m_now,
        [this, result, hint] {
            if (m_phase != FlowPhase::processing) {
                if (result.latencyTrace)
                    result.latencyTrace->markLate(QStringLiteral("ui_done_transition_dropped_phase_changed"),
                                                  uptimeMs());
                return;
            }
            if (result.latencyTrace)
                result.latencyTrace->markLate(QStringLiteral("ui_done_transition_fired"), uptimeMs());
            presentDone(result, hint);
        },
        [this, trace] {
            if (trace)
                trace->markLate(QStringLiteral("ui_done_transition_cancelled_generation"), uptimeMs());
        });
}

void FlowEngine::handleFailure(const TakeFailure& failure) {
    if (m_manualRecoveryInFlight) {
        m_manualRecoveryInFlight = false;
        const bool wasAuto = m_autoRecoveryInFlight;
        m_autoRecoveryInFlight = false;
        m_autoRecoveryVisibleDue.reset();
        if (wasAuto)
            publishAutoRecovery(QStringLiteral("failed"), m_autoRecoveryTakeID);
        const QString copy = manualRecoveryFailureCopy(failure);
        const bool gone = failure.kind() == TakeFailure::Kind::empty
                          || (failure.kind() == TakeFailure::Kind::server
                              && (failure.code() == QStringLiteral("RECOVERY_AUDIO_UNAVAILABLE")
                                  || failure.code() == QStringLiteral("RECOVERY_SOURCE_UNAVAILABLE")));
        if (gone) {
            m_degradedRetryContext.reset();
            clearRetrySatellite();
            takeFailedSoft(copy, CueEventKind::waiting, false, 2800);
        } else if (m_degradedRetryContext) {
            const auto context = *m_degradedRetryContext;
            applyDegradedPresentation(context.rawText.split(QLatin1Char('\n')), context.takeID, context.appBundleID,
                                      context.rawText, context.incognito, std::nullopt, copy);
        } else if (m_dictation->canRetry()) {
            if (!keptSegments().isEmpty())
                takeFailedKeepRaw(copy, true);
            else
                takeFailedOfflineAudioKept(
                    QStringLiteral("couldn't get your text \u2014 your recording is saved, click Retry"), copy);
        } else {
            clearRetrySatellite();
            takeFailedSoft(copy, CueEventKind::waiting, false, 2800);
        }
        return;
    }
    if (m_phase != FlowPhase::listening && m_phase != FlowPhase::processing)
        return;
    clearFinalTimeoutBudget();
    qCCritical(lcTake).noquote() << QStringLiteral("take failed case=%1 phase=%2 ageMs=%3 vadFired=%4 segments=%5")
                                        .arg(failureLogCase(failure), rawValue(m_phase))
                                        .arg(static_cast<std::int64_t>(m_now - m_listenStartAt))
                                        .arg(boolText(!m_tx.awaitingSpeech))
                                        .arg(keptSegments().size());
    const QString key = hotkeyLabel;
    const auto soft = [&](const QString& text) { takeFailedSoft(text, CueEventKind::waiting, false, 2800); };
    const bool offline = isLikelyOffline();
    const bool canRetry = m_dictation->canRetry();
    if (m_retryPending && !m_degradedRetryContext) {
        takeFailedKeepRaw(QStringLiteral("couldn't finish your transcript \u2014 click Retry to try again"), true);
        if (onReplayRetryFailed)
            onReplayRetryFailed();
        return;
    }
    const bool recoverable =
        (failure.kind() == TakeFailure::Kind::network && !m_deliveryCompleted)
        || (failure.kind() == TakeFailure::Kind::server && failure.code().startsWith(QStringLiteral("STT_")));
    if (recoverable && canRetry) {
        const auto take = m_dictation->retryTakeID() ? m_dictation->retryTakeID() : m_pendingRetryTakeID;
        if (take && canAutoRecover(take)) {
            if (m_serviceReachedThisTake) {
                beginAutoRecoveryIfItCanFinish(*take, failure.kind() == TakeFailure::Kind::network);
                return;
            }
            noteAutoRecoverySkippedNeverConnected(*take);
        }
    }
    const bool anySegment = !keptSegments().isEmpty();
    switch (failure.kind()) {
    case TakeFailure::Kind::network:
        if (failure.keepSegments()) {
            if (OrbBoxV3::isOn() && offline && canRetry)
                takeFailedKeepRaw(QStringLiteral("couldn't reach vesk \u2014 retry when your connection improves"), true);
            else
                takeFailedKeepRaw(QStringLiteral("couldn't finish your transcript"), false);
        } else if (canRetry) {
            takeFailedOfflineAudioKept(
                QStringLiteral("couldn't get your text \u2014 your recording is saved, click Retry"), std::nullopt);
        } else if (offline) {
            soft(QStringLiteral("you're offline \u2014 check your connection"));
        } else {
            soft(QStringLiteral("something failed \u2014 press ") + key + QStringLiteral(" again"));
        }
        return;
    case TakeFailure::Kind::empty:
        publishTake(QStringLiteral("take.emptyTranscript"), QStringLiteral("vadFired=") + boolText(!m_tx.awaitingSpeech));
        clearRetrySatellite();
        if (m_micAccessLostDuringTake)
            soft(QStringLiteral("mic access is off, allow vesk in mac settings (privacy & security)"));
        else
            takeFailedSoft(shortGestureHint(), CueEventKind::waiting, true, 2800);
        return;
    case TakeFailure::Kind::unauthorized:
        soft(offline ? QStringLiteral("you're offline \u2014 check your connection")
                     : QStringLiteral("sign in to use vesk"));
        return;
    case TakeFailure::Kind::busy: soft(QStringLiteral("vesk is busy \u2014 try again in a moment")); return;
    case TakeFailure::Kind::finalTimeout: takeFinalTimeout(true); return;
    case TakeFailure::Kind::idleTimeout: presentNotice(QStringLiteral("Idle timeout")); return;
    // The service names no words for its usage limit: a server failure's.
    case TakeFailure::Kind::usageLimit:
    case TakeFailure::Kind::server: break;
    }
    const QString& code = failure.code();
    if (code.startsWith(QStringLiteral("LOCAL_AUDIO_"))) {
        QString message = QStringLiteral("couldn't start a local recording \u2014 check storage and try again");
        if (code == QStringLiteral("LOCAL_AUDIO_STORAGE_FULL"))
            message = QStringLiteral("saved-recording storage is full \u2014 download or delete a saved take");
        else if (code == QStringLiteral("LOCAL_AUDIO_DISK_SPACE"))
            message = QStringLiteral("your Mac is low on storage \u2014 free some space to record");
        else if (code == QStringLiteral("LOCAL_AUDIO_INCOMPLETE"))
            message = QStringLiteral("couldn't save the complete recording \u2014 check History for available text");
        if (anySegment)
            takeFailedKeepRaw(message, true);
        else
            soft(message);
        return;
    }
    if (anySegment) {
        takeFailedKeepRaw(offline ? QStringLiteral("saved what we heard \u2014 copy from here")
                                  : QStringLiteral("couldn't finish your transcript"),
                          false);
        return;
    }
    if (code == QStringLiteral("VESK_SERVICE_UNAVAILABLE"))
        takeFailedSoft(QStringLiteral("vesk is unavailable \u2014 try again later"), CueEventKind::error, false, 2800);
    else if (code == QStringLiteral("TENANT_CONTEXT_CHANGED"))
        soft(QStringLiteral("team updated \u2014 press ") + key + QStringLiteral(" again"));
    else if (code == QStringLiteral("MIC_DENIED"))
        soft(QStringLiteral("mic access is off, allow vesk in mac settings (privacy & security)"));
    else if (code == QStringLiteral("MIC_START_FAILED"))
        soft(QStringLiteral("couldn't start your mic, check the input in mac settings (sound)"));
    else if (code == QStringLiteral("TENANT_CONTEXT_UNAVAILABLE"))
        soft(offline ? QStringLiteral("you're offline \u2014 check your connection")
                     : QStringLiteral("signing you in \u2014 try again in a moment"));
    else if (code == QStringLiteral("TAKE_ALREADY_ACTIVE"))
        soft(QStringLiteral("recording in progress"));
    else if (code.startsWith(QStringLiteral("STT_")) && canRetry)
        takeFailedOfflineAudioKept(QStringLiteral("transcription failed \u2014 take saved; press the retry key"),
                                   std::nullopt);
    else if (code.startsWith(QStringLiteral("STT_")))
        soft(QStringLiteral("transcription failed \u2014 press ") + key + QStringLiteral(" to try again"));
    else
        soft(QStringLiteral("something failed \u2014 press ") + key + QStringLiteral(" again"));
}

QString FlowEngine::failureLogCase(const TakeFailure& failure) {
    switch (failure.kind()) {
    case TakeFailure::Kind::network:
        return QStringLiteral("network(keepSegments: ") + boolText(failure.keepSegments()) + QStringLiteral(")");
    case TakeFailure::Kind::server: {
        // The code is outside input: only a plain code reaches the public log.
        static const QRegularExpression plainCode(QStringLiteral("^[A-Z0-9_]{1,64}$"));
        const QString code =
            plainCode.match(failure.code()).hasMatch() ? failure.code() : QStringLiteral("<unrecognised>");
        return QStringLiteral("server(code: \"") + code + QStringLiteral("\")");
    }
    case TakeFailure::Kind::empty: return QStringLiteral("empty");
    case TakeFailure::Kind::unauthorized: return QStringLiteral("unauthorized");
    case TakeFailure::Kind::usageLimit: return QStringLiteral("usageLimit");
    case TakeFailure::Kind::busy: return QStringLiteral("busy");
    case TakeFailure::Kind::finalTimeout: return QStringLiteral("finalTimeout");
    case TakeFailure::Kind::idleTimeout: return QStringLiteral("idleTimeout");
    }
    return {};
}

void FlowEngine::handleEditOutcome(const EditResponse&) {
    // Edit outcomes are presented by the edit side of the engine; until it
    // is wired, an outcome only ends its request.
}

// MARK: step

FlowFrame FlowEngine::step(double t) {
    const double previous = m_now;
    m_now = t;
    m_stepFactor = std::min(3.0, std::max(0.0, (t - previous) * 0.0625));
    m_dictation->tick(m_now);
    m_edit->tick(m_now);
    updateMicSilence();
    fireTimers();
    drainServiceEvents();
    tickOfflineLadder();
    if (OrbBoxV3::isOn()) {
        flushHeldAnnouncements();
        stepUndoOffer();
    }

    if (m_phase == FlowPhase::processing && !m_manualRecoveryInFlight) {
        if (m_now >= m_processingStartAt + 3000 && !m_processingStillWorkingShown) {
            m_processingStillWorkingShown = true;
            if (OrbBoxV3::isOn())
                flashHint(stillWorkingFlash, 6400, HintSeverity::status);
            else
                setHintText(QStringLiteral("still working\u2026"), false);
        }
        if (m_now >= m_processingStartAt + 9000 && !m_processingLongerThanUsualShown) {
            m_processingLongerThanUsualShown = true;
            if (OrbBoxV3::isOn()) {
                std::erase_if(m_hintFlashes, [](const HintFlash& flash) { return flash.text == stillWorkingFlash; });
                flashHint(takingLongerFlash, 120000, HintSeverity::status);
            } else {
                setHintText(QStringLiteral("taking longer than usual \u2014 hold on"), false);
            }
        }
    } else if (OrbBoxV3::isOn()) {
        std::erase_if(m_hintFlashes, [](const HintFlash& flash) {
            return flash.text == stillWorkingFlash || flash.text == takingLongerFlash;
        });
    }

    if (m_finalTimeoutDue && m_now >= *m_finalTimeoutDue) {
        const FlowPhase phase = m_phase;
        clearFinalTimeoutBudget();
        if (phase == FlowPhase::processing)
            takeFinalTimeout(true);
    }
    if (m_autoRecoveryVisibleDue && m_now >= *m_autoRecoveryVisibleDue) {
        m_autoRecoveryVisibleDue.reset();
        if (m_phase == FlowPhase::processing && m_autoRecoveryInFlight) {
            const auto take = m_autoRecoveryTakeID;
            publishAutoRecovery(QStringLiteral("visible_cap"), take);
            if (moveRetryToBackground()) {
                takeFailedSoft(QStringLiteral("retrying in the background \u2014 ready for your new take"),
                               CueEventKind::waiting, false, 4000);
            } else {
                abandonManualRecovery();
                ++m_takeGeneration;
                presentHostRecoveryFallback(take,
                                            QStringLiteral("couldn't reach vesk \u2014 retry when your connection improves"));
            }
        }
    }
    if (m_autoRecoveryAwaitingSealDue && m_now >= *m_autoRecoveryAwaitingSealDue) {
        m_autoRecoveryAwaitingSealDue.reset();
        if (m_phase == FlowPhase::processing) {
            publishAutoRecovery(QStringLiteral("seal_timeout"), m_autoRecoveryTakeID);
            presentHostRecoveryFallback(m_autoRecoveryTakeID, std::nullopt);
        }
    }
    if (m_holdTimerDue && m_now >= *m_holdTimerDue) {
        m_holdTimerDue.reset();
        if (m_holdTimerSession == m_txSession && m_phase == FlowPhase::listening && (m_expanded || m_boxHostCount >= 1))
            finalizeAndWait();
    }
    if (m_groupLeaveAt && m_now >= *m_groupLeaveAt) {
        m_groupLeaveAt.reset();
        m_groupHover = false;
        m_hovered = m_orbNear;
    }
    if (m_editPaneCloseAt && m_now >= *m_editPaneCloseAt) {
        m_editPaneCloseAt.reset();
        m_editOpen = false;
    }
    const auto leave = [this](std::optional<double>& at, bool& hover) {
        if (at && m_now >= *at) {
            at.reset();
            hover = false;
        }
    };
    leave(m_satSettingsLeaveAt, m_satSettingsHover);
    leave(m_satExpandLeaveAt, m_satExpandHover);
    leave(m_satCancelLeaveAt, m_satCancelHover);
    stepWake();
    FlowFrame frame = buildFrame();
    fillOrbBody(frame);
    fillBoxGeometry(frame);
    fillPillFace(frame);
    fillHints(frame);
    fillSatellites(frame);
    fillPillSign(frame);
    fillSatelliteOverrides(frame);
    m_tx.tickMorph(m_now);
    fillTranscript(frame);
    return frame;
}

FlowFrame FlowEngine::buildFrame() const {
    FlowFrame frame;
    frame.now = m_now;
    frame.settings = m_settings;
    frame.breath = 0.5 + 0.5 * std::sin(2.41660973353061 * m_now / 1000);
    frame.phase = m_phase;
    frame.markState = flowPhase::markState(m_phase);
    frame.inverted = m_settings.orb != OrbStyle::mist;
    frame.pillWaveFreezeAt = m_pillWaveFreezeAt;
    frame.pillWaveFreezeMicLevel = m_pillWaveFreezeMicLevel;
    frame.expanded = m_expanded;
    return frame;
}

} // namespace vesk::app
