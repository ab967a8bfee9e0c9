#include "VeskKit/Diagnostics/AppEventBus.h"

#include "Platform/Linux/SettingsUserDefaults.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Log.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QUuid>
#include <QVariant>

#include <coroutine>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>

namespace vesk {

VESK_LOGGING_CATEGORY(lcEventBus, "EventBus")

namespace {

// Where a suspended consumer is resumed: its own thread's event loop, or the
// main thread's when it has none. Always queued, so a wake-up never runs the
// consumer inside the publisher's call.
QPointer<QObject> resumeContext() {
    if (auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread())) return dispatcher;
    return QCoreApplication::instance();
}

void resumeLater(const QPointer<QObject>& context, std::coroutine_handle<> handle) {
    if (!handle) return;
    if (context) {
        QMetaObject::invokeMethod(context.data(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    } else {
        handle.resume();
    }
}

} // namespace

namespace detail {

struct AppEventChannel {
    enum class Yield { enqueued, dropped, terminated };

    explicit AppEventChannel(std::size_t capacity) : capacity(capacity) {}

    Yield yield(const AppEvent& event) {
        std::coroutine_handle<> waiter;
        QPointer<QObject> context;
        bool dropped = false;
        {
            std::lock_guard lock(mutex);
            if (ended) return Yield::terminated;
            buffer.push_back(event);
            if (buffer.size() > capacity) {
                buffer.pop_front();
                dropped = true;
            }
            waiter = std::exchange(this->waiter, {});
            context = waiterContext;
        }
        resumeLater(context, waiter);
        return dropped ? Yield::dropped : Yield::enqueued;
    }

    std::optional<AppEvent> pop() {
        std::lock_guard lock(mutex);
        if (ended || buffer.empty()) return std::nullopt;
        AppEvent event = std::move(buffer.front());
        buffer.pop_front();
        return event;
    }

    void finish() {
        std::coroutine_handle<> waiter;
        QPointer<QObject> context;
        std::function<void()> termination;
        {
            std::lock_guard lock(mutex);
            if (ended) return;
            ended = true;
            buffer.clear();
            waiter = std::exchange(this->waiter, {});
            context = waiterContext;
            termination = std::exchange(onTermination, {});
        }
        resumeLater(context, waiter);
        if (termination) termination();
    }

    bool isEnded() const {
        std::lock_guard lock(mutex);
        return ended;
    }

    // Suspends a consumer until an event arrives or the channel ends.
    struct Awaiter {
        AppEventChannel& channel;
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> handle) {
            std::lock_guard lock(channel.mutex);
            if (channel.ended || !channel.buffer.empty()) return false;
            channel.waiter = handle;
            channel.waiterContext = resumeContext();
            return true;
        }
        void await_resume() const noexcept {}
    };

    mutable std::mutex mutex;
    std::deque<AppEvent> buffer;
    const std::size_t capacity;
    bool ended = false;
    std::coroutine_handle<> waiter;
    QPointer<QObject> waiterContext;
    std::function<void()> onTermination;
};

struct AppEventBusState {
    std::shared_ptr<platform::UserDefaults> defaults;
    Clock* clock = nullptr;

    mutable std::mutex mutex;
    std::deque<AppEvent> ring;
    std::map<QUuid, std::shared_ptr<AppEventChannel>> subscribers;
    std::map<QString, std::int64_t> counters;
    bool flushScheduled = false;
    std::int64_t droppedYields = 0;
    TimerHandle flushTimer;

    void flush() {
        std::map<QString, std::int64_t> snapshot;
        {
            std::lock_guard lock(mutex);
            flushScheduled = false;
            snapshot = counters;
        }
        QVariantMap stored;
        for (const auto& [name, count] : snapshot) stored.insert(name, QVariant::fromValue<qlonglong>(count));
        defaults->setDictionary(AppEventBus::countersKey, stored);
    }
};

} // namespace detail

namespace {

// Counters as stored by an earlier launch: a dictionary whose every value is
// an integer, or nothing at all.
std::map<QString, std::int64_t> loadCounters(const platform::UserDefaults& defaults) {
    const auto stored = defaults.dictionary(AppEventBus::countersKey);
    if (!stored) return {};
    std::map<QString, std::int64_t> counters;
    for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
        const QVariant& value = it.value();
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            counters[it.key()] = value.toLongLong();
            break;
        case QMetaType::ULongLong:
            if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max())) return {};
            counters[it.key()] = value.toLongLong();
            break;
        default:
            return {};
        }
    }
    return counters;
}

} // namespace

// MARK: AppEventStream

AppEventStream::AppEventStream(std::shared_ptr<detail::AppEventChannel> channel) : m_channel(std::move(channel)) {}

