#pragma once

#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vesk {

// Measures how long the main thread takes to run a small block posted to
// it and reports stalls: every late block is counted on the bus, a bounded
// number are published as "main.stall" with the suspect operation that
// overlapped them, and a block still waiting may get one backtrace of the
// blocked main thread. Runs on a thread of its own; beats fast while the
// interface is busy and slowly once it has been idle for a while.
//
// The backtrace is taken by a real-time signal sent to the main thread: its
// handler unwinds into a preallocated buffer and allocates nothing. When the
// handler does not answer in time, or its unwinding does not finish in time,
// no backtrace is reported and the watchdog goes on; the stall still is.
class MainThreadWatchdog {
public:
    static inline const QString stallBacktraceDefaultsKey = QStringLiteral("vesk.diagnostics.stallBacktrace");
    static inline const QString threadName = QStringLiteral("dev.tarnel.vesk.watchdog");
    static constexpr double stormWindowSeconds = 60;
    static constexpr int stormMaxPublishes = 20;
    static constexpr int sampleMaxPerMinute = 10;
    static constexpr int frameCapacity = 64;

    struct Configuration {
        double beatInterval = 0.1;     // seconds, while busy and during the idle grace
        double idleBeatInterval = 1.0; // seconds, after the idle grace
        double idleGraceSeconds = 5.0;
        double stallThresholdMs = 250;
        double sampleThresholdSeconds = 0.2;
        // Decides whether backtraces are taken; when absent the user default
        // does (on unless it is a boolean false).
        std::optional<bool> stallBacktraceEnabled{};
    };

    // Over the shared bus, the standard defaults and the system clock.
    static MainThreadWatchdog& shared();

    MainThreadWatchdog(AppEventBus& bus, std::shared_ptr<platform::UserDefaults> defaults, Clock& clock,
                       Configuration configuration);
    MainThreadWatchdog(AppEventBus& bus, std::shared_ptr<platform::UserDefaults> defaults, Clock& clock);
    ~MainThreadWatchdog(); // stops and joins the thread
    MainThreadWatchdog(const MainThreadWatchdog&) = delete;
    MainThreadWatchdog& operator=(const MainThreadWatchdog&) = delete;

    // Any thread; a second start while running does nothing.
    void start();
    void stop();
    void setBusy(bool busy);

    // Observer of each posted beat, on the watchdog thread (post uptime).
    void setOnBeatPosted(std::function<void(double)> observer);

    // The steps the loop runs, in uptime seconds; exposed so that their
    // rules can be checked without waiting for real stalls.
    void beginBeat(double postUptime);
    void landBeat(double postUptime, double landUptime);
    // Whether the outstanding beat is due for a backtrace now; a due one is
    // counted against the limits at once.
    bool claimSample(double nowUptime);
    // The wait before the next beat.
    double nextWaitSeconds(double postUptime) const;
    bool backtracesEnabled() const;

    // The stack walk the signal handler runs on the main thread (backtrace()
    // unless replaced): frames written, at most `capacity`. Must be
    // async-signal-safe.
    using Unwinder = int (*)(void** frames, int capacity);
    static void setUnwinder(Unwinder unwinder);

private:
    struct State {
        bool running = false;
        bool busy = true;
        std::optional<double> idleSinceUptime{};
        double lastReportedBurstEndUptime = 0;
        std::deque<double> recentStallUptimes;
        bool mainThreadKnown = false;
        std::optional<double> outstandingBeatPostUptime{};
        bool sampledThisStall = false;
        std::deque<double> recentSampleUptimes;
        std::uint64_t runGeneration = 0;
    };
    struct Shared;

    void run(std::uint64_t generation);
    void postBeat(double postUptime);
    void sample();
    int captureMainThread();
    QString symbolicateTop(int count) const;
    double uptime() const;
    void signalPace();

    AppEventBus& m_bus;
    std::shared_ptr<platform::UserDefaults> m_defaults;
    Clock& m_clock;
    Configuration m_config;
    std::shared_ptr<Shared> m_shared; // what posted beats reach, weakly
    std::thread m_thread;
    std::mutex m_threadMutex; // start/stop against each other
    std::mutex m_observerMutex;
    std::function<void(double)> m_onBeatPosted;
    std::array<void*, frameCapacity> m_frameBuffer{};
};

} // namespace vesk
