#include "App/Shell/TerminationDrain.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

namespace vesk::app {

TerminationDrain::TerminationDrain(Clock& clock) : m_clock(clock) {}

TerminationDrain::~TerminationDrain() {
    m_state->deadline.cancel();
    m_state->work.cancel();
}

void TerminationDrain::start(Duration timeout, Drain drain, std::function<void()> reply) {
    if (m_started || m_state->replied) return;
    m_started = true;
    m_state->reply = std::move(reply);
    std::weak_ptr<State> weak = m_state;
    auto body = [drain = std::move(drain), weak](CancellationToken token) -> QCoro::Task<void> {
        co_await drain(token);
        if (auto state = weak.lock()) finish(state);
    };
    m_state->deadline = m_clock.schedule(timeout, [weak] {
        if (auto state = weak.lock()) finish(state);
    });
    m_state->work = spawn(std::move(body));
}

void TerminationDrain::finish(const std::shared_ptr<State>& state) {
    if (state->replied) return;
    state->replied = true;
    state->deadline.cancel();
    state->work.cancel();
    auto reply = std::move(state->reply);
    if (reply) reply();
}

void TerminationDrain::scheduleQuit(std::function<void()> body) {
    // A queued call runs from whichever loop the main thread is spinning,
    // including a menu's or a modal dialog's.
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(body));
}

QuitPendingWork& QuitPendingWork::shared() {
    static QuitPendingWork instance;
    return instance;
}

QUuid QuitPendingWork::add(Flush flush) {
    const QUuid token = QUuid::createUuid();
    m_flushes.emplace(token, std::move(flush));
    return token;
}

void QuitPendingWork::remove(const QUuid& token) { m_flushes.erase(token); }

std::vector<QuitPendingWork::Flush> QuitPendingWork::flushes() const {
    std::vector<Flush> all;
    for (const auto& [token, flush] : m_flushes) all.push_back(flush);
    return all;
}

} // namespace vesk::app