AppEventStream& AppEventStream::operator=(AppEventStream&& other) noexcept {
    if (this != &other) {
        cancel();
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

AppEventStream::~AppEventStream() {
    cancel();
}

QCoro::Task<std::optional<AppEvent>> AppEventStream::next(CancellationToken token) {
    // The frame keeps the channel, so a stream moved or dropped meanwhile
    // still ends this wait cleanly.
    auto channel = m_channel;
    if (!channel) co_return std::nullopt;
    auto registration = token.onCancel([channel] { channel->finish(); });
    for (;;) {
        if (auto event = channel->pop()) co_return event;
        if (channel->isEnded()) co_return std::nullopt;
        co_await detail::AppEventChannel::Awaiter{*channel};
    }
}

std::optional<AppEvent> AppEventStream::tryNext() {
    return m_channel ? m_channel->pop() : std::nullopt;
}

void AppEventStream::cancel() {
    if (m_channel) m_channel->finish();
}

bool AppEventStream::isActive() const {
    return m_channel && !m_channel->isEnded();
}

// MARK: AppEventBus

AppEventBus& AppEventBus::shared() {
    // Never destroyed: other static destructors may still publish.
    static auto* bus = new AppEventBus(
        std::make_shared<platform::SettingsUserDefaults>(platform::SettingsUserDefaults::suitePath()), Clock::system());
    return *bus;
}

AppEventBus::AppEventBus(std::shared_ptr<platform::UserDefaults> defaults, Clock& clock)
    : m_state(std::make_shared<detail::AppEventBusState>()) {
    m_state->defaults = std::move(defaults);
    m_state->clock = &clock;
    m_state->counters = loadCounters(*m_state->defaults);
}

AppEventBus::~AppEventBus() {
    std::lock_guard lock(m_state->mutex);
    m_state->flushTimer.cancel();
}

void AppEventBus::publish(const AppEvent& event) {
    std::vector<std::shared_ptr<detail::AppEventChannel>> channels;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->ring.push_back(event);
        while (m_state->ring.size() > static_cast<std::size_t>(ringCapacity)) m_state->ring.pop_front();
        channels.reserve(m_state->subscribers.size());
        for (const auto& [id, channel] : m_state->subscribers) channels.push_back(channel);
    }

    std::int64_t dropped = 0;
    for (const auto& channel : channels) {
        if (channel->yield(event) == detail::AppEventChannel::Yield::dropped) ++dropped;
    }
    if (dropped > 0) {
        std::lock_guard lock(m_state->mutex);
        m_state->droppedYields += dropped;
    }

    // Labels and details are fixed-vocabulary key=value text; a field that
    // carries user text is hashed where the detail is written.
    QString line = event.label + QLatin1Char(' ');
    if (event.detail) line += *event.detail;
    switch (event.severity) {
    case AppEvent::Severity::info:
        qCInfo(lcEventBus).noquote() << line;
        break;
    case AppEvent::Severity::warning:
        qCWarning(lcEventBus).noquote() << line;
        break;
    case AppEvent::Severity::error:
        qCCritical(lcEventBus).noquote() << line;
        break;
    }
}

void AppEventBus::publish(AppEvent::Category category, AppEvent::Severity severity, const QString& label,
                          const std::optional<QString>& detail) {
    publish(AppEvent(category, severity, label, detail, *m_state->clock));
}

std::vector<AppEvent> AppEventBus::recent(int count) const {
    std::lock_guard lock(m_state->mutex);
    if (count <= 0) return {};
    const auto n = std::min(static_cast<std::size_t>(count), m_state->ring.size());
    return std::vector<AppEvent>(m_state->ring.rbegin(), m_state->ring.rbegin() + static_cast<std::ptrdiff_t>(n));
}

AppEventStream AppEventBus::stream(int buffer) {
    const QUuid id = QUuid::createUuid();
    auto channel = std::make_shared<detail::AppEventChannel>(static_cast<std::size_t>(std::max(buffer, 1)));
    std::weak_ptr<detail::AppEventBusState> weak = m_state;
    channel->onTermination = [weak, id] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->subscribers.erase(id);
        }
    };
    {
        std::lock_guard lock(m_state->mutex);
        m_state->subscribers.emplace(id, channel);
    }
    return AppEventStream(std::move(channel));
}

std::int64_t AppEventBus::droppedEventCount() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->droppedYields;
}

void AppEventBus::incrementCounter(const QString& name) {
    bool needsFlush = false;
    {
        std::lock_guard lock(m_state->mutex);
        auto& count = m_state->counters[name];
        if (count < std::numeric_limits<std::int64_t>::max()) ++count;
        if (!m_state->flushScheduled) {
            m_state->flushScheduled = true;
            needsFlush = true;
        }
    }
    if (needsFlush) scheduleFlush();
}

std::map<QString, std::int64_t> AppEventBus::counters() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->counters;
}

void AppEventBus::flushCounters() {
    m_state->flush();
}

void AppEventBus::scheduleFlush() {
    std::weak_ptr<detail::AppEventBusState> weak = m_state;
    auto arm = [weak] {
        auto state = weak.lock();
        if (!state) return;
        TimerHandle timer = state->clock->schedule(counterFlushDelay, [weak] {
            if (auto alive = weak.lock()) alive->flush();
        });
        std::lock_guard lock(state->mutex);
        state->flushTimer = timer;
    };
    // The timer lives on the main thread's loop: a worker of the pool or of
    // a serial executor has a dispatcher but never runs it, and a timer armed
    // there would never fire, leaving the flush scheduled for good.
    if (isMainThread()) {
        arm();
    } else {
        postToMain(arm);
    }
}

} // namespace vesk
