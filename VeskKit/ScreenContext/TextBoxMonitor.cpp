#include "VeskKit/ScreenContext/TextBoxMonitor.h"

#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Selection/SelectionSnapshotter.h"

namespace vesk {

VESK_LOGGING_CATEGORY(lcTextBoxMonitor, "TextBoxMonitor")

namespace {

using Runtime = TextBoxMonitor::ObservationRuntime;

constexpr std::uint16_t kReturnKey = 36;
constexpr std::uint16_t kKeypadEnter = 76;
constexpr std::uint16_t kDeleteKey = 51;
constexpr std::uint16_t kForwardDeleteKey = 117;

bool sameEntry(const TextBoxMonitor::CapturedFieldState& a, const TextBoxMonitor::CapturedFieldState& b) {
    return a.signature == b.signature && a.state.hasSamePayload(b.state);
}

TextBoxFieldState stamped(TextBoxFieldState state, Duration capturedAt, Duration startUptime) {
    state.relativeTimestampMs = TextBoxMonitor::stampMs(capturedAt, startUptime);
    return state;
}

} // namespace

const std::vector<double>& TextBoxMonitor::defaultCaptureOffsets() {
    static const std::vector<double> offsets{1.0, 3.0, 9.0};
    return offsets;
}

const std::vector<double>& TextBoxMonitor::defaultObservationOffsets() {
    static const std::vector<double> offsets = [] {
        std::vector<double> values;
        for (int i = 1; i <= 40; ++i) values.push_back(i * 0.5);
        return values;
    }();
    return offsets;
}

TextBoxMonitor::TextBoxMonitor(platform::Accessibility& accessibility, platform::Workspace& workspace,
                               Clock& clock, AXTrustProbe& trust, CapacityEventSink capacityEvents)
    : m_accessibility(accessibility), m_workspace(workspace), m_clock(clock), m_trust(trust),
      m_focusedFieldCapture(accessibility, workspace, clock, trust), m_capacityEvents(std::move(capacityEvents)),
      m_eventCaptureQueue(std::make_unique<SerialExecutor>(QStringLiteral("dev.tarnel.vesk.textbox-events"))),
      m_self(std::make_shared<TextBoxMonitor*>(this)) {}

TextBoxMonitor::~TextBoxMonitor() {
    m_self.reset();
    m_eventCaptureQueue.reset(); // waits for queued captures
}

std::int64_t TextBoxMonitor::stampMs(Duration capturedAt, Duration startUptime) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(capturedAt - startUptime).count();
    return std::max<std::int64_t>(ms, 0);
}

bool TextBoxMonitor::corresponds(const HostFieldSignature& earlier, const HostFieldSignature& captured) {
    if (earlier.matches(captured)) return true;
    return earlier.appBundleID == captured.appBundleID && earlier.role == captured.role &&
           earlier.subrole == captured.subrole && (!earlier.pid || !captured.pid || *earlier.pid == *captured.pid);
}

// MARK: Runs

void TextBoxMonitor::registerObservation(ObservationRuntime runtime) {
    std::lock_guard guard(m_terminalGestureLock);
    m_activeObservations.insert(runtime.token, std::move(runtime));
}

void TextBoxMonitor::unregisterObservation(const QUuid& token) {
    std::lock_guard guard(m_terminalGestureLock);
    m_activeObservations.remove(token);
}

std::optional<TextBoxMonitor::ObservationRuntime> TextBoxMonitor::observation(const QUuid& token) const {
    std::lock_guard guard(m_terminalGestureLock);
    const auto it = m_activeObservations.constFind(token);
    if (it == m_activeObservations.cend()) return std::nullopt;
    return *it;
}

// MARK: Hooks

