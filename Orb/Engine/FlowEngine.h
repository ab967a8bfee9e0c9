#pragma once

#include "Orb/Core/TranscriptModel.h"
#include "Orb/Engine/FlowFrame.h"
#include "Orb/Models/OrbVoiceOver.h"
#include "VeskKit/Contracts/DictationEvent.h"
#include "VeskKit/Contracts/EditContracts.h"
#include "VeskKit/Cues/CueCatalog.h"
#include "VeskKit/KeyboardShortcuts/ShortcutScheme.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace vesk {
class AppEventBus;
class Clock;
} // namespace vesk

namespace vesk::app {

class FlowStore;

// One cue-worthy moment: a phase change, or a moment inside a phase
// (`from` == `to`).
struct CueEvent {
    CueEventKind kind = CueEventKind::idle;
    FlowPhase from = FlowPhase::rest;
    FlowPhase to = FlowPhase::rest;
    bool silent = false;
    bool operator==(const CueEvent&) const = default;
};

// The host's answer to an edit-target preparation.
struct ExternalEditPreparation {
    QString baseText;
    QString hint;
    std::optional<QString> appBundleID;
    bool operator==(const ExternalEditPreparation&) const = default;
};

// What a reformat of a take shown as degraded needs.
struct DegradedFinalRetryContext {
    std::optional<QUuid> takeID;
    std::optional<QString> appBundleID;
    QString rawText;
    bool incognito = false;
    bool operator==(const DegradedFinalRetryContext&) const = default;
};

// Why a result stays in the orb for the user to copy.
enum class ManualCopyReason {
    noTarget,
    orbFocused,
    veskWindowFrontmost,
    accessibilityMissing,
    pasteFailed,
    focusChanged,
    secureInput,
    targetGone,
    pasteNotDelivered,
    pasteNotVerified,
};

enum class CancelTrigger { escapeKey, doubleTap };
enum class CancelClickOutcome { cancelled, confirmationRequested, ignored };
enum class ShortcutCheckEvent { press, release, heyVeskChord };

// The overlay's state machine. Input operations, host callbacks and the
// per-tick `step` all run on the main thread; only `enqueueServiceEvent`
// (the services' sinks) may run on another thread. Every time is engine
// milliseconds on the runtime's clock, compared only inside `step`.
class FlowEngine final {
public:
    static constexpr double holdMs = 420;
    static constexpr double doubleTapMs = 450;
    static constexpr double longHoldMs = 600;
    static constexpr double hoverIn = 44;
    static constexpr double hoverOut = 54;
    static constexpr double flowShift = 159;
    static constexpr double escapeConfirmMs = 8000;
    static constexpr double longTakeMs = 30000;
    static constexpr double duplicateKeySeconds = 0.05;

    struct Size {
        double w = 0;
        double h = 0;
        double r = 0;
        bool operator==(const Size&) const = default;
    };
    struct Box {
        double w = 0;
        double h = 0;
        bool operator==(const Box&) const = default;
    };
    static constexpr Size restSize{39, 15, 7.5};
    static constexpr Size wakeSize{65, 65, 32.5};
    static constexpr Size wakeSizeMini{46.7, 46.7, 23.35};
    static Box boxDefault();
    static Box boxMax();
    static Box boxMaxiCap();
    static Box maxiBoxTarget(double screenW, double screenH);
    // The box is never narrower than this.
    static double boxWidthFloor();

    // Box size and placement, from the box views and the host.
    void resize(std::optional<double> w, std::optional<double> h);
    void setBoxSide(bool onLeft) { m_boxOnLeft = onLeft; }
    void setEdgeRoom(double left, double right) {
        m_edgeRoomLeft = left;
        m_edgeRoomRight = right;
    }
    void setVerticalFlip(bool flipped) { m_flipY = flipped; }
    bool v3NeedsTallEnvelope() const;
    bool compactHeyVeskNeedsExpandedEnvelope() const;
    bool maxiHasScope() const;
    void fitBoxToContent(double width, double height);
    Box normalCeiling() const;
    Box maxiGrantedSize() const;
    void maxiClick();
    bool boxMaxi() const { return m_boxMaxi; }
    // Room the screen leaves for the box; a change re-applies the targets.
    void setAvailableBox(std::optional<Box> box);
    void setScreenVisibleSize(std::optional<Box> size) { m_screenVisibleSize = size; }
    void toggleBoxMenu();
    void openOrbMenu(const std::vector<OrbMenuItem>& items, double centerX, double top);
    void openHistoryClick();
    void collapseClick();
    void closeBoxClick();

