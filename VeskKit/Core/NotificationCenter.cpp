#include "VeskKit/Core/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace vesk {

namespace detail {

// Emits one observer's deliveries. The connection to the context is Qt's own,
// so the choice between direct and queued delivery, and the cut-off when the
// context dies on its own thread, are Qt's thread-safe machinery.
class NotificationRelay : public QObject {
    Q_OBJECT
signals:
    void deliver(const vesk::Notification& notification);
};

struct NotificationObserver {
    QString name;
    const void* object = nullptr;
    NotificationCenter::Handler handler;
    std::atomic<bool> active{true};
    std::unique_ptr<NotificationRelay> relay; // only with a context

    void run(const Notification& notification) const {
        if (active.load()) handler(notification);
    }
};

struct NotificationCenterState {
    std::mutex mutex;
    std::vector<std::shared_ptr<NotificationObserver>> observers;
};

} // namespace detail

// MARK: Observation

NotificationObservation::NotificationObservation(std::shared_ptr<detail::NotificationObserver> observer,
                                                 std::weak_ptr<detail::NotificationCenterState> center)
    : m_observer(std::move(observer)), m_center(std::move(center)) {}

NotificationObservation::~NotificationObservation() {
    cancel();
}

NotificationObservation::NotificationObservation(NotificationObservation&& other) noexcept
    : m_observer(std::move(other.m_observer)), m_center(std::move(other.m_center)) {}

NotificationObservation& NotificationObservation::operator=(NotificationObservation&& other) noexcept {
    if (this != &other) {
        cancel();
        m_observer = std::move(other.m_observer);
        m_center = std::move(other.m_center);
    }
    return *this;
}

void NotificationObservation::cancel() {
    if (!m_observer) return;
    m_observer->active.store(false);
    if (auto center = m_center.lock()) {
        std::lock_guard lock(center->mutex);
        std::erase(center->observers, m_observer);
    }
    m_observer.reset();
}

bool NotificationObservation::isActive() const {
    return m_observer && m_observer->active.load();
}

// MARK: Centre

NotificationCenter::NotificationCenter() : m_state(std::make_shared<detail::NotificationCenterState>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::default_() {
    static NotificationCenter center;
    return center;
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo, const void* object) {
    std::vector<std::shared_ptr<detail::NotificationObserver>> targets;
    {
        std::lock_guard lock(m_state->mutex);
        for (const auto& observer : m_state->observers) {
            if (observer->name == name && (!observer->object || observer->object == object))
                targets.push_back(observer);
        }
    }
    const Notification notification{name, object, userInfo};
    // Handlers run outside the lock, so they may observe, cancel or post.
    for (const auto& observer : targets) {
        if (observer->relay)
            emit observer->relay->deliver(notification);
        else
            observer->run(notification);
    }
}

NotificationObservation NotificationCenter::observe(const QString& name, QObject* context, Handler handler,
                                                    const void* object) {
    auto observer = std::make_shared<detail::NotificationObserver>();
    observer->name = name;
    observer->object = object;
    observer->handler = std::move(handler);
    if (context) {
        observer->relay = std::make_unique<detail::NotificationRelay>();
        // The queued call holds the observer weakly: a cancelled observation
        // frees its handler at once.
        std::weak_ptr<detail::NotificationObserver> weak = observer;
        QObject::connect(observer->relay.get(), &detail::NotificationRelay::deliver, context,
                         [weak](const Notification& notification) {
                             if (auto strong = weak.lock()) strong->run(notification);
                         });
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->observers.push_back(observer);
    }
    return NotificationObservation(std::move(observer), m_state);
}

NotificationObservation NotificationCenter::observe(const QString& name, Handler handler, const void* object) {
    return observe(name, nullptr, std::move(handler), object);
}

} // namespace vesk

#include "NotificationCenter.moc"
