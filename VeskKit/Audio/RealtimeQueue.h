#pragma once

#include <QObject>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class QSocketNotifier;

namespace vesk {

// A fixed-capacity FIFO between exactly one producer thread and one consumer
// thread, without locks or allocation after construction: what an audio
// callback hands to the rest of the program. A push that does not fit is
// refused whole; the producer counts it as a drop.
template <typename T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit SpscRing(std::size_t capacity) : m_items(capacity + 1) {}
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    std::size_t capacity() const { return m_items.size() - 1; }

    // Producer only.
    std::size_t writeAvailable() const {
        const auto head = m_head.load(std::memory_order_relaxed);
        const auto tail = m_tail.load(std::memory_order_acquire);
        return capacity() - used(head, tail);
    }

    // Producer only: all `count` items or none.
    bool push(const T* items, std::size_t count) {
        const auto head = m_head.load(std::memory_order_relaxed);
        const auto tail = m_tail.load(std::memory_order_acquire);
        if (capacity() - used(head, tail) < count) return false;
        const auto size = m_items.size();
        std::size_t at = head;
        for (std::size_t i = 0; i < count; ++i) {
            m_items[at] = items[i];
            at = at + 1 == size ? 0 : at + 1;
        }
        m_head.store(at, std::memory_order_release);
        return true;
    }
    bool push(const T& item) { return push(&item, 1); }

    // Consumer only.
    std::size_t readAvailable() const {
        const auto tail = m_tail.load(std::memory_order_relaxed);
        const auto head = m_head.load(std::memory_order_acquire);
        return used(head, tail);
    }

    // Consumer only: up to `count` items into `out`; returns how many.
    std::size_t pop(T* out, std::size_t count) {
        const auto tail = m_tail.load(std::memory_order_relaxed);
        const auto head = m_head.load(std::memory_order_acquire);
        const auto n = std::min(count, used(head, tail));
        const auto size = m_items.size();
        std::size_t at = tail;
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = m_items[at];
            at = at + 1 == size ? 0 : at + 1;
        }
        m_tail.store(at, std::memory_order_release);
        return n;
    }
    bool pop(T& out) { return pop(&out, 1) == 1; }

    // Consumer only: drops up to `count` items.
    std::size_t skip(std::size_t count) {
        const auto tail = m_tail.load(std::memory_order_relaxed);
        const auto head = m_head.load(std::memory_order_acquire);
        const auto n = std::min(count, used(head, tail));
        m_tail.store((tail + n) % m_items.size(), std::memory_order_release);
        return n;
    }

private:
    std::size_t used(std::size_t head, std::size_t tail) const {
        return head >= tail ? head - tail : head + m_items.size() - tail;
    }

    std::vector<T> m_items;
    alignas(64) std::atomic<std::size_t> m_head{0};
    alignas(64) std::atomic<std::size_t> m_tail{0};
};

// Wakes the event loop of the thread that created it, from any thread, with
// one write to an eventfd: no lock, no allocation, so an audio callback may
// ring it. Rings made before the consumer runs coalesce into one call of
// `onRing`, which runs on the creating thread; it drains whatever was queued.
class Doorbell : public QObject {
    Q_OBJECT
public:
    explicit Doorbell(std::function<void()> onRing, QObject* parent = nullptr);
    ~Doorbell() override;

    void ring() noexcept;

private:
    void activated();

    std::function<void()> m_onRing;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::atomic<bool> m_pending{false};
};

} // namespace vesk