    // The Hey Vesk conversation on show (its owner hands it in).
    void setHeyVeskConversation(std::optional<HeyVeskConversationPresentation> conversation, bool presented);
    // Undo of the newest Hey Vesk change, offered with the third-generation box.
    void offerHeyVeskUndo(const QString& requestID, const QString& stepID, const QString& appName,
                          const QString& original);
    void withdrawHeyVeskUndo();
    std::optional<OrbUndoOffer> latestChangeUndo() const;
    void undoHeyVeskChangeClick();
    void heyVeskUndoFinished(bool putBack, const std::optional<QString>& reason);
    // The offer's original text for the pasteboard.
    std::optional<QString> undoCopyOriginalClick();
    void stepUndoOffer();
    // What the box can bring back when it opens with nothing on show.
    std::optional<QString> latestRecallableText() const;
    void restoreLastTakeForReopenedBox();
    std::optional<QString> originalTextForCopy() const;
    std::optional<QString> copyOriginalClick();
    void setBoxEditorFocused(bool focused) { m_boxEditorFocused = focused; }

    // Scroll reporting from the box: a pending command runs once and is
    // acknowledged by its id; the user's own scrolling stops the follow.
    void acknowledgeScrollCommand(std::int64_t id) {
        if (m_pendingScroll && m_pendingScroll->id == id)
            m_pendingScroll.reset();
    }
    void setUserScrollGestureActive(bool active, bool viewportNearBottom);
    bool userScrollGestureActive() const { return m_userScrollGestureActive; }
    bool userScrolledInTake() const { return m_userScrolledInTake; }
    std::optional<ScrollCommand> pendingScroll() const { return m_pendingScroll; }
    std::int64_t scrollSerial() const { return m_scrollSerial; }
    std::optional<double> holdTimerDue() const { return m_holdTimerDue; }
    std::int64_t txSession() const { return m_txSession; }

    // Streamed chunks as box lines: the newest speaks, older ones dim, and
    // dots wait when no chunk came for a while.
    void showChunkLine(const QString& text);
    void txResumeDotsOnLastChunk();
    void finalizeAndWait();
    // Redraws the box for the current phase after it was opened or hosted.
    void catchUpBoxToPhase();
    bool boxHasSomethingToShow() const;

    void noteUserBoxScroll() {
        if (m_phase == FlowPhase::listening || m_phase == FlowPhase::processing || m_phase == FlowPhase::editListen
            || m_phase == FlowPhase::editProcess)
            m_userScrolledInTake = true;
    }

    using ServiceIntake = std::variant<DictationEvent, EditResponse>;

    // `random`: uniform in [0, 1), used only by a demo dictation service
    // built here. `clock`: the uptime base of key-event times and latency
    // marks (the system clock without one). `bus`: where diagnostics go
    // (the process bus without one).
    FlowEngine(FlowStore& store, std::function<double()> random = {}, bool useDemoServices = false,
               std::shared_ptr<DictationService> dictation = {}, std::shared_ptr<EditService> edit = {},
               Clock* clock = nullptr, AppEventBus* bus = nullptr);
    ~FlowEngine();
    FlowEngine(const FlowEngine&) = delete;
    FlowEngine& operator=(const FlowEngine&) = delete;

    void setServices(std::shared_ptr<DictationService> dictation, std::shared_ptr<EditService> edit);
    DictationService& dictation() const { return *m_dictation; }
    EditService& edit() const { return *m_edit; }

    // Any thread.
    void enqueueServiceEvent(std::int64_t generation, ServiceIntake intake);

    // Engine timers: fired only by `step`, never before the next tick.
    void later(double delayMs, std::function<void()> fire, std::function<void()> cancelled = {});
    void clearTimers();

    FlowFrame step(double t);

    // Input from the host and the views.
    void fnDown();
    void fnUp();
    void orbPointerDown();
    void pointerUp();
    // Escape during a take: `eventTimestamp` in seconds on the key events'
    // base (the clock's uptime).
    CancelClickOutcome escapeKey(std::optional<double> eventTimestamp = std::nullopt);
    CancelClickOutcome cancelClick(bool reportAbandonment = true, std::optional<TakeCancelReason> reason = std::nullopt,
                                   EndOfSpeechInfo::Source source = EndOfSpeechInfo::Source::cancelControl,
                                   std::optional<CancelTrigger> trigger = std::nullopt, bool confirmLongTake = false,
                                   std::optional<double> eventTimestamp = std::nullopt,
                                   double confirmationNotBefore = 0);
    // Pointer movement in flow space: wakes and keeps the near zone.
    void mouseMoved(double x, double y, bool moved);
    // The pointer is on the resting pill, grown by `pad` on every side.
    bool onPill(double x, double y, double pad) const;
    bool orbNear() const { return m_orbNear; }
    bool hovered() const { return m_hovered; }
    void showSelectionPill(const QString& text, const std::optional<QString>& appBundleID);
    void clearSelectionPill();
    Size pillRestSize() const;
    Size wokenSize() const;
    // Action takes and shortcut gestures.
    void startActTake();
    void actToProcessing();
    void actToConfirm();
    void actResolved();
    void resolveAppQuery(bool found);
    void gesture(ShortcutAction action);
    // Records a refused take intent under a known reason.
    void noteTakeIntentBlocked(const QString& reason);
    void updateHover(std::optional<HoverTarget> target);
    void outsideClick();
    void newSessionClick();
    void settingsClick();
    void expandClick();
    void noteActionClick(OrbNoteAction action);
    void hintCloseClick();
    void apply(const FlowSettings& settings);
    void collapseToPillFast();
    void addBoxHost();
    void removeBoxHost();
    bool groupHover() const { return m_groupHover; }
    std::optional<HoverTarget> lastHoverTarget() const { return m_lastHoverTarget; }
    void groupEnter();
    void groupLeave();
    void toastCloseClick(const QString& text);
    void noteCloseClick() { m_orbNote.reset(); }

