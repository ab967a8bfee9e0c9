#pragma once

#include "Platform/Clock.h"

#include <QString>

#include <optional>
#include <utility>

namespace vesk {

// Names the operations that may block the main thread (saves, history
// writes, accessibility reads, pasteboard restoration, sync merges) so that
// a trace shows them as intervals, and remembers the last 32 main-thread
// intervals with a known suspect name so that a stall report can name the
// one that overlapped it most. Process-wide; callable from any thread.
class StallSuspectSignpost {
public:
    StallSuspectSignpost() = delete;

    static constexpr int recordCapacity = 32;

    // Runs `body` inside an interval called `name` (a string literal) and
    // returns its result; an exception passes through after the interval
    // has ended and, when due, been recorded.
    template <typename F>
    static auto interval(const char* name, F&& body) -> decltype(body()) {
        Scope scope(name);
        return std::forward<F>(body)();
    }

    // The suspect of the recorded interval that overlaps [start, end]
    // (uptime seconds) the most; the older one on a tie.
    static std::optional<QString> mainThreadSuspect(double overlappingStart, double end);

    // "persist.save" -> "persist_save"; nothing for names that are never
    // suspects.
    static std::optional<QString> suspectName(const char* intervalName);

    // The clock whose uptime stamps the intervals; the watchdog reads the
    // same one. The system clock unless set.
    static void setClock(Clock* clock);
    static Clock& clock();
    static void clearRecordedIntervals();

private:
    class Scope {
    public:
        explicit Scope(const char* name);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const char* m_name;
        unsigned long long m_id;
        std::optional<QString> m_suspect;
        double m_start = 0;
    };
};

} // namespace vesk
