#include "VeskKit/Diagnostics/MainThreadWatchdog.h"

#include "Platform/Linux/SettingsUserDefaults.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Diagnostics/StallSuspectSignpost.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <ucontext.h>

namespace vesk {

// MARK: Main-thread capture by signal

namespace {

// The handler's own frame and the signal trampoline come before the
// interrupted frame.
constexpr int kHandlerFrames = 2;
constexpr int kCaptureTimeoutMs = 250;

enum CaptureState : int { idle = 0, armed = 1, capturing = 2, captured = 3 };

// Everything the handler touches is static and preallocated: it runs on the
// stopped main thread and must not allocate or take a lock.
void* g_frames[MainThreadWatchdog::frameCapacity + kHandlerFrames];
std::atomic<int> g_frameCount{0};
std::atomic<void*> g_interruptedIP{nullptr};
std::atomic<int> g_captureState{idle};
std::atomic<MainThreadWatchdog::Unwinder> g_unwinder{&backtrace};
sem_t g_captureDone;
std::mutex g_captureMutex; // one capture at a time across watchdogs
bool g_handlerInstalled = false;

int captureSignal() {
    return SIGRTMIN + 4;
}

void* interruptedIP(void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

extern "C" void onCaptureSignal(int, siginfo_t*, void* context) {
    const int savedErrno = errno;
    int expected = armed;
    if (g_captureState.compare_exchange_strong(expected, capturing)) {
        g_interruptedIP.store(interruptedIP(context));
        g_frameCount.store(g_unwinder.load()(g_frames, MainThreadWatchdog::frameCapacity + kHandlerFrames));
        g_captureState.store(captured);
        sem_post(&g_captureDone);
    }
    errno = savedErrno;
}

bool installCaptureHandler() {
    static const bool installed = [] {
        if (sem_init(&g_captureDone, 0, 0) != 0) return false;
        // The unwinder loads its support library on first use, which
        // allocates: do that here, never first inside the handler.
        void* warm[4];
        backtrace(warm, 4);
        struct sigaction action {};
        action.sa_sigaction = onCaptureSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return sigaction(captureSignal(), &action, nullptr) == 0;
    }();
    g_handlerInstalled = installed;
    return installed;
}

timespec deadlineAfterMs(int ms) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000L;
    ts.tv_sec += ms / 1000 + ts.tv_nsec / 1'000'000'000L;
    ts.tv_nsec %= 1'000'000'000L;
    return ts;
}

} // namespace

// MARK: Watchdog

struct MainThreadWatchdog::Shared {
    std::mutex mutex; // State, the pace gate, the main thread's identity
    State state;
    CancellationSource pace;
    int pendingPaceSignals = 0;
    pthread_t mainThread{};

    std::mutex ownerMutex; // posted beats against destruction
    MainThreadWatchdog* owner = nullptr;
};

MainThreadWatchdog& MainThreadWatchdog::shared() {
    static auto* watchdog = new MainThreadWatchdog(
        AppEventBus::shared(),
        std::make_shared<platform::SettingsUserDefaults>(platform::SettingsUserDefaults::suitePath()), Clock::system());
    return *watchdog;
}

MainThreadWatchdog::MainThreadWatchdog(AppEventBus& bus, std::shared_ptr<platform::UserDefaults> defaults,
                                       Clock& clock, Configuration configuration)
    : m_bus(bus),
      m_defaults(std::move(defaults)),
      m_clock(clock),
      m_config(configuration),
      m_shared(std::make_shared<Shared>()) {
    m_shared->owner = this;
}

MainThreadWatchdog::MainThreadWatchdog(AppEventBus& bus, std::shared_ptr<platform::UserDefaults> defaults,
                                       Clock& clock)
    : MainThreadWatchdog(bus, std::move(defaults), clock, Configuration()) {}

MainThreadWatchdog::~MainThreadWatchdog() {
    stop();
    std::lock_guard lock(m_shared->ownerMutex);
    m_shared->owner = nullptr;
}

void MainThreadWatchdog::setUnwinder(Unwinder unwinder) {
    g_unwinder.store(unwinder ? unwinder : &backtrace);
}

double MainThreadWatchdog::uptime() const {
    return std::chrono::duration<double>(m_clock.uptime()).count();
}

void MainThreadWatchdog::setOnBeatPosted(std::function<void(double)> observer) {
    std::lock_guard lock(m_observerMutex);
    m_onBeatPosted = std::move(observer);
}

void MainThreadWatchdog::start() {
    std::lock_guard threadLock(m_threadMutex);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->state.running) return;
        m_shared->state.running = true;
        generation = ++m_shared->state.runGeneration;
    }
    auto recordMainThread = [weak = std::weak_ptr<Shared>(m_shared)] {
        if (auto shared = weak.lock()) {
            std::lock_guard lock(shared->mutex);
            shared->mainThread = pthread_self();
            shared->state.mainThreadKnown = true;
        }
    };
    if (isMainThread()) recordMainThread();
    else postToMain(recordMainThread);
    installCaptureHandler();

    if (m_thread.joinable()) m_thread.join(); // a stopped run still finishing its pass
    m_thread = std::thread([this, generation] {
        pthread_setname_np(pthread_self(), "vesk.watchdog"); // the kernel keeps 15 characters
        run(generation);
    });
}

