#pragma once

#include "Orb/Core/FlowStore.h"
#include "Orb/Engine/FlowEngine.h"
#include "Platform/LaunchEnvironment.h"
#include "VeskKit/Service/VeskEndpoint.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <optional>

namespace vesk {
class DictationCoordinator;
class SettingsStore;
} // namespace vesk

namespace vesk::app {

// One overlay runtime: the flow engine it ticks and the take driver its
// services talk to. Ticks come from a display link that follows its link
// window (a timer at the window's screen refresh rate) and runs only while
// ticks are wanted and that window is visible. Cues and the mark come with
// the overlay's views.
class FlowRuntime : public QObject {
    Q_OBJECT
public:
    explicit FlowRuntime(FlowStore& store, bool useDemoServices = false, Clock* clock = nullptr,
                         AppEventBus* bus = nullptr, QObject* parent = nullptr);
    ~FlowRuntime() override;

    FlowEngine& engine() { return m_engine; }
    const FlowEngine& engine() const { return m_engine; }

    std::shared_ptr<DictationCoordinator> dictationCoordinator;

    // The window the display link follows; ticks are wanted while
    // `orbWantsTick` holds.
    QPointer<QWindow> linkView;
    bool orbWantsTick = false;
    bool hasDisplayLink() const { return m_displayLink != nullptr; }
    // Ticks on `view`: it becomes the link view and ticks are wanted.
    void start(QWindow* view);
    // Makes the display link exist exactly while ticks are wanted and the
    // link view is visible; without a link view nothing changes while they are wanted.
    void reconcileLink();
    void invalidateDisplayLink();

    // Whether the overlay talks to the real service rather than its demo:
    // "VESK_LIVE" in the process environment or the shared settings suite
    // (honoured for loopback endpoints only), a locked endpoint that allows
    // anonymous use, or any endpoint that is not a loopback one.
    static bool shouldUseLiveServices(const SettingsStore& settings, bool bypassAuth,
                                      const std::optional<VeskEndpoint>& lockedEndpoint,
                                      const platform::LaunchEnvironment& launch);

signals:
    void ticked(const FlowFrame& frame);

private:
    void tick();

    FlowEngine m_engine;
    Clock& m_clock;
    std::unique_ptr<QTimer> m_displayLink;
};

} // namespace vesk::app
