#include "VeskKit/ScreenContext/TextBoxMonitor.h"

#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/PasteSpanObservation.h"
#include "VeskKit/ScreenContext/TextBoxAXMutationObserver.h"
#include "VeskKit/Selection/SelectionSnapshotter.h"

#include <cmath>

namespace vesk {

VESK_LOGGING_CATEGORY(lcTextBoxRuns, "TextBoxMonitor")

namespace {

using T = TextBoxTerminalReason;
using U = TextBoxObservationUnavailableReason;

bool validSchedule(const std::vector<double>& offsets) {
    if (int(offsets.size()) > TextBoxMonitor::maxCaptureOffsets) return false;
    double previous = 0;
    for (const double offset : offsets) {
        if (!std::isfinite(offset) || offset <= previous || offset > TextBoxMonitor::maxCaptureOffset) return false;
        previous = offset;
    }
    return true;
}

bool validSeedText(const TextBoxObservationSeed& seed) {
    return utf8Length(seed.insertedText) <= TextBoxMonitor::maxSeedTextUTF8Bytes &&
           utf8Length(seed.veskText) <= TextBoxMonitor::maxSeedTextUTF8Bytes;
}

// F0 was the host's rendering of an empty field that the paste replaced whole.
std::optional<QString> hostRepresentationOf(const TextBoxObservationSeed& seed, const TextBoxFieldState& f0,
                                            const TextBoxFieldState& f1) {
    const bool applies = !f0.value.isEmpty() && !f0.selectedRange && f0.caretRange == TextRange{0, 0} &&
                         seed.insertedRange.location == 0 && seed.insertedRange.length == seed.insertedText.size() &&
                         f1.value.size() == seed.insertedRange.length && f1.value == seed.insertedText &&
                         !f1.value.contains(f0.value);
    return applies ? std::optional<QString>(f0.value) : std::nullopt;
}

} // namespace

bool TextBoxMonitor::isObservedField(const HostFieldSignature& seed, const HostFieldSignature& captured) {
    return captured.matches(seed) || captured.isCompatibleTextSurface(seed);
}

std::optional<TextBoxObservation> TextBoxMonitor::makeObservation(
    const TextBoxObservationSeed& seed, const TextBoxFieldState& f0, const TextBoxFieldState& f1,
    const std::vector<TextBoxFieldState>& observations, const TextBoxFieldState& ft,
    const std::optional<TextBoxFieldState>& postTerminalState, TextBoxTerminalReason terminalReason,
    bool submitKeyObserved) {
    if (observations.size() > maxObservations) {
        qCInfo(lcTextBoxRuns) << "textbox observation exceeded the state cap — withholding observation";
        return std::nullopt;
    }
    std::vector<const TextBoxFieldState*> states{&f0, &f1};
    for (const auto& state : observations) states.push_back(&state);
    states.push_back(&ft);
    if (postTerminalState) states.push_back(&*postTerminalState);
    qsizetype bytes = utf8Length(seed.insertedText) + utf8Length(seed.veskText);
    for (const auto* state : states) {
        if (!state->hasValidObservationBounds()) {
            qCInfo(lcTextBoxRuns) << "textbox observation contains an invalid state — withholding observation";
            return std::nullopt;
        }
        bytes += utf8Length(state->value);
    }
    if (bytes > maxObservationTextUTF8Bytes) {
        qCInfo(lcTextBoxRuns) << "textbox observation exceeded the text budget — withholding observation";
        return std::nullopt;
    }
    return TextBoxObservation::make(TextBoxObservation::currentContractVersion, f0, f1, observations, ft,
                                    postTerminalState, terminalReason, submitKeyObserved, seed.insertedRange,
                                    seed.insertedText, seed.veskRange, seed.veskText);
}

std::optional<TextBoxObservation> TextBoxMonitor::terminationObservation(const TextBoxObservationSeed& seed) {
    const auto f0 = seed.f0();
    const auto f1 = seed.f1();
    if (!f0.hasValidObservationBounds() || !f1.hasValidObservationBounds() || !validSeedText(seed)) return std::nullopt;
    return makeObservation(seed, f0, f1, {}, f1, std::nullopt, T::timeout, false);
}

std::optional<std::int32_t> TextBoxMonitor::resolvePID(const std::optional<QString>& bundleID) {
    if (bundleID && !bundleID->isEmpty()) {
        for (const auto& application : m_workspace.applications(*bundleID)) {
            if (!application.terminated) return application.pid;
        }
    }
    const auto front = m_workspace.frontmostApplication();
    if (front && !front->terminated) return front->pid;
    return std::nullopt;
}

TextBoxMonitor::WholeFieldOutcome TextBoxMonitor::readWholeFieldOnce(
    std::int32_t pid, const TextBoxObservationSeed& seed, const std::optional<FocusedFieldDescriptor>& retainedTarget) {
    const auto running = m_workspace.application(pid);
    if (!running || running->terminated) return T::appExited;
    const bool trusted = m_trust.accessibilityAvailable();
    const auto toRead = [](const SelectionSnapshotter::FocusedEditableValue& captured) {
        return WholeFieldRead{captured.fieldSignature, captured.elementIdentity,
                              TextBoxFieldState{0, *captured.value, captured.selectedRange, captured.caretRange}};
    };
    if (retainedTarget) {
        const auto captured = SelectionSnapshotter::captureEditableValue(
            m_accessibility, m_workspace, trusted, retainedTarget->focusedElement,
            retainedTarget->localFieldSignature(), true);
        if (captured && captured->value) return toRead(*captured);
    }
    const auto captured = SelectionSnapshotter::captureFocusedEditableValue(
        m_accessibility, m_workspace, trusted, m_workspace.ownBundleIdentifier(), true, false);
    if (!captured) return T::fieldUnreadable;
    if (!isObservedField(seed.fieldSignature, captured->fieldSignature)) return T::focusChanged;
    if (!captured->value) return T::fieldUnreadable;
    return toRead(*captured);
}

TextBoxObservationResult TextBoxMonitor::observeSync(const std::optional<QString>& targetBundleID,
                                                     const std::optional<TextBoxObservationSeed>& observationSeed,
                                                     const std::vector<double>& captureOffsets, const QUuid& token,
                                                     const std::function<void(bool)>& retainedTargetReporter,
                                                     const Sleep& sleep) {
    if (!observationSeed) {
        qCDebug(lcTextBoxRuns) << "missing immutable F0/F1 field states — skipping v2 observation";
        return U::missingSeed;
    }
    const TextBoxObservationSeed& seed = *observationSeed;
    const QString bundleID = seed.fieldSignature.appBundleID;
    if (!validSchedule(captureOffsets)) {
        qCInfo(lcTextBoxRuns) << "invalid textbox observation schedule — withholding observation";
        return U::invalidSchedule;
    }
    if (targetBundleID && *targetBundleID != bundleID) return U::targetBundleMismatch;
    if (terminationFinalizationRequested()) {
        if (auto observation = terminationObservation(seed)) return *observation;
        return U::invalidSeed;
    }
    if (!m_trust.accessibilityAvailable()) return U::accessibilityUnavailable;
    const auto pid = resolvePID(targetBundleID);
    if (!pid || *pid <= 0) return U::targetAppUnavailable;
    if (seed.fieldSignature.pid && *seed.fieldSignature.pid != *pid) return U::targetProcessChanged;

    // Bind the exact host element when the focus still shows it.
    std::optional<FocusedFieldDescriptor> retained = m_focusedFieldCapture.capture(true, false, false, std::nullopt);
    if (retained && !(isObservedField(seed.fieldSignature, retained->localFieldSignature()) &&
                      (!seed.elementIdentity || *seed.elementIdentity == retained->focusedElement.hash()))) {
        retained.reset();
    }
    if (retainedTargetReporter) retainedTargetReporter(retained.has_value());

    std::optional<std::uint64_t> elementIdentity;
    if (retained) elementIdentity = retained->focusedElement.hash();
    else if (seed.elementIdentity) elementIdentity = seed.elementIdentity;
    else if (const auto captured = SelectionSnapshotter::captureFocusedEditableValue(
                 m_accessibility, m_workspace, true, m_workspace.ownBundleIdentifier(), true, false);
             captured && isObservedField(seed.fieldSignature, captured->fieldSignature)) {
        elementIdentity = captured->elementIdentity;
    }
    if (!elementIdentity) {
        qCInfo(lcTextBoxRuns).noquote() << "observation startup failed without retained element bundle=" + bundleID;
        return U::startupFieldUnavailable;
    }

    const Duration start = m_clock.uptime();
    const TextBoxFieldState f0 = seed.f0();
    const TextBoxFieldState f1 = seed.f1();
    if (!f0.hasValidObservationBounds() || !f1.hasValidObservationBounds() || !validSeedText(seed)) {
        qCInfo(lcTextBoxRuns) << "oversized or invalid F0/F1 textbox evidence — withholding observation";
        return U::invalidSeed;
    }

    {
        std::lock_guard guard(m_terminalGestureLock);
        const Duration now = m_clock.uptime();
        std::vector<TextBoxObservationIdentity> identities;
        for (const auto& runtime : std::as_const(m_activeObservations)) {
            identities.push_back({runtime.token, runtime.bundleID, runtime.elementIdentity});
        }
        for (const QUuid& superseded :
             TextBoxObservationSupersession::tokensToSupersede(identities, bundleID, *elementIdentity)) {
            auto& runtime = m_activeObservations[superseded];
            if (runtime.confirmedTerminal) continue;
            finishLocked(runtime, now);
            runtime.confirmedTerminal->reason = T::veskPasteSuperseded;
        }
        ObservationRuntime runtime;
        runtime.token = token;
        runtime.startedAtUptime = start;
        runtime.bundleID = bundleID;
        runtime.targetSignature = seed.fieldSignature;
        runtime.elementIdentity = *elementIdentity;
        runtime.hostRepresentationF0 = hostRepresentationOf(seed, f0, f1);
        runtime.latestAuthorialState = CapturedFieldState{start, seed.fieldSignature, *elementIdentity, f1};
        runtime.recentFieldStates = {runtime.latestAuthorialState};
        m_activeObservations.insert(token, runtime);
    }
    const auto hostRepresentationF0 = hostRepresentationOf(seed, f0, f1);

    std::vector<TextBoxFieldState> observations;
    TextBoxFieldState latest = f1;
    bool submitSeen = false;
    const auto lastRecorded = [&]() -> const TextBoxFieldState& {
        return observations.empty() ? f1 : observations.back();
    };
    const auto appendDistinct = [&](const TextBoxFieldState& state) {
        if (!state.hasSamePayload(lastRecorded())) observations.push_back(state);
    };
    const auto authorial = [&] { return latestAuthorialState(token, start).value_or(latest); };
    const auto sleepFor = sleep ? sleep : Sleep([this](Duration d) { m_clock.sleepBlocking(d); });

    std::optional<TextBoxObservation> finished;
    const auto finish = [&](const TextBoxFieldState& ft, const std::optional<TextBoxFieldState>& post, T reason) {
        finished = makeObservation(seed, f0, f1, observations, ft, post, reason, submitSeen);
    };

    if (captureOffsets.empty()) {
        finish(f1, std::nullopt, T::timeout);
    }
    double previous = 0;
    for (std::size_t index = 0; index < captureOffsets.size() && !finished; ++index) {
        const double offset = captureOffsets[index];
        const bool last = index + 1 == captureOffsets.size();
        sleepFor(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(offset - previous, 0.0))));
        previous = std::max(previous, offset);
        const std::int64_t now = stampMs(m_clock.uptime(), start);

