#include "App/Environment/AppNavigation.h"
#include "App/Environment/EnvironmentTypes.h"
#include "App/Environment/VeskClipboardStore.h"
#include "App/Environment/VoiceSessionStore.h"
#include "Orb/Runtime/FlowRuntime.h"
#include "VeskKit/Settings/SettingsStore.h"


#include <gtest/gtest.h>

namespace vesk::app {
namespace {

using P = FlowPhase;
using S = VoiceSurface;

TEST(EnvironmentVoiceSessions, TheActiveSurfaceFollowsThePhasesWithTheOrbWinningTies) {
    struct Case {
        const char* name;
        std::vector<std::pair<S, P>> updates;
        std::optional<VoiceSessionSnapshot> active;
        QString blockedForRecord;
        QString blockedForOrb;
    };
    const std::vector<Case> cases{
        {"both active: the orb owns it", {{S::record, P::processing}, {S::orb, P::listening}},
         VoiceSessionSnapshot{S::orb, P::listening}, "recording in orb", "recording in progress"},
        {"the orb leaves while record listens",
         {{S::orb, P::listening}, {S::record, P::listening}, {S::orb, P::done}},
         VoiceSessionSnapshot{S::record, P::listening}, "recording in progress", "recording in record"},
        {"confirm and edit-done are not active", {{S::orb, P::actConfirm}, {S::record, P::editDone}}, std::nullopt,
         "recording in progress", "recording in progress"},
        {"nothing reported", {}, std::nullopt, "recording in progress", "recording in progress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceSessionStore store;
        for (const auto& [surface, phase] : c.updates) store.update(surface, phase);
        EXPECT_EQ(store.active(), c.active);
        EXPECT_EQ(store.blockedMessage(S::record), c.blockedForRecord);
        EXPECT_EQ(store.blockedMessage(S::orb), c.blockedForOrb);
        EXPECT_EQ(store.mayStart(S::orb), !c.active || c.active->owner == S::orb);
    }
}

TEST(EnvironmentVoiceSessions, BecomingIdleIsToldOnceAndARepeatedPhaseLeavesActiveUnnotified) {
    VoiceSessionStore store;
    int idle = 0;
    store.onBecameIdle = [&] { ++idle; };
    store.update(S::record, P::rest);
    store.update(S::orb, P::processing);
    int active = 0, phases = 0;
    QObject::connect(&store, &VoiceSessionStore::activeChanged, [&] { ++active; });
    QObject::connect(&store, &VoiceSessionStore::phasesChanged, [&] { ++phases; });
    store.update(S::orb, P::processing);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(phases, 1);

    store.update(S::orb, P::idle);
    EXPECT_EQ(idle, 1);
    store.update(S::orb, P::rest);
    EXPECT_EQ(idle, 1);
    EXPECT_FALSE(store.active());
}

TEST(EnvironmentVoiceSessions, OnlyATextWithContentIsPublishedAndItKeepsItsSpaces) {
    VoiceSessionStore store;
    std::vector<std::pair<QString, S>> told;
    store.onLastDictation = [&](const QString& text, S source) { told.emplace_back(text, source); };
    store.publishLastDictation(QStringLiteral("  \n\t "), S::orb);
    EXPECT_EQ(store.lastDictationRevision(), 0);
    EXPECT_TRUE(told.empty());

    store.publishLastDictation(QStringLiteral("  hello "), S::record);
    store.publishLastDictation(QStringLiteral("  hello "), S::record);
    EXPECT_EQ(store.lastDictationText(), QStringLiteral("  hello "));
    EXPECT_EQ(store.lastDictationRevision(), 2);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].second, S::record);

    store.clearLastDictation();
    EXPECT_EQ(store.lastDictationText(), QString());
    EXPECT_EQ(store.lastDictationRevision(), 0);
}

TEST(EnvironmentValues, RawValuesReadBackExactly) {
    EXPECT_EQ(rawValue(StyleWarmTrigger::foreground), QStringLiteral("fg"));
    EXPECT_EQ(rawValue(StyleWarmTrigger::pageOpen), QStringLiteral("page"));
    EXPECT_EQ(fromRaw<StyleWarmTrigger>(u"signin"), StyleWarmTrigger::signin);
    EXPECT_EQ(fromRaw<VoiceSurface>(u"record"), VoiceSurface::record);
    EXPECT_FALSE(fromRaw<VoiceSurface>(u"Orb"));
    EXPECT_EQ(fromRaw<AppSection>(u"sharedTerms"), AppSection::sharedTerms);
    EXPECT_FALSE(fromRaw<AppSection>(u"Settings"));

    // A boundary's description never names an account.
    EXPECT_EQ(AccountBoundary::signedOut(false, QStringLiteral("u-1")).description(),
              QStringLiteral("signedOut(explicit=false)"));
    EXPECT_EQ(AccountBoundary::switchedUser(QStringLiteral("a"), QStringLiteral("b")).description(),
              QStringLiteral("switchedUser"));
    EXPECT_TRUE(AccountBoundary::signedOut(true, std::nullopt).isAggressive());
    EXPECT_FALSE(AccountBoundary::signedOut(false, QStringLiteral("u")).isAggressive());
    EXPECT_TRUE(AccountBoundary::switchedUser(std::nullopt, std::nullopt).isAggressive());
}

TEST(EnvironmentNavigation, ShowingTellsOnlyRealChangesAndFiltersWaitForTheirPage) {
    AppNavigation navigation;
    std::vector<std::pair<AppSection, ShellTelemetry::Via>> changes;
    navigation.onSectionChange = [&](AppSection s, ShellTelemetry::Via v) { changes.emplace_back(s, v); };
    int changed = 0;
    QObject::connect(&navigation, &AppNavigation::changed, [&] { ++changed; });

    navigation.show(AppSection::record, ShellTelemetry::Via::link);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(changed, 0);
    navigation.show(AppSection::settings, ShellTelemetry::Via::sidebar);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_pair(AppSection::settings, ShellTelemetry::Via::sidebar));