void TextBoxMonitor::noteVeskMutationPosted(const std::optional<HostFieldSignature>& fieldSignature,
                                            std::optional<std::uint64_t> elementIdentity, VeskHostMutationKind kind) {
    if (!fieldSignature) return;
    const Duration now = m_clock.uptime();
    const auto reason = kind == VeskHostMutationKind::dictation ? TextBoxTerminalReason::veskPasteSuperseded
                                                                : TextBoxTerminalReason::veskMutationStarted;
    std::lock_guard guard(m_terminalGestureLock);
    for (auto& runtime : m_activeObservations) {
        if (runtime.confirmedTerminal || runtime.bundleID != fieldSignature->appBundleID ||
            !corresponds(runtime.targetSignature, *fieldSignature) ||
            (elementIdentity && *elementIdentity != runtime.elementIdentity)) {
            continue;
        }
        const auto& latest = runtime.latestAuthorialState;
        runtime.confirmedTerminal = ConfirmedTerminal{now, latest.capturedAtUptime, std::nullopt, latest.signature,
                                                      latest.state, std::nullopt, reason, false};
        runtime.pendingGesture.reset();
        runtime.deliveredGestureTimestamp.reset();
        qCInfo(lcTextBoxMonitor).noquote() << "Vesk mutation boundary bundle=" + runtime.bundleID +
                                                  " reason=" + rawValue(reason);
    }
}

void TextBoxMonitor::notePotentialSubmitKey(const platform::InputEvent& event) {
    if (event.type != platform::EventType::keyDown || event.autorepeat) return;
    if (event.keyCode != kReturnKey && event.keyCode != kKeypadEnter) return;
    captureTerminalGesture(TerminalGestureKind::returnKey, event.timestamp);
}

void TextBoxMonitor::notePotentialSubmitPointerGesture(const platform::InputEvent& event) {
    captureTerminalGesture(TerminalGestureKind::pointer, event.timestamp);
}

void TextBoxMonitor::notePotentialSubmitPointerGestureEnded() {
    std::weak_ptr<TextBoxMonitor*> weak = m_self;
    m_eventCaptureQueue->post([weak] {
        if (const auto self = weak.lock()) (*self)->capturePostInputState(PostInputCause::pointerGestureEnded);
    });
}

TextBoxMonitor::PostInputCause TextBoxMonitor::causeOf(const platform::InputEvent& keyUp) {
    if (keyUp.keyCode == kReturnKey || keyUp.keyCode == kKeypadEnter) return PostInputCause::returnKey;
    if (keyUp.keyCode == kDeleteKey || keyUp.keyCode == kForwardDeleteKey) return PostInputCause::deletionKey;
    if ((keyUp.flags & platform::eventFlags::command) && !keyUp.unicodeText.isEmpty() &&
        keyUp.unicodeText.toLower() == QLatin1String("x")) {
        return PostInputCause::cut;
    }
    return PostInputCause::otherKey;
}

void TextBoxMonitor::noteAuthorialFieldMutation(const platform::InputEvent& keyUp) {
    const PostInputCause cause = causeOf(keyUp);
    std::weak_ptr<TextBoxMonitor*> weak = m_self;
    m_eventCaptureQueue->post([weak, cause] {
        if (const auto self = weak.lock()) (*self)->capturePostInputState(cause);
    });
}

void TextBoxMonitor::scheduleAccessibilityFieldMutation() {
    std::weak_ptr<TextBoxMonitor*> weak = m_self;
    m_eventCaptureQueue->post([weak] {
        if (const auto self = weak.lock()) (*self)->capturePostInputState(PostInputCause::accessibilityChange);
    });
}

void TextBoxMonitor::drainEventQueue() { m_eventCaptureQueue->drain(); }

// MARK: Gestures

void TextBoxMonitor::captureTerminalGesture(TerminalGestureKind kind, std::optional<Duration> sourceEventTimestamp) {
    const auto front = m_workspace.frontmostApplication();
    const std::optional<QString> frontBundleID = front ? front->bundleIdentifier : std::nullopt;
    std::lock_guard guard(m_terminalGestureLock);
    for (auto& runtime : m_activeObservations) {
        if (runtime.confirmedTerminal || (frontBundleID && runtime.bundleID != *frontBundleID)) continue;
        const auto& pending = runtime.pendingGesture;
        if (sourceEventTimestamp && pending && pending->kind == kind && pending->sourceEventTimestamp &&
            std::chrono::abs(*pending->sourceEventTimestamp - *sourceEventTimestamp) < duplicateEventWindow) {
            continue; // the same event reported twice
        }
        const Duration armedAt = m_clock.uptime();
        CapturedFieldState pre = runtime.latestAuthorialState;
        pre.capturedAtUptime = armedAt;
        runtime.pendingGesture = TerminalGesture{pre, kind, sourceEventTimestamp};
        runtime.deliveredGestureTimestamp.reset();
        std::weak_ptr<TextBoxMonitor*> weak = m_self;
        const QUuid token = runtime.token;
        m_clock.schedule(gestureLifetime, [weak, token, armedAt] {
            if (const auto self = weak.lock()) (*self)->expireTerminalGesture(token, armedAt);
        });
    }
}