void MainThreadWatchdog::stop() {
    std::lock_guard threadLock(m_threadMutex);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->state.running = false;
    }
    signalPace();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void MainThreadWatchdog::setBusy(bool busy) {
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->state.busy == busy) return;
        m_shared->state.busy = busy;
        if (!busy) {
            m_shared->state.idleSinceUptime = uptime();
            return;
        }
        m_shared->state.idleSinceUptime.reset();
    }
    signalPace();
}

void MainThreadWatchdog::signalPace() {
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->pendingPaceSignals;
    m_shared->pace.cancel();
}

double MainThreadWatchdog::nextWaitSeconds(double postUptime) const {
    std::lock_guard lock(m_shared->mutex);
    const auto& s = m_shared->state;
    if (s.busy || !s.idleSinceUptime) return m_config.beatInterval;
    return postUptime - *s.idleSinceUptime >= m_config.idleGraceSeconds ? m_config.idleBeatInterval
                                                                        : m_config.beatInterval;
}

bool MainThreadWatchdog::backtracesEnabled() const {
    if (m_config.stallBacktraceEnabled) return *m_config.stallBacktraceEnabled;
    return m_defaults->boolValue(stallBacktraceDefaultsKey).value_or(true);
}

void MainThreadWatchdog::run(std::uint64_t generation) {
    for (;;) {
        const double post = uptime();
        beginBeat(post);
        postBeat(post);
        std::function<void(double)> observer;
        {
            std::lock_guard lock(m_observerMutex);
            observer = m_onBeatPosted;
        }
        if (observer) observer(post);

        // The pace gate: a signal (busy again, stop) cuts the wait short,
        // and one given before the wait began still counts.
        const auto wait = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(nextWaitSeconds(post)));
        CancellationToken token;
        bool skipWait = false;
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->pace.isCancelled()) m_shared->pace = CancellationSource();
            if (m_shared->pendingPaceSignals > 0) {
                m_shared->pendingPaceSignals = 0;
                skipWait = true;
            }
            token = m_shared->pace.token();
        }
        if (!skipWait) m_clock.sleepBlocking(wait, token);
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->pace.isCancelled()) m_shared->pendingPaceSignals = 0;
        }

        sample();
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->state.running || m_shared->state.runGeneration != generation) return;
    }
}

void MainThreadWatchdog::beginBeat(double postUptime) {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->state.outstandingBeatPostUptime) return; // an earlier beat keeps its place
    m_shared->state.outstandingBeatPostUptime = postUptime;
    m_shared->state.sampledThisStall = false;
}

void MainThreadWatchdog::postBeat(double postUptime) {
    postToMain([weak = std::weak_ptr<Shared>(m_shared), postUptime] {
        auto shared = weak.lock();
        if (!shared) return;
        std::lock_guard ownerLock(shared->ownerMutex);
        if (!shared->owner) return;
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->state.running) return;
        }
        shared->owner->landBeat(postUptime, shared->owner->uptime());
    });
}

void MainThreadWatchdog::landBeat(double postUptime, double landUptime) {
    const double latencyMs = (landUptime - postUptime) * 1000.0;
    {
        std::lock_guard lock(m_shared->mutex);
        auto& s = m_shared->state;
        s.outstandingBeatPostUptime.reset();
        // Beats queued behind one long stall land with it: they are that stall.
        if (!(latencyMs > m_config.stallThresholdMs) || s.lastReportedBurstEndUptime > postUptime) return;
        s.lastReportedBurstEndUptime = landUptime;
        s.recentStallUptimes.push_back(landUptime);
        while (!s.recentStallUptimes.empty() && landUptime - s.recentStallUptimes.front() > stormWindowSeconds)
            s.recentStallUptimes.pop_front();
        if (static_cast<int>(s.recentStallUptimes.size()) > stormMaxPublishes) {
            // Counted below, not published.
            postUptime = std::nan("");
        }
    }
    m_bus.incrementCounter(QStringLiteral("main.stall"));
    if (latencyMs > 500) m_bus.incrementCounter(QStringLiteral("main.stall.500ms"));
    if (latencyMs > 1000) m_bus.incrementCounter(QStringLiteral("main.stall.1s"));
    if (std::isnan(postUptime)) return;

    QString detail = QString::number(static_cast<std::int64_t>(latencyMs)) + QStringLiteral("ms");
    if (landUptime >= postUptime) {
        if (const auto suspect = StallSuspectSignpost::mainThreadSuspect(postUptime, landUptime))
            detail += QStringLiteral(" suspect=") + *suspect;
    }
    m_bus.publish(AppEvent(uptime() * 1000.0, m_clock.now(), AppEvent::Category::mainThread,
                           AppEvent::Severity::warning, QStringLiteral("main.stall"), detail));
}

