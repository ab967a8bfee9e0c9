#pragma once

// Watches a host text box after a paste. This holds the monitor's shared
// state (the table of active runs under one lock) and the evidence side: a
// Return or pointer press arms a gesture that snapshots the last authored
// state; the release, an accessibility change or a poll reads the field and
// classifies the change. Deletions and clearing come from the remembered
// authorial states. One instance per process, built over the platform.

#include "Platform/Accessibility.h"
#include "Platform/Clock.h"
#include "Platform/Input.h"
#include "Platform/Workspace.h"
#include "VeskKit/ScreenContext/AXTrustProbe.h"
#include "VeskKit/ScreenContext/FocusedFieldCapture.h"
#include "VeskKit/ScreenContext/TextBoxObservationCapacity.h"
#include "VeskKit/ScreenContext/TextBoxObservation.h"
#include "VeskKit/Paste/LastVeskPasteCandidate.h"

#include <QHash>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vesk {

class SerialExecutor;

class TextBoxMonitor {
public:
    struct CapturedFieldState {
        Duration capturedAtUptime{};
        HostFieldSignature signature;
        std::uint64_t elementIdentity = 0;
        TextBoxFieldState state;
    };

    enum class TerminalGestureKind { returnKey, pointer };

    struct TerminalGesture {
        CapturedFieldState preGesture;
        TerminalGestureKind kind = TerminalGestureKind::returnKey;
        std::optional<Duration> sourceEventTimestamp;
    };

    struct ConfirmedTerminal {
        Duration confirmedAtUptime{};
        Duration ftCapturedAtUptime{};
        std::optional<Duration> postTerminalCapturedAtUptime;
        HostFieldSignature signature;
        TextBoxFieldState ft;
        std::optional<TextBoxFieldState> postTerminalState;
        TextBoxTerminalReason reason = TextBoxTerminalReason::timeout;
        bool submitKeyObserved = false;
    };

    struct ObservationRuntime {
        QUuid token;
        Duration startedAtUptime{};
        QString bundleID;
        HostFieldSignature targetSignature;
        std::uint64_t elementIdentity = 0;
        std::optional<QString> hostRepresentationF0;
        std::optional<TerminalGesture> pendingGesture;
        std::optional<Duration> deliveredGestureTimestamp;
        std::optional<ConfirmedTerminal> confirmedTerminal;
        CapturedFieldState latestAuthorialState;
        std::vector<CapturedFieldState> recentFieldStates; // oldest first
    };

    enum class VeskHostMutationKind { dictation, edit };
    enum class PostInputCause { returnKey, deletionKey, cut, otherKey, pointerGestureEnded, accessibilityChange };

    static constexpr int recentFieldStateLimit = 8;
    static constexpr Duration gestureLifetime = std::chrono::milliseconds(750);
    static constexpr Duration duplicateEventWindow = std::chrono::milliseconds(10);
    static const std::vector<double>& defaultCaptureOffsets();     // seconds
    static const std::vector<double>& defaultObservationOffsets(); // seconds

    // Told (label, detail) when a run is finished for capacity; the program
    // publishes it on the event bus as a paste warning.
    using CapacityEventSink = std::function<void(const QString& label, const QString& detail)>;

    TextBoxMonitor(platform::Accessibility& accessibility, platform::Workspace& workspace, Clock& clock,
                   AXTrustProbe& trust, CapacityEventSink capacityEvents = {});
    ~TextBoxMonitor();

    // MARK: Hooks (main thread)

    void noteVeskMutationPosted(const std::optional<HostFieldSignature>& fieldSignature,
                                std::optional<std::uint64_t> elementIdentity, VeskHostMutationKind kind);
    void notePotentialSubmitKey(const platform::InputEvent& event);
    void notePotentialSubmitPointerGesture(const platform::InputEvent& event);
    void notePotentialSubmitPointerGestureEnded();
    void noteAuthorialFieldMutation(const platform::InputEvent& keyUp);
    static PostInputCause causeOf(const platform::InputEvent& keyUp);
    // A change of the observed field reported by accessibility.
    void scheduleAccessibilityFieldMutation();

