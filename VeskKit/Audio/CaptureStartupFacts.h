#pragma once

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace vesk {

// How one microphone start went; filled field by field as the start
// proceeds, read by the take driver for the take's latency trace.
class CaptureStartupFacts {
public:
    struct Snapshot {
        // A silent preparation had succeeded since the last system wake.
        std::optional<bool> preparedBeforeStart;
        // The start adopted a capture graph that silent preparation built.
        std::optional<bool> adoptedPreparedGraph;
        std::optional<bool> processFirstStart;
        // Milliseconds from opening the device to audio running.
        std::optional<double> startRunningMs;
        // Uptime in milliseconds when the first non-empty device buffer arrived.
        std::optional<double> firstDeviceBufferAtMs;
        // Press-time frames handed over when a take adopted the capture.
        std::optional<int> adoptedPrefixFrames;

        bool operator==(const Snapshot&) const = default;
    };

    Snapshot snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    // Changes the snapshot in one locked step.
    template <typename F>
    void update(F&& change) {
        std::lock_guard lock(m_mutex);
        change(m_value);
    }
    void reset(Snapshot value = {}) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    Snapshot m_value;
};

// Whether any capture has started in this process, and whether a capture
// start or a successful silent preparation happened since the last wake.
class CaptureProcessState {
public:
    static CaptureProcessState& shared();

    bool anyStartInProcess() const;
    bool startedSinceWake() const;
    bool preparedSinceWake() const;
    void setPreparedSinceWake(bool value);
    // A wake starts a new period; `anyStartInProcess` stays.
    void noteSystemWake();

    // The rule every microphone start follows before it opens its device:
    // the process state records the start, and `facts` records whether this
    // was the process's first start and whether the path was prepared (fields
    // already recorded stay, so the first start of a facts object wins).
    void noteCaptureStart(CaptureStartupFacts& facts);

private:
    mutable std::mutex m_mutex;
    bool m_anyStartInProcess = false;
    bool m_startedSinceWake = false;
    bool m_preparedSinceWake = false;
};

// One value prepared ahead of a capture, waiting for adoption. A producer
// reads a ticket, builds without the lock, then deposits with the ticket;
// every take-out moves the generation, so a value whose building began
// before a take-out (a capture start, a system wake) is never stored after it.
template <typename Value>
class PreparedCaptureSlot {
public:
    struct Held {
        Value value;
        QString key;
    };

    std::int64_t ticket() const {
        std::lock_guard lock(m_mutex);
        return m_generation;
    }

    // True when stored; the previous value is released outside the lock.
    bool deposit(Value value, const QString& key, std::int64_t ticket) {
        std::optional<Held> previous;
        {
            std::lock_guard lock(m_mutex);
            if (ticket != m_generation) return false;
            previous = std::exchange(m_held, Held{std::move(value), key});
        }
        return true;
    }

    std::optional<Held> take() {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        return std::exchange(m_held, std::nullopt);
    }

    bool isEmpty() const {
        std::lock_guard lock(m_mutex);
        return !m_held.has_value();
    }

private:
    mutable std::mutex m_mutex;
    std::int64_t m_generation = 0;
    std::optional<Held> m_held;
};

} // namespace vesk