    // Take life cycle.
    void startListening();
    void beginTake(TakeKind kind);
    void stopListening(EndOfSpeechInfo::Source source);
    void toIdle();
    void setTakeHostApp(const std::optional<QString>& bundleID) { m_takeHostAppBundleID = bundleID; }
    void beginHostPasteVerification() { m_hostPasteVerificationPending = true; }
    void resolveHostPasteVerification();
    // The hotkey may let a slow take go on to the background.
    bool canMoveOnFromSlowDelivery() const;
    bool moveOnFromSlowDelivery();
    // Retries offered in the orb.
    bool retryLastTakeClick();
    bool manualRetryFailedTake();
    bool isRetryingInOrb() const { return m_phase == FlowPhase::processing && m_manualRecoveryInFlight; }
    // The host sealed the retained audio of a take.
    bool retainedAudioBecameReady(const QUuid& takeID);

    // A committed text that could not be written stays in the orb to copy.
    void revealCommitForManualCopy(ManualCopyReason reason, const std::optional<QString>& exactText,
                                   bool forceExpansion);
    void setExpanded(bool on);
    void setHint(const QString& text, bool showsKey, std::optional<HintAccent> accent = std::nullopt);

    // Hints.
    void flashHint(const QString& text, double durationMs, HintSeverity severity);
    std::optional<QString> shortGestureHint() const;
    static QString doubleTapDiscardHint(const QString& hotkeyLabel, bool hotkeyHoldable);
    void signalDoubleTapDiscard();

    bool needsRuntimeTicks() const;

    // Spoken feedback (third-generation box only). While the user talks a
    // low announcement is dropped and at most two others are held, unless
    // it answers a key press.
    void announce(const QString& text, OrbAnnouncePriority priority, bool answersAKey);
    void flushHeldAnnouncements();
    const std::vector<OrbAnnouncement>& heldAnnouncements() const { return m_heldAnnouncements; }

    // The capture's smoothed level and raw peak, from the runtime's level feed.
    void noteMicLevel(double level, double rawPeak) {
        m_micLevel = level;
        m_micRawPeak = rawPeak;
    }
    double micLevel() const { return m_micLevel; }
    double micRawPeak() const { return m_micRawPeak; }

    // Microphone signs while a take listens.
    static const QString micSilentWords;
    static const QString micAccessOffWords;
    // Once per tick; polls the permission off the main thread at most once a second.
    void updateMicSilence();
    // The permission poll's answer, on the main thread.
    void noteMicAccess(bool off);
    bool micAccessSign() const;
    bool micSilent() const { return m_micSilentSince.has_value(); }
    std::optional<QString> pillSignWords() const;
    void noteMicLive();
    void updateWaveHistory();
    const std::vector<double>& waveHistory() const { return m_waveHistory; }
    bool takeIsOffline() const;
    bool takeIsRunning() const;

    // Word diff of raw against final text; each token is its word and one
    // space. Above a million table cells the after text comes back unmarked.
    static std::vector<TxToken> diffTokens(const QString& before, const QString& after);
    static std::optional<std::vector<TxTokenRow>> tokens(const std::optional<QList<QList<TxTokenLite>>>& lite);
    static QString joinSpokenInstruction(const QStringList& parts);

    // Wording of takes. Recognising an own sentence compares the whole text.
    static std::optional<QString> manualCopyBanner(ManualCopyReason reason);
    static bool manualCopyBannerIsQuiet(const std::optional<QString>& banner);
    static bool isOfflineLadderCopy(const std::optional<QString>& text);
    static bool isLinkDroppedCopy(const QString& text);
    static QString manualRecoveryFailureCopy(const TakeFailure& failure);
    static QString editListenFailureHint(const TakeFailure& failure);
    static std::optional<QString> contextKind(const std::optional<QString>& hint);
    // The edit context card: what kind of text an edit works on and a
    // preview of it; nothing when there is no kind or no text.
    struct EditContextCard {
        QString kind;
        QString preview;
    };
    static std::optional<EditContextCard> editContextCard(const std::optional<QString>& activeKind,
                                                          const std::optional<QString>& lastEditHint,
                                                          const std::optional<QString>& ownBoxKind,
                                                          const QString& base, bool boxMaxi);
    static QString recordedBucket(double ms);
    // Publishes nothing without a trace reference.
    void publishCancelIntent(CancelTrigger trigger, const QString& outcome, const std::optional<QString>& traceRef,
                             std::optional<double> recordedMs, std::optional<double> sinceRequestMs);
    bool noteAutoRecoverySkippedNeverConnected(const QUuid& takeID);
    // How the take log writes a failure: the case, with its payload.
    static QString failureLogCase(const TakeFailure& failure);