    // MARK: Evidence

    void captureTerminalGesture(TerminalGestureKind kind, std::optional<Duration> sourceEventTimestamp);
    void expireTerminalGesture(const QUuid& token, Duration armedAtUptime);
    // Reads the focused field; blocking, so it runs on the event queue.
    void capturePostInputState(PostInputCause cause);
    // Waits until the queued post-input captures have run.
    void drainEventQueue();

    // MARK: Runs

    void registerObservation(ObservationRuntime runtime);
    void unregisterObservation(const QUuid& token);
    std::optional<ObservationRuntime> observation(const QUuid& token) const;

    std::optional<ConfirmedTerminal> takeConfirmedTerminal(const QUuid& token, Duration startUptime);
    std::optional<TerminalGesture> takeTerminalGesture(const QUuid& token, Duration startUptime,
                                                       std::int64_t relativeTimestampMs);
    std::optional<TerminalGesture> peekTerminalGesture(const QUuid& token, Duration startUptime) const;
    void clearTerminalGesture(const QUuid& token);
    std::optional<TextBoxFieldState> latestAuthorialState(const QUuid& token, Duration startUptime) const;
    void rememberLatestAuthorialState(const QUuid& token, const HostFieldSignature& signature,
                                      std::uint64_t elementIdentity, const TextBoxFieldState& state);

    // MARK: Observation runs

    // Watches the pasted field over `captureOffsets` (seconds). Starts the
    // mutation observer here, so call it from the main thread.
    QCoro::Task<TextBoxObservationRun> observeWithCapabilities(std::optional<QString> targetBundleID,
                                                               std::optional<TextBoxObservationSeed> observationSeed,
                                                               std::vector<double> captureOffsets);
    using Sleep = std::function<void(Duration)>;
    // The blocking run body; `sleep` defaults to the clock's blocking sleep.
    TextBoxObservationResult observeSync(const std::optional<QString>& targetBundleID,
                                         const std::optional<TextBoxObservationSeed>& observationSeed,
                                         const std::vector<double>& captureOffsets, const QUuid& token,
                                         const std::function<void(bool)>& retainedTargetReporter = {},
                                         const Sleep& sleep = {});
    // The same run, its result only.
    QCoro::Task<TextBoxObservationResult> observe(std::optional<QString> targetBundleID,
                                                  std::optional<TextBoxObservationSeed> observationSeed,
                                                  std::vector<double> captureOffsets);
    // The run seeded from the remembered paste; none when it is unavailable.
    QCoro::Task<std::optional<TextBoxObservation>> observe(std::optional<QString> targetBundleID,
                                                           std::optional<LastVeskPasteCandidate> pasteCandidate,
                                                           std::vector<double> captureOffsets);
    static std::optional<TextBoxObservation> makeObservation(const TextBoxObservationSeed& seed,
                                                             const TextBoxFieldState& f0, const TextBoxFieldState& f1,
                                                             const std::vector<TextBoxFieldState>& observations,
                                                             const TextBoxFieldState& ft,
                                                             const std::optional<TextBoxFieldState>& postTerminalState,
                                                             TextBoxTerminalReason terminalReason,
                                                             bool submitKeyObserved);
    static std::optional<TextBoxObservation> terminationObservation(const TextBoxObservationSeed& seed);
    std::optional<std::int32_t> resolvePID(const std::optional<QString>& bundleID);

    struct WholeFieldRead {
        HostFieldSignature signature;
        std::uint64_t elementIdentity = 0;
        TextBoxFieldState state;
    };
    using WholeFieldOutcome = std::variant<WholeFieldRead, TextBoxTerminalReason>;
    WholeFieldOutcome readWholeFieldOnce(std::int32_t pid, const TextBoxObservationSeed& seed,
                                         const std::optional<FocusedFieldDescriptor>& retainedTarget);

