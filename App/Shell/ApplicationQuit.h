#pragma once

#include "App/Shell/TerminationDrain.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace vesk::app {

// What the quit path reads of the software-update controller: whether the
// quit under way is its relaunch to install an update.
class UpdateQuitCenter {
public:
    virtual ~UpdateQuitCenter() = default;
    virtual void noteQuitArrived() = 0;
    // The update framework is relaunching to install.
    virtual bool handlerInvoked() const = 0;
    virtual bool earlierQuitsMayArrive() const = 0;
    virtual bool quitCameFromAnotherApp() const = 0;
    virtual bool restartIsAutomatic() const = 0;
    virtual bool automaticQuitStillFits() const = 0;
    // A take holds the quit: true when the centre will wait for it (a
    // user-asked restart), false when it gives an automatic restart back.
    virtual bool quitArrivedDuringTake() = 0;
};

// The application's answer to a request to terminate.
enum class TerminateReply { cancel, now, later };

// The quit half of the application delegate: decides between an ordinary quit
// and an update relaunch, holds an update relaunch while a take or other
// deferred work is in flight, and runs one bounded drain per accepted quit
// with exactly one reply. Main thread only.
class ApplicationQuit {
public:
    static constexpr Duration idleDeadline = std::chrono::milliseconds(200);
    static constexpr Duration pendingDeadline = std::chrono::milliseconds(3000);
    static constexpr Duration updateRetryInterval = std::chrono::seconds(2);

    struct Hooks {
        std::function<bool()> runningTests;
        std::function<bool()> diskImageInstallInProgress;
        // A take, the orb's done phase, onboarding practice: anything a
        // relaunch must not cut.
        std::function<bool()> takeIsRunning;
        std::function<bool()> pendingHistoryDeletes;
        // Hotkey presses on their way to the main thread.
        std::function<int()> hotkeyInFlight;
        // Under the hotkey lock: when no press is in flight, stop handing
        // presses over and answer true.
        std::function<bool()> closeHotkeyIfIdle;
        // Whether anything must be drained (the store, writes, evidence...).
        std::function<bool()> probePendingWork;
        std::function<void()> cancelTakeForQuit;
        // The drain itself; `updateQuit` skips what an update must not run.
        std::function<QCoro::Task<void>(bool workPending, bool updateQuit, CancellationToken)> drain;
        // Completes a "later" reply.
        std::function<void(bool authorize)> replyToTerminate;
        // Asks the application to terminate (the path back into shouldTerminate).
        std::function<void()> terminate;
        std::function<void()> resumeAfterCancelledTermination;
        // The permission evidence log.
        std::function<void(QString name, QVariantMap fields)> recordEvidence;
    };

    ApplicationQuit(Hooks hooks, UpdateQuitCenter& center, AppEventBus& bus, Clock& clock);
    ~ApplicationQuit();

    TerminateReply shouldTerminate();
    // The voice-session tracking calls this when a runtime returns to rest
    // or idle: restarts a held update quit once nothing holds it.
    void finishUpdateQuitIfTakeEnded();

    bool terminationDrainStarted() const { return m_drainStarted; }
    bool updateQuitAfterTake() const { return m_updateQuitAfterTake; }
    bool updateQuitMustWait() const;
    bool lastWindowClosedQuits() const { return false; }

private:
    struct Request {
        bool update = false;
        bool fromAnotherApp = false;
    };
    void holdUpdateQuit();
    void reply(Request request);
    void authorize();
    void decline(bool rehold, bool fromAnotherApp);
    bool centreWantsQuit() const;
    static QCoro::Task<void> retryLoop(std::weak_ptr<bool> alive, ApplicationQuit* self, CancellationToken token);

    Hooks m_hooks;
    UpdateQuitCenter& m_center;
    AppEventBus& m_bus;
    Clock& m_clock;
    bool m_drainStarted = false;
    bool m_updateQuitAfterTake = false;
    TaskHandle m_updateQuitRetry;
    std::unique_ptr<TerminationDrain> m_drain;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vesk::app