    // State read by the runtime, the views and tests.
    FlowPhase phase() const { return m_phase; }
    double now() const { return m_now; }
    const FlowSettings& settings() const { return m_settings; }
    const TranscriptModel& tx() const { return m_tx; }
    const HintContent& hintContent() const { return m_hintContent; }
    std::optional<QString> lastCommittedText() const { return m_lastCommittedText; }
    std::optional<QString> lastSessionEventText() const { return m_lastSessionEventText; }
    std::int64_t takeGeneration() const { return m_takeGeneration; }
    QStringList takeSegments() const { return m_takeSegments; }
    bool fnHeld() const { return m_fnHeld; }
    bool tapLatched() const { return m_tapLatched; }
    bool expanded() const { return m_expanded; }
    bool boxCopyMode() const { return m_boxCopyMode; }
    double manualCopySatUntil() const { return m_manualCopySatUntil; }
    std::optional<QString> manualCopyParkedBanner() const { return m_manualCopyParkedBanner; }
    std::optional<double> finalTimeoutDue() const { return m_finalTimeoutDue; }
    std::optional<double> finalTimeoutAbsoluteCapDue() const { return m_finalTimeoutAbsoluteCapDue; }
    bool serviceReachedThisTake() const { return m_serviceReachedThisTake; }
    bool escapeConfirmationPending() const { return m_escapeConfirmation.has_value(); }
    std::optional<OrbSaid> orbNote() const { return m_orbNote; }
    bool retryPending() const { return m_retryPending; }
    bool autoRecoveryInFlight() const { return m_autoRecoveryInFlight; }
    bool manualRecoveryInFlight() const { return m_manualRecoveryInFlight; }
    std::optional<DegradedFinalRetryContext> degradedRetryContext() const { return m_degradedRetryContext; }
    bool offlineCaptureActive() const { return m_offlineCaptureActive; }
    bool offlineEscalated() const { return m_offlineEscalated; }
    std::size_t pendingServiceEventCount() const;
    // The tick's easing factor: elapsed 16 ms frames, 0 to 3.
    double stepFactor() const { return m_stepFactor; }
    bool dictationKeyHeldPastTap() const;
    bool editTakeKeepsPill() const;
    bool boxHostedExternally() const { return m_boxHostCount > 0; }
    bool retryIsIncognito() const;
    double boxH() const { return m_boxGrowUp + 108 + m_boxGrowDown; }
    void clearFinalTimeoutBudget();

    struct HintFlash {
        QString text;
        HintSeverity severity = HintSeverity::info;
        double until = 0;
        bool operator==(const HintFlash&) const = default;
    };
    const std::vector<HintFlash>& hintFlashes() const { return m_hintFlashes; }

    // Whether the user has learned voice edits; without it the tip is shown.
    OrbLearning* learning = nullptr;

    // Switches and hooks the host installs; unset hooks are skipped.
    bool workspaceSink = false;
    // A settings preview shows the orb open with this mark state.
    bool orbShowcase = false;
    ZeebMarkState showcaseMarkState = ZeebMarkState::idle;
    // The edit or the settings satellite shown locked (previews, onboarding).
    bool lockEdit = false;
    bool lockOpenVesk = false;
    // Whether the orb may wake and open at all; closes an open box when not.
    void setBoxExpansionAllowed(bool allowed);
    static constexpr GlowColor restGlow{214, 220, 230};
    double open() const { return m_open; }
    bool inlineRetryEnabled = true;
    bool restsPromptly = false;
    QString hotkeyLabel = QStringLiteral("fn");
    bool hotkeyHoldable = true;
    QString editComboLabel = QStringLiteral("\u2303");

    std::function<bool()> dictationGate = [] { return true; };
    std::function<QString()> dictationBlockedMessage = [] { return QStringLiteral("sign in to dictate"); };
    std::function<QString()> dictationBlockedTelemetryReason = [] { return QStringLiteral("dictation_gate"); };
    std::function<QString()> actBlockedMessage = [] { return QStringLiteral("sign in to act"); };
    std::function<bool()> sessionStartGate = [] { return true; };
    std::function<QString()> sessionBlockedMessage = [] { return QStringLiteral("recording in progress"); };
    std::function<bool()> isIncognito = [] { return false; };
    std::function<bool()> isLikelyOffline = [] { return false; };
    std::function<bool()> isMicAccessOff = [] { return false; };

