#include "Orb/Core/FlowStore.h"
#include "Orb/Core/OrbBoxV3.h"
#include "Orb/Runtime/FlowRuntime.h"
#include "Orb/Runtime/ScriptedServices.h"
#include "Platform/Clock.h"
#include "Platform/LaunchEnvironment.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Settings/SettingsStore.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::app;

namespace {

TEST(FlowRuntimeServices, LiveServiceDecision) {
    const VeskEndpoint loopback = VeskEndpoint::local();
    const VeskEndpoint remote = VeskEndpoint::prod();
    struct Case {
        const char* name;
        VeskEndpoint configured;
        QString environmentLive;
        std::optional<bool> suiteLive;
        bool bypassAuth;
        std::optional<VeskEndpoint> locked;
        bool expected;
    };
    const std::vector<Case> cases{
        {"anonymous endpoint, nothing forcing", loopback, {}, std::nullopt, false, std::nullopt, false},
        {"environment 1 on loopback", loopback, QStringLiteral("1"), std::nullopt, false, std::nullopt, true},
        {"environment true does not count", loopback, QStringLiteral("true"), std::nullopt, false, std::nullopt, false},
        {"suite Bool", loopback, {}, true, false, std::nullopt, true},
        {"suite Bool false", loopback, {}, false, false, std::nullopt, false},
        {"bypass", loopback, {}, std::nullopt, true, std::nullopt, true},
        {"locked anonymous endpoint", remote, {}, std::nullopt, false, loopback, true},
        {"configured endpoint needs sign-in", remote, {}, std::nullopt, false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shared = std::make_shared<platform::InMemoryUserDefaults>();
        SettingsStore settings(shared, std::make_shared<platform::InMemoryUserDefaults>(), std::nullopt);
        settings.setEndpoint(c.configured);
        if (c.suiteLive)
            shared->setBool(QStringLiteral("VESK_LIVE"), *c.suiteLive);
        QHash<QString, QString> environment;
        if (!c.environmentLive.isNull())
            environment.insert(QStringLiteral("VESK_LIVE"), c.environmentLive);
        const platform::LaunchEnvironment launch({}, environment);
        EXPECT_EQ(FlowRuntime::shouldUseLiveServices(settings, c.bypassAuth, c.locked, launch), c.expected);
    }

    // A number is not a Bool.
    auto shared = std::make_shared<platform::InMemoryUserDefaults>();
    SettingsStore settings(shared, std::make_shared<platform::InMemoryUserDefaults>(), std::nullopt);
    settings.setEndpoint(loopback);
    shared->setValue(QStringLiteral("VESK_LIVE"), platform::DefaultsValue(qint64(1)));
    EXPECT_FALSE(FlowRuntime::shouldUseLiveServices(settings, false, std::nullopt, platform::LaunchEnvironment({}, {})));
}

TEST(FlowRuntimeServices, AnAnonymousEndpointKeepsTheEngineServices) {
    OrbBoxV3::setOn(false);
    ManualClock clock;
    AppEventBus bus{std::make_shared<platform::InMemoryUserDefaults>(), clock};
    MemoryFlowStore store;
    FlowRuntime runtime(store, false, clock, nullptr, nullptr, &bus);
    auto scripted = std::make_shared<ScriptedDictationService>();
    runtime.engine().setServices(scripted, std::make_shared<ScriptedEditService>());

    SettingsStore settings(std::make_shared<platform::InMemoryUserDefaults>(),
                           std::make_shared<platform::InMemoryUserDefaults>(), std::nullopt);
    settings.setEndpoint(VeskEndpoint::local());
    const platform::LaunchEnvironment launch({}, {});
    FlowRuntime::LiveServiceParts parts;
    parts.environment = &launch;
    if (SettingsStore::lockedEndpoint() && SettingsStore::lockedEndpoint()->allowsAnonymous())
        GTEST_SKIP() << "this build locks an anonymous endpoint";
    EXPECT_FALSE(runtime.installServices(settings, {}, parts));
    EXPECT_EQ(&runtime.engine().dictation(), scripted.get());
    EXPECT_EQ(runtime.dictationCoordinator, nullptr);
}

} // namespace
