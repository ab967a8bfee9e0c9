#pragma once

#include <QString>

namespace vesk::platform {

// Spoken announcements of the screen reader. Priorities are the platform's
// levels: 10 low, 50 medium, 90 high. Main thread.
class Announcer {
public:
    virtual ~Announcer() = default;
    virtual bool screenReaderEnabled() const = 0;
    virtual void announce(const QString& text, int priority) = 0;
};

} // namespace vesk::platform
