#pragma once

#include "Platform/Announcer.h"

namespace vesk::platform {

// Qt 6.4 has no announcement API: this only notes that an announcement was
// made, never its text (it may carry dictated words).
class LoggingAnnouncer final : public Announcer {
public:
    bool screenReaderEnabled() const override;
    void announce(const QString& text, int priority) override;
};

} // namespace vesk::platform