void TextBoxMonitor::expireTerminalGesture(const QUuid& token, Duration armedAtUptime) {
    std::lock_guard guard(m_terminalGestureLock);
    const auto it = m_activeObservations.find(token);
    if (it == m_activeObservations.end() || !it->pendingGesture) return;
    if (it->pendingGesture->preGesture.capturedAtUptime != armedAtUptime) return; // re-armed since
    it->pendingGesture.reset();
    it->deliveredGestureTimestamp.reset();
}

// MARK: Post-input capture

void TextBoxMonitor::rememberFieldStateLocked(ObservationRuntime& runtime, const CapturedFieldState& captured) {
    runtime.latestAuthorialState = captured;
    if (runtime.recentFieldStates.empty() || !sameEntry(runtime.recentFieldStates.back(), captured)) {
        runtime.recentFieldStates.push_back(captured);
    }
    while (int(runtime.recentFieldStates.size()) > recentFieldStateLimit) {
        runtime.recentFieldStates.erase(runtime.recentFieldStates.begin());
    }
}

void TextBoxMonitor::capturePostInputState(PostInputCause cause) {
    {
        std::lock_guard guard(m_terminalGestureLock);
        if (m_activeObservations.isEmpty()) return;
    }
    const auto captured = SelectionSnapshotter::captureFocusedEditableValue(
        m_accessibility, m_workspace, m_trust.accessibilityAvailable(), m_workspace.ownBundleIdentifier(), true,
        false);
    if (!captured || !captured->value) return;
    const Duration now = m_clock.uptime();
    const TextBoxFieldState current{0, *captured->value, captured->selectedRange, captured->caretRange};
    const HostFieldSignature& signature = captured->fieldSignature;

    std::lock_guard guard(m_terminalGestureLock);
    for (auto& runtime : m_activeObservations) {
        if (runtime.bundleID != signature.appBundleID || runtime.confirmedTerminal) continue;
        const bool sameElement = captured->elementIdentity == runtime.elementIdentity;
        const auto confirm = [&](Duration ftAt, const HostFieldSignature& ftSignature, const TextBoxFieldState& ft,
                                 TextBoxTerminalReason reason, bool submitKey) {
            runtime.confirmedTerminal = ConfirmedTerminal{now, ftAt, now, ftSignature, ft, current, reason, submitKey};
        };

        if (const auto gesture = runtime.pendingGesture) {
            if (!corresponds(gesture->preGesture.signature, signature)) {
                if (!sameElement) continue;
            } else {
                const auto transition = TextBoxCausalBoundary::classifySubmitTransition(
                    gesture->preGesture.state, current, gesture->kind == TerminalGestureKind::returnKey);
                if (transition == TextBoxCausalTransition::unchanged) {
                    if (!sameElement) continue;
                } else if (transition == TextBoxCausalTransition::edit) {
                    if (!sameElement) continue;
                    runtime.pendingGesture.reset();
                    runtime.deliveredGestureTimestamp.reset();
                } else {
                    if (!sameElement && !runtime.targetSignature.matches(signature)) continue;
                    confirm(gesture->preGesture.capturedAtUptime, gesture->preGesture.signature,
                            gesture->preGesture.state, TextBoxTerminalReason::submitAndClear,
                            gesture->kind == TerminalGestureKind::returnKey);
                    runtime.pendingGesture.reset();
                    runtime.deliveredGestureTimestamp.reset();
                    continue;
                }
            }
        } else {
            if (!sameElement) continue;
            const auto& latest = runtime.latestAuthorialState;
            if (runtime.hostRepresentationF0 && current.value == *runtime.hostRepresentationF0 &&
                current.value != latest.state.value) {
                confirm(latest.capturedAtUptime, latest.signature, latest.state, TextBoxTerminalReason::fieldCleared,
                        false);
                continue;
            }
        }

        // Authorial deletion: the newest remembered state that the user
        // wiped at once (all selected, or its last character deleted).
        const bool deleting = cause == PostInputCause::deletionKey || cause == PostInputCause::cut;
        const CapturedFieldState* deleted = nullptr;
        for (auto it = runtime.recentFieldStates.rbegin(); deleting && it != runtime.recentFieldStates.rend(); ++it) {
            const auto& r = *it;
            if (!corresponds(r.signature, signature) || r.state.value == current.value || r.state.value.isEmpty()) {
                continue;
            }
            const qsizetype length = r.state.value.size();
            const bool allSelected = r.state.selectedRange && r.state.selectedRange->location == 0 &&
                                     r.state.selectedRange->length == length;
            const bool lastCharacter = cause == PostInputCause::deletionKey && graphemeCount(r.state.value) == 1 &&
                                       r.state.caretRange && r.state.caretRange->length == 0 &&
                                       (r.state.caretRange->location == 0 || r.state.caretRange->location == length);
            if (allSelected || lastCharacter) {
                deleted = &r;
                break;
            }
        }
        if (deleted) {
            const CapturedFieldState r = *deleted;
            confirm(r.capturedAtUptime, r.signature, r.state, TextBoxTerminalReason::authorialDeletion, false);
            continue;
        }
        if (!current.value.isEmpty()) {
            rememberFieldStateLocked(runtime, CapturedFieldState{now, signature, captured->elementIdentity, current});
        } else {
            const auto& latest = runtime.latestAuthorialState;
            confirm(latest.capturedAtUptime, latest.signature, latest.state, TextBoxTerminalReason::fieldCleared,
                    false);
        }
    }
}

