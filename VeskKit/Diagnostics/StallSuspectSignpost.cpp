#include "VeskKit/Diagnostics/StallSuspectSignpost.h"

#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Log.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace vesk {

VESK_LOGGING_CATEGORY(lcStallSuspect, "stall-suspect")

namespace {

struct MainInterval {
    QString suspect;
    double startUptime = 0;
    double endUptime = 0;
};

struct Record {
    std::mutex mutex;
    std::deque<MainInterval> intervals;
};

Record& record() {
    static auto* r = new Record; // never destroyed: late intervals may still end
    return *r;
}

std::atomic<Clock*> g_clock{nullptr};
std::atomic<unsigned long long> g_nextID{1};

double uptimeSeconds() {
    return std::chrono::duration<double>(StallSuspectSignpost::clock().uptime()).count();
}

} // namespace

std::optional<QString> StallSuspectSignpost::suspectName(const char* intervalName) {
    static const std::pair<const char*, const char*> table[] = {
        {"persist.save", "persist_save"},
        {"history.save", "history_save"},
        {"ownership.pass", "ownership_pass"},
        {"ax.readback", "ax_readback"},
        {"pasteboard.restore", "pasteboard_restore"},
        {"sync.fetchPending", "sync_fetch_pending"},
        {"sync.applyPush", "sync_apply_push"},
        {"sync.mergeRemote", "sync_merge_remote"},
    };
    for (const auto& [name, suspect] : table) {
        if (qstrcmp(name, intervalName) == 0) return QString::fromLatin1(suspect);
    }
    return std::nullopt;
}

void StallSuspectSignpost::setClock(Clock* clock) {
    g_clock.store(clock);
}

Clock& StallSuspectSignpost::clock() {
    Clock* clock = g_clock.load();
    return clock ? *clock : Clock::system();
}

void StallSuspectSignpost::clearRecordedIntervals() {
    std::lock_guard lock(record().mutex);
    record().intervals.clear();
}

StallSuspectSignpost::Scope::Scope(const char* name) : m_name(name), m_id(g_nextID.fetch_add(1)) {
    if (isMainThread()) {
        m_suspect = suspectName(name);
        if (m_suspect) m_start = uptimeSeconds();
    }
    qCDebug(lcStallSuspect, "begin %s id=%llu", m_name, m_id);
}

StallSuspectSignpost::Scope::~Scope() {
    qCDebug(lcStallSuspect, "end %s id=%llu", m_name, m_id);
    if (!m_suspect) return;
    const double end = uptimeSeconds();
    auto& r = record();
    std::lock_guard lock(r.mutex);
    r.intervals.push_back({std::move(*m_suspect), m_start, end});
    while (r.intervals.size() > static_cast<std::size_t>(recordCapacity)) r.intervals.pop_front();
}

std::optional<QString> StallSuspectSignpost::mainThreadSuspect(double overlappingStart, double end) {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    const MainInterval* best = nullptr;
    double bestOverlap = 0;
    for (const auto& interval : r.intervals) {
        const double overlap = std::min(interval.endUptime, end) - std::max(interval.startUptime, overlappingStart);
        if (overlap > bestOverlap) {
            best = &interval;
            bestOverlap = overlap;
        }
    }
    return best ? std::optional<QString>(best->suspect) : std::nullopt;
}

} // namespace vesk