    navigation.setPendingFilter(PendingFilter{AppSection::history, FilterPayload{QStringLiteral("com.a"), {}, {}}});
    EXPECT_FALSE(navigation.consumePendingFilter(AppSection::clipboard));
    EXPECT_TRUE(navigation.pendingFilter());
    EXPECT_EQ(navigation.consumePendingFilter(AppSection::history)->appBundleID, QStringLiteral("com.a"));
    EXPECT_FALSE(navigation.consumePendingFilter(AppSection::history));

    navigation.setPendingHistorySearch(QString(""));
    EXPECT_EQ(navigation.consumePendingHistorySearch(), QString(""));
    EXPECT_FALSE(navigation.pendingHistorySearch());
}

TEST(EnvironmentClipboardEntries, PersistenceAndIncognitoKeepTheRightTextsInTheRightPlaces) {
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    VeskClipboardStore store(defaults, VeskClipboardStore::defaultKey, 3, true);
    for (const char* text : {"one", "two", "three", "four"}) store.record(QString::fromUtf8(text));
    EXPECT_EQ(store.entries(), (QStringList{"four", "three", "two"}));
    EXPECT_EQ(VeskClipboardStore::load(*defaults, VeskClipboardStore::defaultKey), store.entries());

    // What is dictated in incognito stays in memory only.
    store.recordLastOnly(QStringLiteral("secret"));
    EXPECT_EQ(store.entries(), QStringList{"secret"});
    EXPECT_FALSE(defaults->contains(VeskClipboardStore::defaultKey));
    store.recordLastOnly(QString());
    EXPECT_TRUE(store.entries().isEmpty());

    // A store reopened over the same suite reads what was kept; a bad value reads as nothing.
    store.record(QStringLiteral("kept"));
    EXPECT_EQ(VeskClipboardStore(defaults, VeskClipboardStore::defaultKey, 3, true).entries(), QStringList{"kept"});
    defaults->setString(VeskClipboardStore::defaultKey, QStringLiteral("not a list"));
    EXPECT_TRUE(VeskClipboardStore(defaults, VeskClipboardStore::defaultKey, 3, true).entries().isEmpty());
}

TEST(EnvironmentLiveSwitch, TheLiveOverrideReachesLoopbackEndpointsOnly) {
    const VeskEndpoint loopback = VeskEndpoint::custom(QUrl(QStringLiteral("ws://127.0.0.1:9/v1/dictate/stream")));
    const platform::LaunchEnvironment plain;
    const platform::LaunchEnvironment live({}, {{QStringLiteral("VESK_LIVE"), QStringLiteral("1")}});
    struct Case {
        const char* name;
        VeskEndpoint endpoint;
        const platform::LaunchEnvironment& launch;
        bool suiteSwitch;
        std::optional<VeskEndpoint> locked;
        bool expected;
    };
    const std::vector<Case> cases{
        {"loopback, no override", loopback, plain, false, std::nullopt, false},
        {"loopback, process override", loopback, live, false, std::nullopt, true},
        {"loopback, settings override", loopback, plain, true, std::nullopt, true},
        {"remote endpoint needs no override", VeskEndpoint::prod(), plain, false, std::nullopt, true},
        {"a locked loopback endpoint", loopback, plain, false, loopback, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shared = std::make_shared<platform::InMemoryUserDefaults>();
        SettingsStore settings(shared, std::make_shared<platform::InMemoryUserDefaults>(), std::nullopt);
        settings.setEndpoint(c.endpoint);
        if (c.suiteSwitch) shared->setBool(QStringLiteral("VESK_LIVE"), true);
        EXPECT_EQ(FlowRuntime::shouldUseLiveServices(settings, false, c.locked, c.launch), c.expected);
    }
}

} // namespace
} // namespace vesk::app
