#pragma once

#include "Platform/Announcer.h"

#include <vector>

namespace vesk::platform {

// Records what would be spoken.
class SimAnnouncer final : public Announcer {
public:
    struct Posted {
        QString text;
        int priority = 0;
        bool operator==(const Posted&) const = default;
    };

    bool screenReaderEnabled() const override { return m_enabled; }
    void announce(const QString& text, int priority) override { m_posted.push_back({text, priority}); }

    void setScreenReaderEnabled(bool on) { m_enabled = on; }
    const std::vector<Posted>& posted() const { return m_posted; }

private:
    bool m_enabled = true;
    std::vector<Posted> m_posted;
};

} // namespace vesk::platform
