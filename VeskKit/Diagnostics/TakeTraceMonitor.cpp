#include "VeskKit/Diagnostics/TakeTraceMonitor.h"

#include "VeskKit/Core/Json.h"

#include <mutex>
#include <set>

namespace vesk {

struct TakeTraceMonitor::Core {
    explicit Core(AppEventBus& bus) : bus(bus) {}

    AppEventBus& bus;
    mutable std::mutex mutex;
    std::set<std::int64_t> openGenerations;
    std::optional<TaskHandle> task;
    bool started = false;
    std::function<void(const QString&)> onViolation;

    void violation(const QString& message) {
        std::function<void(const QString&)> hook;
        {
            std::lock_guard lock(mutex);
            hook = onViolation;
        }
        if (hook) hook(message);
    }
};

TakeTraceMonitor& TakeTraceMonitor::shared() {
    static auto* monitor = new TakeTraceMonitor(AppEventBus::shared());
    return *monitor;
}

TakeTraceMonitor::TakeTraceMonitor(AppEventBus& bus) : m_core(std::make_shared<Core>(bus)) {}

TakeTraceMonitor::~TakeTraceMonitor() {
    stop();
}

void TakeTraceMonitor::start() {
    {
        std::lock_guard lock(m_core->mutex);
        if (m_core->started) return;
        m_core->started = true;
    }
    auto stream = std::make_shared<AppEventStream>(m_core->bus.stream(streamBuffer));
    TaskHandle task = spawn([weak = std::weak_ptr<Core>(m_core), stream](CancellationToken token) -> QCoro::Task<void> {
        while (auto event = co_await stream->next(token)) {
            if (weak.expired()) co_return;
            TakeTraceMonitor::handleWith(weak, *event);
        }
    });
    std::lock_guard lock(m_core->mutex);
    m_core->task = task;
}

void TakeTraceMonitor::stop() {
    std::optional<TaskHandle> task;
    {
        std::lock_guard lock(m_core->mutex);
        task = std::exchange(m_core->task, std::nullopt);
        m_core->started = false;
        m_core->openGenerations.clear();
    }
    if (task) task->cancel();
}

bool TakeTraceMonitor::isStarted() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->started;
}

void TakeTraceMonitor::setOnViolation(std::function<void(const QString&)> hook) {
    std::lock_guard lock(m_core->mutex);
    m_core->onViolation = std::move(hook);
}

std::optional<std::int64_t> TakeTraceMonitor::generation(const QString& detail) {
    const qsizetype at = detail.indexOf(QLatin1String("gen="));
    if (at < 0) return std::nullopt;
    qsizetype end = at + 4;
    while (end < detail.size() && detail.at(end).isNumber()) ++end;
    const QStringView run = QStringView(detail).mid(at + 4, end - at - 4);
    if (run.isEmpty()) return std::nullopt;
    for (const QChar c : run) {
        if (c < u'0' || c > u'9') return std::nullopt; // other scripts' numerals do not count
    }
    return parseInt64Strict(run);
}

QString TakeTraceMonitor::outcome(const QString& detail) {
    const qsizetype at = detail.indexOf(QLatin1String("outcome="));
    if (at < 0) return QStringLiteral("unknown");
    qsizetype end = at + 8;
    while (end < detail.size() && !detail.at(end).isSpace()) ++end;
    const QString run = detail.mid(at + 8, end - at - 8);
    return run.isEmpty() ? QStringLiteral("unknown") : run;
}

void TakeTraceMonitor::handle(const AppEvent& event) {
    handleWith(m_core, event);
}

void TakeTraceMonitor::handleWith(const std::weak_ptr<Core>& weak, const AppEvent& event) {
    const auto core = weak.lock();
    if (!core || event.category != AppEvent::Category::take) return;
    if (event.label == u"take.forceRecovered") {
        core->bus.incrementCounter(QStringLiteral("take.forceRecovered"));
        return;
    }
    const bool started = event.label == u"take.started";
    const bool ended = event.label == u"take.ended";
    const bool cancelled = event.label == u"take.cancelled";
    if (!started && !ended && !cancelled) return;
    const auto gen = event.detail ? generation(*event.detail) : std::nullopt;
    if (!gen) return;

    if (started) {
        bool wasOpen = false;
        {
            std::lock_guard lock(core->mutex);
            wasOpen = !core->openGenerations.insert(*gen).second;
            if (core->openGenerations.size() > maxOpenGenerations) core->openGenerations = {*gen};
        }
        if (wasOpen)
            core->violation(QStringLiteral("take.started for a generation already open: gen=") + QString::number(*gen));
        core->bus.incrementCounter(QStringLiteral("take.started"));
    } else if (ended) {
        bool wasOpen = false;
        {
            std::lock_guard lock(core->mutex);
            wasOpen = core->openGenerations.erase(*gen) > 0;
        }
        if (!wasOpen)
            core->violation(QStringLiteral("take.ended for a generation that was not open (double-terminal): gen=") +
                            QString::number(*gen));
        core->bus.incrementCounter(QStringLiteral("take.ended.") + outcome(*event.detail));
    } else {
        {
            std::lock_guard lock(core->mutex);
            core->openGenerations.erase(*gen);
        }
        core->bus.incrementCounter(QStringLiteral("take.cancelled"));
    }
}

} // namespace vesk
