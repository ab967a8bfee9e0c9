#pragma once

#include "App/Shell/MenuBarPopoverModel.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace vesk::test {

// The popover's ledger as a list of calls, with takes set by the test.
class RecordingPopoverTakes final : public app::PopoverTakes {
public:
    struct Reload {
        QString query;
        int windowLimit = 0;
        int recentLimit = 0;
        Duration at{};
    };

    explicit RecordingPopoverTakes(Clock* clock = nullptr) : m_clock(clock) {}

    bool attach() override {
        ++attaches;
        attached = true;
        return true;
    }
    bool isAttached() const override { return attached; }
    void setRecentLimit(int limit) override { recentLimit = limit; }
    QCoro::Task<void> reload(QString query, int windowLimit) override {
        reloads.push_back({query, windowLimit, recentLimit, m_clock ? m_clock->uptime() : Duration{}});
        co_return;
    }
    void refreshRecentTakes() override { ++recentRefreshes; }
    void refreshFailedTakes() override { ++failedRefreshes; }
    void pauseSaveObservation() override { observing = false; }
    void resumeSaveObservation() override { observing = true; }
    QStringList recentTakes() const override { return recent; }
    int failedCount() const override { return failed; }

    bool attached = false;
    int attaches = 0;
    int recentLimit = 0;
    std::vector<Reload> reloads;
    int recentRefreshes = 0;
    int failedRefreshes = 0;
    bool observing = true;
    QStringList recent;
    int failed = 0;

private:
    Clock* m_clock;
};

} // namespace vesk::test