    // Any thread.
    std::function<void(bool urgent)> onServiceWorkEnqueued;
    std::function<bool()> claimTapLatchedHint;
    std::function<void(CueEvent)> onStateTransition;
    std::function<void(const QString& reason, const std::optional<DictationLatencyTrace>&)> onTakeIntentBlocked;
    std::function<void(ShortcutCheckEvent)> onboardingShortcutCheck;
    std::function<void()> onOrbTap;
    std::function<void()> onTakeStart;
    std::function<void()> onDictationTakeBegan;
    std::function<void(const QString&)> onDictationCommit;
    std::function<void(const QString&, const std::optional<PasteContext>&, const std::optional<PostPasteRecordContext>&,
                       const std::optional<DictationLatencyTrace>&, const std::optional<QString>&)>
        onDictationCommitWithContext;
    std::function<void(const TakeResult&)> onWorkspaceDictationResolved;
    std::function<void(bool wasEdit)> onVoiceAttemptAbandoned;
    std::function<void()> onExternalEditCancelled;
    std::function<void()> onCancelAutoRetakeFormatting;
    std::function<bool(const std::optional<QUuid>&, const std::optional<QString>&, const std::optional<QString>&,
                       DictationEventSink)>
        onRetryTake;
    std::function<void(const QString& rawText, const std::optional<QString>& app, const std::optional<QUuid>& take,
                       std::function<void(const std::optional<QString>&)> completion)>
        onAutoRetakeFormatting;
    std::function<void()> onReplayRetryFailed;
    std::function<bool(const QUuid&, DictationEventSink)> onAutoRetryTake;
    std::function<bool(DictationEventSink)> onRetryLastTake;
    std::function<bool(const std::optional<QUuid>&, const std::optional<QString>&, const QString&, DictationEventSink)>
        onReformatDegradedTake;
    std::function<bool(const std::optional<QUuid>&)> onMoveAutoRetryToBackground;
    std::function<void()> onCancelManualRecovery;
    std::function<void()> onOpenVesk;
    std::function<void()> onOpenHistory;
    std::function<void(const QString& pane)> onOpenVeskPane;
    std::function<void(const QString& pane)> onOpenSystemSettings;
    std::function<void()> onHeyVeskUserNewSession;
    std::function<void()> onFocusBoxRequested;
    std::function<void(const OrbAnnouncement&)> onAnnounce;
    std::function<void(const OrbUndoOffer&)> onUndoHeyVeskChange;
    std::function<std::optional<QStringList>()> onRecallLatestHistory;
    std::function<std::optional<QString>()> onRecallLatestHistoryApp;

private:
    struct Scheduled {
        double due = 0;
        std::int64_t generation = 0;
        std::function<void()> fire;
        std::function<void()> cancelled;
    };
    struct PendingIntake {
        std::int64_t generation = 0;
        ServiceIntake intake;
    };
    struct EscapeConfirmation {
        std::int64_t generation = 0;
        double eventTimestamp = 0;
        double until = 0;
        std::optional<QString> traceRef;
    };

    void setPhase(FlowPhase to);
    // Moves `value` toward `target` by the tick's step factor.
    void ease(double& value, double target, double retention, double snap, bool jump) const;
    void stepWake();
    void pollMicAccess();
    void fillOrbBody(FlowFrame& frame);
    void fillPillFace(FlowFrame& frame);
    void fillBoxGeometry(FlowFrame& frame);
    void fillHints(FlowFrame& frame);
    void fillSatellites(FlowFrame& frame);
    void fillSatelliteOverrides(FlowFrame& frame);
    void fillTranscript(FlowFrame& frame);
    void applyBoxTargets();
    bool conversationOnShow() const;
    Box lowered(Box box) const;
    std::optional<OrbNoteAction> noteActionAvailable(std::optional<OrbNoteAction> action) const;
    void fillPillSign(FlowFrame& frame);
    bool insidePillShape(double x, double y, double open, bool withExpansion, double pad) const;
    void drainServiceEvents();
    void fireTimers();
    void handle(const DictationEvent& event);
    void handleEditOutcome(const EditResponse& response);
    void handleSegment(std::int64_t index, const QString& text);
    void handleFinal(const TakeResult& result);
    void handleFailure(const TakeFailure& failure);