        if (const auto terminal = takeConfirmedTerminal(token, start)) {
            appendDistinct(terminal->ft);
            submitSeen = submitSeen || terminal->submitKeyObserved;
            qCInfo(lcTextBoxRuns).noquote() << QStringLiteral("causal terminal bundle=%1 reason=%2 submitKey=%3")
                                                   .arg(bundleID, rawValue(terminal->reason))
                                                   .arg(terminal->submitKeyObserved);
            finish(terminal->ft, terminal->postTerminalState, terminal->reason);
            break;
        }
        if (const auto gesture = takeTerminalGesture(token, start, now)) {
            appendDistinct(gesture->preGesture.state);
            submitSeen = submitSeen || gesture->kind == TerminalGestureKind::returnKey;
            latest = gesture->preGesture.state;
        }

        std::optional<T> pendingEnd;
        const auto outcome = readWholeFieldOnce(*pid, seed, retained);
        if (const auto* end = std::get_if<T>(&outcome)) {
            if (*end == T::appExited) {
                finish(authorial(), std::nullopt, T::appExited);
                break;
            }
            clearTerminalGesture(token);
            pendingEnd = *end;
        } else {
            const auto& read = std::get<WholeFieldRead>(outcome);
            TextBoxFieldState state = read.state;
            state.relativeTimestampMs = now;
            const auto gesture = peekTerminalGesture(token, start);
            const bool isReturn = gesture && gesture->kind == TerminalGestureKind::returnKey;
            if (!state.hasValidObservationBounds()) {
                pendingEnd = T::fieldUnreadable;
            } else if (read.elementIdentity != *elementIdentity) {
                if (gesture && seed.fieldSignature.matches(read.signature) &&
                    TextBoxCausalBoundary::classifySubmitTransition(gesture->preGesture.state, state, isReturn) ==
                        TextBoxCausalTransition::submit) {
                    clearTerminalGesture(token);
                    submitSeen = submitSeen || isReturn;
                    qCInfo(lcTextBoxRuns).noquote()
                        << QStringLiteral("reidentified causal terminal bundle=%1 submitKey=%2").arg(bundleID).arg(isReturn);
                    finish(gesture->preGesture.state, state, T::submitAndClear);
                    break;
                }
                pendingEnd = T::focusChanged;
            } else {
                if (!gesture && hostRepresentationF0 && state.value == f0.value && latest.value != f0.value) {
                    qCInfo(lcTextBoxRuns).noquote() << "interaction-local field reset bundle=" + bundleID;
                    finish(latest, state, T::fieldCleared);
                    break;
                }
                if (gesture) {
                    submitSeen = submitSeen || isReturn;
                    const auto transition =
                        TextBoxCausalBoundary::classifySubmitTransition(gesture->preGesture.state, state, isReturn);
                    if (transition == TextBoxCausalTransition::submit) {
                        clearTerminalGesture(token);
                        qCInfo(lcTextBoxRuns).noquote()
                            << QStringLiteral("poll-confirmed causal terminal bundle=%1 submitKey=%2").arg(bundleID).arg(isReturn);
                        finish(gesture->preGesture.state, state, T::submitAndClear);
                        break;
                    }
                    if (transition == TextBoxCausalTransition::edit) clearTerminalGesture(token);
                }
                if (!state.value.isEmpty()) {
                    appendDistinct(state);
                    latest = state;
                    rememberLatestAuthorialState(token, seed.fieldSignature, *elementIdentity, state);
                    if (last) finish(state, std::nullopt, T::timeout);
                    continue;
                }
                finish(authorial(), state, T::fieldCleared);
                break;
            }
        }
        if (last && pendingEnd) {
            qCInfo(lcTextBoxRuns).noquote()
                << QStringLiteral("textbox authority ended at last verified state bundle=%1 reason=%2")
                       .arg(bundleID, rawValue(*pendingEnd));
            finish(authorial(), std::nullopt, *pendingEnd);
        }
    }

    unregisterObservation(token);
    if (finished) return *finished;
    return U::observationLimitExceeded;
}

