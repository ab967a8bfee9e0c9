#include "Orb/Runtime/FlowRuntime.h"

#include "VeskKit/Dictation/DictationCoordinator.h"
#include "VeskKit/Settings/SettingsStore.h"

namespace vesk::app {

FlowRuntime::FlowRuntime(FlowStore& store, bool useDemoServices, Clock* clock, AppEventBus* bus, QObject* parent)
    : QObject(parent), m_engine(store, {}, useDemoServices, {}, {}, clock, bus) {}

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
