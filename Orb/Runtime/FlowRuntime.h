#pragma once

#include "Orb/Core/FlowStore.h"
#include "Orb/Engine/FlowEngine.h"
#include "Platform/LaunchEnvironment.h"
#include "VeskKit/Service/VeskEndpoint.h"

#include <QObject>

#include <memory>
#include <optional>

namespace vesk {
class DictationCoordinator;
class SettingsStore;
} // namespace vesk

namespace vesk::app {

// One overlay runtime: the flow engine it ticks and the take driver its
// services talk to. The display link, cues and mark come with the overlay's
// views; the environment needs the engine and the coordinator slot.
class FlowRuntime : public QObject {
    Q_OBJECT
public:
    explicit FlowRuntime(FlowStore& store, bool useDemoServices = false, Clock* clock = nullptr,
                         AppEventBus* bus = nullptr, QObject* parent = nullptr);
    ~FlowRuntime() override;

    FlowEngine& engine() { return m_engine; }
    const FlowEngine& engine() const { return m_engine; }

    std::shared_ptr<DictationCoordinator> dictationCoordinator;

    // Whether the overlay talks to the real service rather than its demo:
    // "VESK_LIVE" in the process environment or the shared settings suite
    // (honoured for loopback endpoints only), a locked endpoint that allows
    // anonymous use, or any endpoint that is not a loopback one.
    static bool shouldUseLiveServices(const SettingsStore& settings, bool bypassAuth,
                                      const std::optional<VeskEndpoint>& lockedEndpoint,
                                      const platform::LaunchEnvironment& launch);

private:
    FlowEngine m_engine;
};

} // namespace vesk::app