QCoro::Task<TextBoxObservationRun> TextBoxMonitor::observeWithCapabilities(
    std::optional<QString> targetBundleID, std::optional<TextBoxObservationSeed> observationSeed,
    std::vector<double> captureOffsets) {
    auto onCapacity = [this] { return finalizeOldestObservationForCapacity(); };
    co_await m_observationCapacity.acquire(std::move(onCapacity));
    const QUuid token = QUuid::createUuid();
    const std::optional<std::int32_t> pid = observationSeed ? observationSeed->fieldSignature.pid : std::nullopt;
    auto observer = TextBoxAXMutationObserver::start(m_accessibility, m_trust, *this, pid);
    TextBoxObservationMonitorCapabilities capabilities;
    capabilities.observerCreated = observer != nullptr;
    capabilities.notificationRegistrationSucceeded = observer && observer->notificationRegistrationSucceeded();

    auto retained = std::make_shared<std::atomic<bool>>(false);
    auto body = [this, targetBundleID, observationSeed, captureOffsets, token, retained] {
        return observeSync(targetBundleID, observationSeed, captureOffsets, token,
                           [retained](bool established) { *retained = established; });
    };
    TextBoxObservationResult result = co_await runOnWorker(std::move(body));
    if (observer) observer->stop();
    m_observationCapacity.release();
    capabilities.retainedElementEstablished = *retained;
    co_return TextBoxObservationRun{std::move(result), capabilities};
}

QCoro::Task<TextBoxObservationResult> TextBoxMonitor::observe(std::optional<QString> targetBundleID,
                                                              std::optional<TextBoxObservationSeed> observationSeed,
                                                              std::vector<double> captureOffsets) {
    TextBoxObservationRun run =
        co_await observeWithCapabilities(std::move(targetBundleID), std::move(observationSeed), std::move(captureOffsets));
    TextBoxObservationResult result = std::move(run.result);
    co_return result;
}

QCoro::Task<std::optional<TextBoxObservation>> TextBoxMonitor::observe(
    std::optional<QString> targetBundleID, std::optional<LastVeskPasteCandidate> pasteCandidate,
    std::vector<double> captureOffsets) {
    std::optional<TextBoxObservationSeed> seed;
    if (pasteCandidate) seed = PasteSpanLocator::makeObservationSeed(*pasteCandidate);
    TextBoxObservationRun run =
        co_await observeWithCapabilities(std::move(targetBundleID), std::move(seed), std::move(captureOffsets));
    std::optional<TextBoxObservation> observation;
    if (auto* observed = std::get_if<TextBoxObservation>(&run.result)) observation = std::move(*observed);
    co_return observation;
}

} // namespace vesk
