#include "App/Shell/ApplicationQuit.h"

namespace vesk::app {

namespace {
const QString reasonKey = QStringLiteral("reason");
}

ApplicationQuit::ApplicationQuit(Hooks hooks, UpdateQuitCenter& center, AppEventBus& bus, Clock& clock)
    : m_hooks(std::move(hooks)), m_center(center), m_bus(bus), m_clock(clock),
      m_drain(std::make_unique<TerminationDrain>(clock)) {}

ApplicationQuit::~ApplicationQuit() { m_updateQuitRetry.cancel(); }

bool ApplicationQuit::updateQuitMustWait() const {
    return m_hooks.takeIsRunning() || m_hooks.pendingHistoryDeletes() || !QuitPendingWork::shared().isEmpty() ||
           m_hooks.hotkeyInFlight() > 0;
}

bool ApplicationQuit::centreWantsQuit() const {
    return m_center.handlerInvoked() || (m_center.earlierQuitsMayArrive() && m_center.quitCameFromAnotherApp());
}

TerminateReply ApplicationQuit::shouldTerminate() {
    if (m_hooks.runningTests()) return TerminateReply::now;
    if (m_hooks.diskImageInstallInProgress()) return TerminateReply::now;
    if (m_drainStarted) return TerminateReply::later;

    m_center.noteQuitArrived();
    Request request;
    if (m_center.handlerInvoked()) {
        request.update = true;
    } else if (!m_center.earlierQuitsMayArrive() || !m_center.quitCameFromAnotherApp()) {
        request.update = false;
    } else if (m_center.handlerInvoked() || !m_center.earlierQuitsMayArrive()) {
        request.update = true;
    } else if (updateQuitMustWait()) {
        m_bus.publish(AppEvent::Category::app, AppEvent::Severity::info, QStringLiteral("update.lateQuitDeclined"),
                      QStringLiteral("schema_version=1"));
        return TerminateReply::cancel;
    } else {
        request = {true, true};
    }

    if (request.update) {
        if (updateQuitMustWait()) {
            holdUpdateQuit();
            return TerminateReply::cancel;
        }
        if (!m_center.automaticQuitStillFits()) return TerminateReply::cancel;
    }

    m_updateQuitAfterTake = false;
    m_updateQuitRetry.cancel();
    m_drainStarted = true;
    m_hooks.recordEvidence(QStringLiteral("termination_requested"), {{reasonKey, QStringLiteral("user_or_system_quit")}});

    const bool pending = m_hooks.probePendingWork();
    m_bus.publish(AppEvent::Category::app, AppEvent::Severity::info, QStringLiteral("app.willTerminate"),
                  QStringLiteral("drain=") + (pending ? QStringLiteral("true") : QStringLiteral("false")));
    m_bus.flushCounters();
    if (pending) m_hooks.cancelTakeForQuit();

    auto drain = [hooks = m_hooks, pending, update = request.update](CancellationToken token) {
        return hooks.drain(pending, update, token);
    };
    std::weak_ptr<bool> alive = m_alive;
    m_drain->start(pending ? pendingDeadline : idleDeadline, std::move(drain), [this, alive, request] {
        if (alive.lock()) reply(request);
    });
    return TerminateReply::later;
}

void ApplicationQuit::reply(Request request) {
    if (!request.update) {
        authorize(); // an ordinary quit is always let through, drained or cut off
        return;
    }
    if (!request.fromAnotherApp && !centreWantsQuit()) {
        decline(false, request.fromAnotherApp); // the update has gone away
        return;
    }
    if (!m_center.automaticQuitStillFits()) {
        decline(false, request.fromAnotherApp);
        return;
    }
    if (updateQuitMustWait() || !m_hooks.closeHotkeyIfIdle()) {
        decline(true, request.fromAnotherApp);
        return;
    }
    authorize();
}

void ApplicationQuit::authorize() {
    m_hooks.recordEvidence(QStringLiteral("termination_authorized"), {{reasonKey, QStringLiteral("user_or_system_quit")}});
    qInfo("vesk: termination drain completed or reached its deadline \u2014 replying to AppKit");
    m_hooks.replyToTerminate(true);
}

void ApplicationQuit::decline(bool rehold, bool fromAnotherApp) {
    m_hooks.recordEvidence(QStringLiteral("termination_declined"), {{reasonKey, QStringLiteral("update_quit_not_quiet")}});
    m_drainStarted = false;
    // The replying drain's state outlives its owner, so it may go now.
    m_drain = std::make_unique<TerminationDrain>(m_clock);
    if (m_hooks.resumeAfterCancelledTermination) m_hooks.resumeAfterCancelledTermination();
    m_hooks.replyToTerminate(false);
    if (rehold && !fromAnotherApp) holdUpdateQuit();
}

void ApplicationQuit::holdUpdateQuit() {
    if (m_hooks.takeIsRunning() || m_center.restartIsAutomatic())
        m_updateQuitAfterTake = m_center.quitArrivedDuringTake();
    else
        m_updateQuitAfterTake = true;
    m_bus.publish(AppEvent::Category::app, AppEvent::Severity::info, QStringLiteral("update.quitHeldForTake"),
                  QStringLiteral("schema_version=1"));
    m_updateQuitRetry.cancel();
    if (!m_updateQuitAfterTake) return;
    auto body = [alive = std::weak_ptr<bool>(m_alive), this](CancellationToken token) {
        return retryLoop(alive, this, token);
    };
    m_updateQuitRetry = spawn(std::move(body));
}

QCoro::Task<void> ApplicationQuit::retryLoop(std::weak_ptr<bool> alive, ApplicationQuit* self, CancellationToken token) {
    while (true) {
        if (!alive.lock()) co_return;
        co_await self->m_clock.sleep(updateRetryInterval, token);
        if (!alive.lock() || !self->m_updateQuitAfterTake || token.isCancelled()) co_return;
        self->finishUpdateQuitIfTakeEnded();
    }
}

void ApplicationQuit::finishUpdateQuitIfTakeEnded() {
    if (!m_updateQuitAfterTake || updateQuitMustWait() || m_drainStarted) return;
    if (!centreWantsQuit()) {
        m_updateQuitAfterTake = false;
        return;
    }
    TerminationDrain::scheduleQuit([alive = std::weak_ptr<bool>(m_alive), this] {
        if (!alive.lock()) return;
        if (!m_updateQuitAfterTake || updateQuitMustWait() || m_drainStarted) return;
        if (!centreWantsQuit()) {
            m_updateQuitAfterTake = false;
            return;
        }
        m_hooks.terminate();
    });
}

} // namespace vesk::app