bool MainThreadWatchdog::claimSample(double nowUptime) {
    std::lock_guard lock(m_shared->mutex);
    auto& s = m_shared->state;
    if (!s.outstandingBeatPostUptime || !(nowUptime - *s.outstandingBeatPostUptime > m_config.sampleThresholdSeconds) ||
        s.sampledThisStall)
        return false;
    while (!s.recentSampleUptimes.empty() && nowUptime - s.recentSampleUptimes.front() > stormWindowSeconds)
        s.recentSampleUptimes.pop_front();
    if (static_cast<int>(s.recentSampleUptimes.size()) >= sampleMaxPerMinute) return false;
    s.sampledThisStall = true;
    s.recentSampleUptimes.push_back(nowUptime);
    return true;
}

void MainThreadWatchdog::sample() {
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->state.mainThreadKnown) return;
    }
    if (!claimSample(uptime()) || !backtracesEnabled()) return;
    const int count = captureMainThread();
    if (count == 0) return;
    const QString text = symbolicateTop(count);
    m_bus.incrementCounter(QStringLiteral("main.stall.backtrace"));
    m_bus.publish(AppEvent(uptime() * 1000.0, m_clock.now(), AppEvent::Category::mainThread,
                           AppEvent::Severity::warning, QStringLiteral("main.stall.backtrace"), text));
}

int MainThreadWatchdog::captureMainThread() {
    if (!g_handlerInstalled) return 0;
    pthread_t mainThread{};
    {
        std::lock_guard lock(m_shared->mutex);
        mainThread = m_shared->mainThread;
    }
    std::lock_guard captureLock(g_captureMutex);
    // A handler given up on by an earlier capture may still be unwinding
    // into the shared buffer; once it has finished, its late answer is
    // consumed before the next signal.
    switch (g_captureState.load()) {
    case capturing:
        return 0;
    case captured:
        while (sem_trywait(&g_captureDone) == 0) {
        }
        g_captureState.store(idle);
        break;
    default:
        break;
    }
    g_captureState.store(armed);
    if (pthread_kill(mainThread, captureSignal()) != 0) {
        g_captureState.store(idle);
        return 0;
    }
    auto awaitAnswer = [] {
        const timespec deadline = deadlineAfterMs(kCaptureTimeoutMs);
        int waited = 0;
        while ((waited = sem_clockwait(&g_captureDone, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
        }
        return waited == 0;
    };
    if (!awaitAnswer()) {
        // No answer in time: disarm, unless the handler has begun; then its
        // unwinding gets one more time-out, and a stuck one is left behind.
        int expected = armed;
        if (g_captureState.compare_exchange_strong(expected, idle)) return 0;
        if (!awaitAnswer()) return 0;
    }

    // The main thread runs again; copy out, innermost frame first.
    const int total = g_frameCount.load();
    void* const ip = g_interruptedIP.load();
    int first = std::min(kHandlerFrames, total);
    for (int i = 0; i < std::min(total, kHandlerFrames + 2); ++i) {
        if (g_frames[i] == ip) {
            first = i + 1;
            break;
        }
    }
    int count = 0;
    if (ip) m_frameBuffer[count++] = ip;
    for (int i = first; i < total && count < frameCapacity; ++i) m_frameBuffer[count++] = g_frames[i];
    g_captureState.store(idle);
    return count;
}

QString MainThreadWatchdog::symbolicateTop(int count) const {
    QStringList frames;
    for (int i = 0; i < std::min(count, 8); ++i) {
        void* address = m_frameBuffer[static_cast<std::size_t>(i)];
        Dl_info info{};
        if (dladdr(address, &info) != 0 && info.dli_sname && info.dli_saddr) {
            frames << QString::fromLatin1(info.dli_sname) + u'+' +
                          QString::number(static_cast<char*>(address) - static_cast<char*>(info.dli_saddr));
        } else {
            frames << QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(address), 16);
        }
    }
    return frames.join(QStringLiteral(" <- "));
}

} // namespace vesk
