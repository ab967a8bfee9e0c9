#pragma once

#include "Platform/Clock.h"
#include "VeskKit/Core/Async.h"

#include <QUuid>

#include <functional>
#include <map>
#include <memory>

namespace vesk::app {

// One bounded drain before the process quits: the reply is sent exactly once,
// when the drain ends or when its deadline fires, whichever comes first; the
// deadline cancels what is left of the drain. Single-use. Main thread only.
class TerminationDrain {
public:
    using Drain = std::function<QCoro::Task<void>(CancellationToken)>;

    explicit TerminationDrain(Clock& clock);
    ~TerminationDrain();
    TerminationDrain(const TerminationDrain&) = delete;
    TerminationDrain& operator=(const TerminationDrain&) = delete;

    void start(Duration timeout, Drain drain, std::function<void()> reply);
    bool hasStarted() const { return m_started; }
    bool hasReplied() const { return m_state->replied; }

    // Every quit the application starts itself: runs `body` (which asks the
    // application to quit) from the main event loop, also while a menu or a
    // modal dialog runs its own loop.
    static void scheduleQuit(std::function<void()> body);

private:
    struct State {
        bool replied = false;
        TaskHandle work;
        TimerHandle deadline;
        std::function<void()> reply;
    };
    static void finish(const std::shared_ptr<State>& state);

    Clock& m_clock;
    bool m_started = false;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Pages that hold deferred work register a flush that an ordinary quit awaits
// and that an update quit waits for. Main thread only.
class QuitPendingWork {
public:
    using Flush = std::function<QCoro::Task<void>()>;

    static QuitPendingWork& shared();

    QUuid add(Flush flush);
    void remove(const QUuid& token);
    bool isEmpty() const { return m_flushes.empty(); }
    std::vector<Flush> flushes() const;

private:
    std::map<QUuid, Flush> m_flushes;
};

} // namespace vesk::app