// MARK: Capacity and termination

void TextBoxMonitor::finishLocked(ObservationRuntime& runtime, Duration now) {
    const auto& latest = runtime.latestAuthorialState;
    runtime.confirmedTerminal = ConfirmedTerminal{now,        latest.capturedAtUptime, std::nullopt,
                                                  latest.signature, latest.state,      std::nullopt,
                                                  TextBoxTerminalReason::timeout, false};
    runtime.pendingGesture.reset();
    runtime.deliveredGestureTimestamp.reset();
}

bool TextBoxMonitor::finalizeOldestObservationForCapacity() {
    const Duration now = m_clock.uptime();
    std::lock_guard guard(m_terminalGestureLock);
    std::vector<TextBoxObservationCapacityEntry> entries;
    for (const auto& runtime : std::as_const(m_activeObservations)) {
        entries.push_back({runtime.token, std::chrono::duration<double>(runtime.startedAtUptime).count(),
                           runtime.confirmedTerminal.has_value()});
    }
    const auto token = TextBoxObservationCapacity::oldestTokenToFinalize(entries, true);
    if (!token) return false;
    const auto it = m_activeObservations.find(*token);
    if (it == m_activeObservations.end()) return false;
    finishLocked(*it, now);
    qCCritical(lcTextBoxMonitor) << "textbox observation capacity reached; finalizing oldest observer";
    if (m_capacityEvents) {
        m_capacityEvents(QStringLiteral("textboxObservation.capacityFinalized"),
                         QStringLiteral("limit=%1").arg(m_observationCapacity.limit()));
    }
    return true;
}

void TextBoxMonitor::finalizeActiveObservationsForTermination() {
    const Duration now = m_clock.uptime();
    std::lock_guard guard(m_terminalGestureLock);
    m_terminationFinalizationRequested = true;
    for (auto& runtime : m_activeObservations) {
        if (!runtime.confirmedTerminal) finishLocked(runtime, now);
    }
}

