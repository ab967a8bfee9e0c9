#pragma once

#include "Platform/NetworkPath.h"

#include <mutex>

namespace vesk::platform {

// A network path that tests set by hand. Reports are delivered synchronously
// on the thread that pushes them (or calls start()), in push order.
class SimNetworkPath final : public NetworkPathMonitor {
public:
    explicit SimNetworkPath(NetworkPathSnapshot initial = {NetworkPathStatus::satisfied, false, false,
                                                           {NetworkInterfaceKind::wiredEthernet}});

    void start(Handler handler) override;
    void cancel() override;

    // Becomes the current path; reported at once while started.
    void push(NetworkPathSnapshot snapshot);
    NetworkPathSnapshot current() const;
    int startCount() const;
    bool isCancelled() const;

private:
    mutable std::recursive_mutex m_mutex;
    NetworkPathSnapshot m_current;
    Handler m_handler;
    int m_startCount = 0;
    bool m_cancelled = false;
};

} // namespace vesk::platform