    bool gatesAllowTake(bool act = false);
    void txStartListen();
    void txToProcessing();
    void txDiff();
    void txIdle();
    void armFinalTimeoutBudget();
    void applyDeliveryProgress(std::int64_t acknowledged, std::optional<std::int64_t> total);
    void applyFormattingWait(double expectedFormatMs, std::optional<double> elapsedMs);
    void applyFormattingProgressHint(std::optional<double> elapsedMs);
    void commitDictationToHost(const TakeResult& result);
    void presentDone(const TakeResult& result, const QString& hint);
    void presentNotice(const QString& text);
    void takeFailedSoft(std::optional<QString> text, CueEventKind cue, bool silentCue, double flashMs);
    void takeFailedKeepRaw(const QString& copy, bool retryActionInCopy);
    void takeFinalTimeout(bool allowAutoRecovery);
    void armRetrySatellite(const QString& trigger, const std::optional<QUuid>& takeID);
    void presentLateFinalFallback(const QString& hint, bool retryOffered);
    void presentFormattingDegradedFinal(const TakeResult& result);
    void applyFormattingDegradedFallback(const TakeResult& result, const QStringList& rawLines, const QString& rawJoined);
    void presentDegradedFinal(const TakeResult& result);
    void applyDegradedPresentation(const QStringList& displayLines, const std::optional<QUuid>& takeID,
                                   const std::optional<QString>& appBundleID, const QString& retryRawText,
                                   std::optional<bool> incognito,
                                   const std::optional<DictationLatencyTrace>& telemetryTrace, const QString& copy);
    void handleAutoRetakeResolved(const std::optional<QString>& formattedText);
    using RetryStarter = std::function<bool(const std::optional<QUuid>&, const std::optional<QString>&,
                                            const std::optional<QString>&, DictationEventSink)>;
    bool startHostManualRetry(const RetryStarter& start, bool automatic);
    bool canAutoRecover(const std::optional<QUuid>& takeID) const;
    void beginAutoRecoveryIfItCanFinish(const QUuid& takeID, bool slowNetwork);
    void beginAutoRecovery(const QUuid& takeID, bool slowNetwork);
    void startAutoRecovery(const QUuid& takeID);
    bool moveRetryToBackground();
    bool handOffRetryToBackground(const QString& trigger);
    void presentHostRecoveryFallback(const std::optional<QUuid>& takeID, const std::optional<QString>& copy);
    void publishAutoRecovery(const QString& stage, const std::optional<QUuid>& takeID);
    bool retryDegradedFinal(const DegradedFinalRetryContext& context);
    void startRetryProcessing(bool armDeadline);
    void flashRetryRefused();
    void openRevealBox(const QString& finalText, const std::optional<QString>& banner, bool forceExpansion,
                       const std::optional<QString>& authoritativeText, bool recoveryEffects);
    void armPillCopyAffordance(const std::optional<QString>& banner);
    void transferPillVisualOwnershipToOrb();
    void forgetSecureTake(const QString& text);
    void snapHistory();
    void tickOfflineWords();
    void tickOfflineLadder();
    void switchOfflineLadderToFinishing();
    void clearOfflineLadder();
    QString offlineLadderCopy() const;
    QString linkDroppedCopy() const;
    void resetHintForPhase();
    void handleOfflineCapture(OfflineCapturePhase phase);
    void takeFailedOfflineAudioKept(const QString& onlineText, const std::optional<QString>& copyOverride);
    void setBannerFresh(const QString& text);
    QStringList keptSegments() const;
    void requestScrollTop();
    void scrollToBottom();
    void showRecoveredLines(const QStringList& lines);
    void setHintText(const QString& text, bool showsKey);
    void clearRetrySatellite();
    void abandonManualRecovery();
    void abandonPendingAutoRetake();
    void publishTake(const QString& label, const QString& detail);
    std::optional<QString> activeTraceRef() const;
    double uptimeMs() const;
    double keyEventSeconds() const;
    void cue(CueEventKind kind, bool silent = false);
    FlowFrame buildFrame() const;

    FlowStore& m_store;
    Clock& m_clock;
    AppEventBus& m_bus;
    std::shared_ptr<DictationService> m_dictation;
    std::shared_ptr<EditService> m_edit;
    // The locked intake, shared with the services' sinks so that a sink
    // that outlives the engine finds it gone.
    struct IntakeQueue {
        std::mutex lock;
        std::vector<PendingIntake> entries;
        FlowEngine* engine = nullptr;
    };
    static void push(const std::weak_ptr<IntakeQueue>& queue, std::int64_t generation, ServiceIntake intake);
    DictationEventSink dictationSink(std::int64_t generation) const;
    std::shared_ptr<IntakeQueue> m_intake;
    std::int64_t m_takeGeneration = 0;

