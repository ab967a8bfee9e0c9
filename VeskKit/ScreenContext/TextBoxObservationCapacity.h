#pragma once

// Bounds how many text-box observation runs watch at once. A caller that
// finds every slot taken asks, through `onCapacity`, for the oldest run to
// be finished, and waits in 0.1 s slices on the gate's own serial queue.

#include "VeskKit/ScreenContext/TextBoxObservation.h"

#include <QCoro/QCoroTask>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vesk {

class SerialExecutor;

class TextBoxObservationCapacityGate {
public:
    static constexpr int defaultLimit = 8;

    explicit TextBoxObservationCapacityGate(int limit = defaultLimit);
    ~TextBoxObservationCapacityGate();

    int limit() const { return m_limit; }
    // Resumes once the caller holds a slot; `onCapacity` answers whether it
    // asked a run to finish.
    QCoro::Task<void> acquire(std::function<bool()> onCapacity);
    // The waiting itself, for a caller already off the main thread.
    void acquireBlocking(const std::function<bool()>& onCapacity);
    void release();
    int activeCount() const;

private:
    bool tryTake();

    const int m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_activeCount = 0;
    std::unique_ptr<SerialExecutor> m_queue;
};

namespace TextBoxObservationCapacity {
// The run with the smallest start among those not yet ended (ties: the
// first listed); none unless capacity is reached.
std::optional<QUuid> oldestTokenToFinalize(const std::vector<TextBoxObservationCapacityEntry>& existing,
                                           bool capacityReached);
} // namespace TextBoxObservationCapacity

} // namespace vesk