void TextBoxMonitor::resumeAfterCancelledTermination() {
    std::lock_guard guard(m_terminalGestureLock);
    m_terminationFinalizationRequested = false;
}

bool TextBoxMonitor::terminationFinalizationRequested() const {
    std::lock_guard guard(m_terminalGestureLock);
    return m_terminationFinalizationRequested;
}

// MARK: Hand-over

std::optional<TextBoxMonitor::ConfirmedTerminal> TextBoxMonitor::takeConfirmedTerminal(const QUuid& token,
                                                                                       Duration startUptime) {
    std::lock_guard guard(m_terminalGestureLock);
    const auto it = m_activeObservations.find(token);
    if (it == m_activeObservations.end() || !it->confirmedTerminal) return std::nullopt;
    if (it->confirmedTerminal->confirmedAtUptime < startUptime) return std::nullopt;
    ConfirmedTerminal terminal = *it->confirmedTerminal;
    it->confirmedTerminal.reset();
    terminal.ft = stamped(terminal.ft, terminal.ftCapturedAtUptime, startUptime);
    if (terminal.postTerminalState) {
        terminal.postTerminalState =
            stamped(*terminal.postTerminalState,
                    terminal.postTerminalCapturedAtUptime.value_or(terminal.confirmedAtUptime), startUptime);
    }
    return terminal;
}

std::optional<TextBoxMonitor::TerminalGesture> TextBoxMonitor::takeTerminalGesture(const QUuid& token,
                                                                                   Duration startUptime,
                                                                                   std::int64_t relativeTimestampMs) {
    std::lock_guard guard(m_terminalGestureLock);
    const auto it = m_activeObservations.find(token);
    if (it == m_activeObservations.end() || !it->pendingGesture) return std::nullopt;
    const Duration armedAt = it->pendingGesture->preGesture.capturedAtUptime;
    if (armedAt < startUptime || it->deliveredGestureTimestamp == armedAt) return std::nullopt;
    it->deliveredGestureTimestamp = armedAt;
    TerminalGesture gesture = *it->pendingGesture;
    gesture.preGesture.state.relativeTimestampMs = std::min(stampMs(armedAt, startUptime), relativeTimestampMs);
    return gesture;
}

std::optional<TextBoxMonitor::TerminalGesture> TextBoxMonitor::peekTerminalGesture(const QUuid& token,
                                                                                   Duration startUptime) const {
    std::lock_guard guard(m_terminalGestureLock);
    const auto it = m_activeObservations.constFind(token);
    if (it == m_activeObservations.cend() || !it->pendingGesture) return std::nullopt;
    if (it->pendingGesture->preGesture.capturedAtUptime < startUptime) return std::nullopt;
    return it->pendingGesture;
}

void TextBoxMonitor::clearTerminalGesture(const QUuid& token) {
    std::lock_guard guard(m_terminalGestureLock);
    const auto it = m_activeObservations.find(token);
    if (it == m_activeObservations.end()) return;
    it->pendingGesture.reset();
    it->deliveredGestureTimestamp.reset();
}

std::optional<TextBoxFieldState> TextBoxMonitor::latestAuthorialState(const QUuid& token, Duration startUptime) const {
    std::lock_guard guard(m_terminalGestureLock);
    const auto it = m_activeObservations.constFind(token);
    if (it == m_activeObservations.cend()) return std::nullopt;
    const auto& latest = it->latestAuthorialState;
    if (latest.capturedAtUptime < startUptime) return std::nullopt;
    return stamped(latest.state, latest.capturedAtUptime, startUptime);
}

void TextBoxMonitor::rememberLatestAuthorialState(const QUuid& token, const HostFieldSignature& signature,
                                                  std::uint64_t elementIdentity, const TextBoxFieldState& state) {
    if (state.value.isEmpty()) return;
    const Duration now = m_clock.uptime();
    std::lock_guard guard(m_terminalGestureLock);
    const auto it = m_activeObservations.find(token);
    if (it == m_activeObservations.end()) return;
    rememberFieldStateLocked(*it, CapturedFieldState{now, signature, elementIdentity, state});
}

} // namespace vesk
