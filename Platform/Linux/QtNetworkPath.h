#pragma once

#include "Platform/NetworkPath.h"

#include <QNetworkInformation>
#include <QObject>

#include <memory>

namespace vesk::platform {

// The path as Qt's network information backend sees it. Qt knows
// reachability and the transport medium only: a cellular path counts as
// expensive and nothing is ever constrained. Create, start and cancel on the
// main thread; reports arrive there. Without any loadable backend it reports
// one satisfied path without interfaces, the same as knowing nothing.
class QtNetworkPathMonitor final : public NetworkPathMonitor {
public:
    QtNetworkPathMonitor();
    ~QtNetworkPathMonitor() override;

    void start(Handler handler) override;
    void cancel() override;

    // Whether a backend could be loaded (tests skip on machines without one).
    static bool loadBackend();
    static NetworkPathSnapshot snapshotFrom(QNetworkInformation::Reachability reachability,
                                            QNetworkInformation::TransportMedium medium);

private:
    void report();

    Handler m_handler;
    std::unique_ptr<QObject> m_connections;
    bool m_cancelled = false;
};

} // namespace vesk::platform