    // Take progress.
    QStringList m_takeSegments;
    double m_processingStartAt = 0;
    std::optional<double> m_finalTimeoutDue;
    std::optional<double> m_finalTimeoutAbsoluteCapDue;
    bool m_processingStillWorkingShown = false;
    bool m_processingLongerThanUsualShown = false;
    bool m_deliveryProgressHintShown = false;
    bool m_deliveryStillSending = false;
    std::optional<double> m_lastDeliveryProgressAt;
    std::optional<std::int64_t> m_deliveryTotalFrames;
    bool m_deliveryCompleted = false;
    bool m_serviceReachedThisTake = false;
    bool m_pathInterruptedDuringTake = false;
    bool m_tapLatched = false;
    bool m_linkLostDuringTake = false;
    bool m_retryableFailurePresented = false;
    bool m_finalTimeoutRecoveryPending = false;
    bool m_lateFinalCheckInProgress = false;
    bool m_offlineCaptureActive = false;
    double m_offlineCaptureSince = 0;
    bool m_offlineEscalated = false;
    bool m_offlineWordsShown = false;
    std::optional<QString> m_liveReconnectStoppedCopy;
    bool m_retryPending = false;
    std::optional<QUuid> m_pendingRetryTakeID;
    double m_retryHotUntil = 0;
    double m_retryFlashUntil = 0;
    bool m_manualRecoveryInFlight = false;
    std::optional<QUuid> m_manualRecoveryTakeID;
    bool m_announceRetryInBackground = false;
    bool m_autoRecoveryInFlight = false;
    std::optional<QUuid> m_autoRecoveryTakeID;
    std::optional<double> m_autoRecoveryVisibleDue;
    std::optional<double> m_autoRecoveryAwaitingSealDue;
    std::optional<DegradedFinalRetryContext> m_degradedRetryContext;
    QString m_autoRecoveryCopy = QStringLiteral("slow internet \u2014 trying again, hang on");
    std::optional<TakeResult> m_pendingFormattingRetakeResult;

    // Clock, phase, settings.
    double m_now = 0;
    double m_stepFactor = 0;
    FlowPhase m_phase = FlowPhase::rest;
    FlowSettings m_settings;

    double m_holdUntil = 0;
    double m_editHideAt = 0;
    double m_cancelHideAt = 0;
    double m_expFaintUntil = 0;

    // Pointer and keys.
    bool m_hovered = false;
    bool m_orbNear = false;
    bool m_groupHover = false;
    bool m_canEdit = false;
    bool m_editOpen = false;
    bool m_expanded = false;
    int m_boxHostCount = 0;
    bool m_pressed = false;
    bool m_keepCollapsed = false;
    bool m_editAvailableBeforeTalk = false;
    double m_listenStartAt = 0;
    EndOfSpeechInfo::Source m_lastStopSource = EndOfSpeechInfo::Source::unspecified;
    double m_lastListenedMs = 0;
    std::optional<EscapeConfirmation> m_escapeConfirmation;
    std::optional<double> m_micLiveAt;
    double m_pressStart = 0;
    bool m_pressedFromIdle = false;
    double m_keyPressStart = 0;
    bool m_keyPressedFromIdle = false;
    bool m_fnHeld = false;

    HintContent m_hintContent{QStringLiteral("tap / hold to talk"), true, HintAccent::idle, HintSeverity::info};
    QString m_hint2Verb = QStringLiteral("to edit");
    std::int64_t m_takeRating = 0;
    bool m_takeRatable = false;

    // Pill.
    double m_pillWaveFreezeAt = 0;
    double m_pillWaveFreezeMicLevel = 0;
    double m_pillProcessingSettle = 0;
    double m_pillProcessingExitStartedAt = 0;
    double m_pillProcessingExitUntil = 0;
    double m_doneMarkHoldUntil = 0;
    bool m_pillFaceSuppressedForTake = false;
    std::optional<QString> m_takeHostAppBundleID;
    std::optional<QString> m_settledTextAppBundleID;
    bool m_boxCopyMode = false;
    double m_copyAckUntil = 0;

    // Timers and hover deadlines.
    std::int64_t m_seq = 0;
    std::vector<Scheduled> m_scheduled;
    std::optional<double> m_groupLeaveAt;
    std::optional<double> m_editPaneCloseAt;
    std::optional<double> m_satSettingsLeaveAt;
    std::optional<double> m_satExpandLeaveAt;
    std::optional<double> m_satCancelLeaveAt;
    bool m_satEditHover = false;
    bool m_satSettingsHover = false;
    bool m_satExpandHover = false;
    bool m_satCancelHover = false;
    bool m_copyKeyRestHover = false;
    std::optional<HoverTarget> m_lastHoverTarget;
    bool m_hintHidden = false;
    double m_botHideAt = 0;
    std::vector<OrbBoxMenuItem> m_boxMenuItems;
    std::vector<OrbMenuItem> m_orbMenuItems;
    std::vector<HintFlash> m_hintFlashes;

    // Transcript.
    TranscriptModel m_tx;
    std::int64_t m_txSession = 0;
    std::int64_t m_scrollSerial = 0;
    std::optional<ScrollCommand> m_pendingScroll;
    bool m_userScrolledInTake = false;
    double m_boxGrowUp = 0;
    double m_boxGrowDown = 0;
    std::optional<double> m_holdTimerDue;
    std::int64_t m_holdTimerSession = 0;