    static constexpr int maxCaptureOffsets = 40;
    static constexpr double maxCaptureOffset = 20.0;
    static constexpr qsizetype maxSeedTextUTF8Bytes = 160000;
    static constexpr std::size_t maxObservations = 81;
    static constexpr qsizetype maxObservationTextUTF8Bytes = 2097152;

    // MARK: Capture monitor

    // Re-reads the pasted span at each offset (seconds) while it still
    // verifies as the paste; the first capture is the inserted text at 0 ms.
    // Registers no run and decides no end. Never throws.
    QCoro::Task<std::vector<TextBoxCapture>> monitor(std::optional<QString> targetBundleID,
                                                     std::optional<LastVeskPasteCandidate> pasteCandidate,
                                                     std::vector<double> captureOffsets);
    // The blocking body; `sleep` defaults to the clock's blocking sleep.
    std::vector<TextBoxCapture> monitorSync(const std::optional<QString>& targetBundleID,
                                            const std::optional<LastVeskPasteCandidate>& pasteCandidate,
                                            const std::vector<double>& captureOffsets, const Sleep& sleep = {});
    // One verified read of the pasted span; none means stop.
    std::optional<QString> readVerifiedSpanOnce(double offset, std::int32_t pid, const platform::AXElement& appElement,
                                                const std::optional<QString>& targetBundleID,
                                                const LastVeskPasteCandidate& pasteCandidate);
    // The field's text, falling back to its static texts; none for a field
    // under a secure field or above the byte bound.
    std::optional<QString> readValue(const platform::AXElement& element);
    // The trimmed static texts under `root`, breadth first, joined by spaces;
    // secure fields are not entered.
    QString concatenateStaticText(const platform::AXElement& root);
    std::vector<platform::AXElement> copyChildren(const platform::AXElement& element);
    std::optional<QString> string(const platform::AXElement& element, const QString& attribute);

    static constexpr Duration captureApplicationTimeout = std::chrono::milliseconds(250);
    static constexpr qsizetype maxCaptureValueUTF8Bytes = 160000;
    static constexpr int maxStaticTextElements = 400;
    static constexpr int maxStaticTextDepth = 6;

    // MARK: Capacity and termination

    TextBoxObservationCapacityGate& observationCapacity() { return m_observationCapacity; }
    // Finishes the oldest run not yet ended; false when there is none.
    bool finalizeOldestObservationForCapacity();
    void finalizeActiveObservationsForTermination();
    void resumeAfterCancelledTermination();
    bool terminationFinalizationRequested() const;

    static std::int64_t stampMs(Duration capturedAt, Duration startUptime);
    // `earlier.matches(captured)`, or the same application, role and
    // subrole in a process that is equal or unknown on either side.
    static bool corresponds(const HostFieldSignature& earlier, const HostFieldSignature& captured);

private:
    // The end written by capacity and termination finalization.
    static void finishLocked(ObservationRuntime& runtime, Duration now);
    static void rememberFieldStateLocked(ObservationRuntime& runtime, const CapturedFieldState& captured);

    platform::Accessibility& m_accessibility;
    platform::Workspace& m_workspace;
    Clock& m_clock;
    AXTrustProbe& m_trust;

    // The element is a secure field or lies under one (nearest editable
    // ancestor secure): nothing of it may be read.
    bool isUnderSecureField(const platform::AXElement& element);
    std::optional<QString> readValueUnguarded(const platform::AXElement& element);

    // Whether `captured` is the observed field (not compared: the element).
    static bool isObservedField(const HostFieldSignature& seed, const HostFieldSignature& captured);

    FocusedFieldCapture m_focusedFieldCapture;
    mutable std::mutex m_terminalGestureLock;
    QHash<QUuid, ObservationRuntime> m_activeObservations;
    bool m_terminationFinalizationRequested = false;
    CapacityEventSink m_capacityEvents;
    TextBoxObservationCapacityGate m_observationCapacity;
    std::unique_ptr<SerialExecutor> m_eventCaptureQueue;
    // Timers hold the monitor weakly: one that fires after it is gone does nothing.
    std::shared_ptr<TextBoxMonitor*> m_self;
};

} // namespace vesk
