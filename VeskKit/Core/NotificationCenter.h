#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace vesk {

struct Notification {
    QString name;
    // The poster's identity, compared by address only; never dereferenced.
    const void* object = nullptr;
    QVariantMap userInfo;
};

namespace detail {
struct NotificationObserver;
struct NotificationCenterState;
} // namespace detail

// Ends an observation when dropped or cancelled; after that no delivery
// starts, including one already queued for the observer's thread.
class NotificationObservation {
public:
    NotificationObservation() = default;
    ~NotificationObservation();
    NotificationObservation(NotificationObservation&& other) noexcept;
    NotificationObservation& operator=(NotificationObservation&& other) noexcept;
    NotificationObservation(const NotificationObservation&) = delete;
    NotificationObservation& operator=(const NotificationObservation&) = delete;

    void cancel();
    bool isActive() const;

private:
    friend class NotificationCenter;
    NotificationObservation(std::shared_ptr<detail::NotificationObserver> observer,
                            std::weak_ptr<detail::NotificationCenterState> center);
    std::shared_ptr<detail::NotificationObserver> m_observer;
    std::weak_ptr<detail::NotificationCenterState> m_center;
};

// In-process notifications by name. Thread-safe.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process's centre.
    static NotificationCenter& default_();

    // Delivers to every matching observer: at once when the observer's
    // context lives on the posting thread, otherwise queued to the context's
    // thread. Observers without a context run at once on the posting thread.
    void post(const QString& name, const QVariantMap& userInfo = {}, const void* object = nullptr);

    // `object` limits the observation to posts from that object; nullptr
    // accepts any. Deliveries stop when `context` is destroyed as well.
    [[nodiscard]] NotificationObservation observe(const QString& name, QObject* context, Handler handler,
                                                  const void* object = nullptr);
    [[nodiscard]] NotificationObservation observe(const QString& name, Handler handler, const void* object = nullptr);

private:
    std::shared_ptr<detail::NotificationCenterState> m_state;
};

} // namespace vesk

Q_DECLARE_METATYPE(vesk::Notification)