    // Notes and committed text.
    std::optional<OrbSaid> m_orbNote;
    std::optional<QString> m_closedToast;
    std::optional<double> m_orbNoteUntil;
    std::optional<double> m_orbNoteSetAt;
    std::optional<QString> m_lastCommittedText;
    std::optional<QString> m_lastSessionEventText;
    bool m_manualCopyRevealPending = false;
    bool m_pendingRevealArmed = false;
    std::optional<QString> m_pendingRevealBanner;
    std::optional<QString> m_pendingRevealExactText;
    bool m_pendingRevealForcesExpansion = false;
    // The pending reveal is for a secure field: its text stays out of history.
    bool m_pendingRevealSecure = false;
    std::optional<QString> m_secureTakeText;
    double m_manualCopyYellowUntil = 0;
    std::optional<QString> m_manualCopyParkedBanner;
    double m_boxShakeUntil = 0;
    bool m_boxExpansionAllowed = true;
    bool m_hostPasteVerificationPending = false;
    double m_manualCopySatUntil = 0;
    double m_manualCopyRetainUntil = 0;
    double m_manualCopyHoverRevealUntil = 0;
    bool m_freshDictationPending = false;
    double m_copyHintUntil = 0;
    double m_bannerFreshUntil = 0;
    std::optional<QString> m_bannerFreshText;
    bool m_micAccessLostDuringTake = false;

    // Presentation values read by the pointer's near zone.
    double m_open = 0;
    double m_exp = 0;
    double m_pillPop = 0;
    double m_pillCopyFocus = 0;
    double m_pillExtraW = 0;
    double m_selectionPillProgress = 0;
    QString m_selectionPillText;
    std::optional<QString> m_selectionPillAppBundleID;
    QString m_selectionPillDisplayText;
    std::optional<QString> m_selectionPillDisplayAppBundleID;
    bool m_flipY = false;

    // Microphone.
    std::vector<OrbAnnouncement> m_heldAnnouncements;
    bool m_editResultKeptInOrb = false;
    bool m_editRecoveryAutoExpanded = false;
    GlowColor m_glowColor = restGlow;
    double m_eyeOpen = 0;
    FlowFrame::Point m_lightTarget{-0.42, -0.52};
    FlowFrame::Point m_light{-0.42, -0.52};
    double m_micLevel = 0;
    double m_micRawPeak = 0;
    std::optional<double> m_micSilentSince;
    double m_micAccessPolledAt = 0;
    PillSign m_pillSignLatch = PillSign::none;
    bool m_pillSignHover = false;
    bool m_pillSignHoverForced = false;
    double m_h2f = 0;
    double m_setFade = 0;
    double m_expFade = 0;
    double m_ref = 0;
    double m_cxf = 0;
    double m_eo = 0;
    double m_activeChromeReveal = 0;
    bool m_copyKeyGhost = false;
    double m_shakeUntil = 0;
    // What the box settled on last: a dictation or an edit.
    enum class SettledTurn { dictation, edit };
    std::optional<SettledTurn> m_lastSettledTurn;
    bool m_singleEventReview = false;
    double m_histShakeUntil = 0;
    double m_copyFlashUntil = 0;
    bool m_panelMenuSawActiveTake = false;
    double m_orbMenuCenterX = 0;
    double m_orbMenuTop = 0;
    std::optional<HeyVeskConversationPresentation> m_heyVeskConversation;
    bool m_heyVeskConversationPresented = false;
    std::optional<OrbUndoOffer> m_heyVeskUndo;
    double m_undoLetGoAt = 0;
    bool m_boxEditorFocused = false;
    std::optional<Box> m_availableBox;
    std::optional<Box> m_screenVisibleSize;
    std::optional<Box> m_compactConversationFit;
    std::optional<Box> m_maxiConversationFit;
    double m_maxiFloorH = 0;
    bool m_userScrollGestureActive = false;
    bool m_gestureDeferredFit = false;
    std::optional<QString> m_lastEditHint;
    std::optional<QString> m_activeContextCardKind;
    std::optional<QString> m_activeOwnBoxContextKind;
    std::optional<QString> m_externalEditBaseText;
    std::optional<QString> m_pendingSpokenEditBase;
    QString m_editBaseText;
    double m_boxW = boxWidthFloor();
    double m_boxWTarget = m_boxW;
    double m_boxGrowDownTarget = 0;
    double m_fitRequestedW = m_boxW;
    double m_fitRequestedH = 108;
    bool m_boxMaxi = false;
    bool m_boxOnLeft = false;
    double m_edgeRoomLeft = std::numeric_limits<double>::max();
    double m_edgeRoomRight = std::numeric_limits<double>::max();
    std::int64_t m_waveSlot = 0;
    double m_waveSum = 0;
    std::int64_t m_waveCount = 0;
    double m_wavePeak = 0;
    std::vector<double> m_waveHistory = std::vector<double>(20, 0.0);
};

} // namespace vesk::app
