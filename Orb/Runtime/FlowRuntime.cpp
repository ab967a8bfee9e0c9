#include "Orb/Runtime/FlowRuntime.h"

#include "VeskKit/Dictation/DictationCoordinator.h"
#include "VeskKit/Settings/SettingsStore.h"

#include <QScreen>

#include <cmath>

namespace vesk::app {

FlowRuntime::FlowRuntime(FlowStore& store, bool useDemoServices, Clock* clock, AppEventBus* bus, QObject* parent)
    : QObject(parent),
      m_engine(store, {}, useDemoServices, {}, {}, clock, bus),
      m_clock(clock ? *clock : Clock::system()) {}

void FlowRuntime::start(QWindow* view) {
    linkView = view;
    orbWantsTick = true;
    reconcileLink();
}

void FlowRuntime::reconcileLink() {
    if (!orbWantsTick) {
        invalidateDisplayLink();
        return;
    }
    if (!linkView) return;
    if (!linkView->isVisible() || !linkView->isExposed()) {
        invalidateDisplayLink();
        return;
    }
    if (m_displayLink) return;
    m_displayLink = std::make_unique<QTimer>();
    const double hz = linkView->screen() ? linkView->screen()->refreshRate() : 60.0;
    m_displayLink->setTimerType(Qt::PreciseTimer);
    m_displayLink->setInterval(static_cast<int>(std::lround(1000.0 / (hz > 1 ? hz : 60.0))));
    connect(m_displayLink.get(), &QTimer::timeout, this, &FlowRuntime::tick);
    m_displayLink->start();
}

void FlowRuntime::invalidateDisplayLink() {
    m_displayLink.reset();
}

void FlowRuntime::tick() {
    const double now = std::chrono::duration<double, std::milli>(m_clock.uptime()).count();
    emit ticked(m_engine.step(now));
}

FlowRuntime::~FlowRuntime() = default;

bool FlowRuntime::shouldUseLiveServices(const SettingsStore& settings, bool bypassAuth,
                                        const std::optional<VeskEndpoint>& lockedEndpoint,
                                        const platform::LaunchEnvironment& launch) {
    const bool loopback = settings.endpoint().allowsAnonymous();
    // The override only ever reaches a loopback service: a real endpoint
    // needs a real sign-in whatever the switch says.
    if (loopback) {
        if (launch.environment(QStringLiteral("VESK_LIVE")) == QStringLiteral("1")) return true;
        if (settings.defaults().boolValue(QStringLiteral("VESK_LIVE")).value_or(false)) return true;
    }
    if (bypassAuth) return true;
    if (lockedEndpoint && lockedEndpoint->allowsAnonymous()) return true;
    return !loopback;
}

} // namespace vesk::app
