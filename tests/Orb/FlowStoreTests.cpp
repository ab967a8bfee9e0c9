#include "Orb/Core/FlowStore.h"
#include "Platform/Linux/SettingsUserDefaults.h"
#include "Platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace vesk::app;
using vesk::platform::DefaultsValue;
using vesk::platform::InMemoryUserDefaults;
using vesk::platform::SettingsUserDefaults;
using vesk::platform::UserDefaults;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// Every store test runs on both backends: in memory and QSettings-backed.
class FlowStoreTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            ASSERT_TRUE(m_dir.isValid());
            m_defaults = std::make_unique<SettingsUserDefaults>(m_dir.filePath(s("orb.ini")));
        } else {
            m_defaults = std::make_unique<InMemoryUserDefaults>();
        }
    }
    UserDefaults& defaults() { return *m_defaults; }
    // A second reader of the same suite, as after a relaunch.
    std::unique_ptr<UserDefaults> reopened() {
        if (GetParam()) return std::make_unique<SettingsUserDefaults>(m_dir.filePath(s("orb.ini")));
        return nullptr;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
};

QStringList sortedKeys(const UserDefaults& defaults) {
    QStringList keys = defaults.keys();
    keys.sort();
    return keys;
}

} // namespace

TEST_P(FlowStoreTest, AnEmptyDatabaseLoadsTheStoresOwnFallbacks) {
    const FlowSettings loaded = UserDefaultsFlowStore(defaults()).loadSettings();
    FlowSettings expected;
    expected.pillWave = PillWave::hairline;
    expected.pillAccent = PillAccent::paper;
    expected.pillDimEdges = true;
    expected.tooltips = false;
    expected.movable = true;
    expected.defaultPosition = DefaultPosition::bottom;
    EXPECT_EQ(loaded, expected);
    EXPECT_NE(loaded, FlowSettings()); // not the value type's defaults
}

TEST_P(FlowStoreTest, ValuesAreConvertedThenClamped) {
    struct Case {
        const char* key;
        DefaultsValue stored;
        std::function<bool(const FlowSettings&)> holds;
    };
    const Case cases[] = {
        {"flowPillScale", 3.0, [](const FlowSettings& f) { return f.pillScale == 1.6; }},
        {"flowPillScale", 0.1, [](const FlowSettings& f) { return f.pillScale == 0.8; }},
        {"flowPillScale", s("nonsense"), [](const FlowSettings& f) { return f.pillScale == 0.8; }},
        {"flowPillScale", qint64(1), [](const FlowSettings& f) { return f.pillScale == 1.0; }},
        {"flowPillWaveSpeed", 100.0, [](const FlowSettings& f) { return f.pillWaveSpeed == 48; }},
        {"flowPillWaveSpeed", 2.0, [](const FlowSettings& f) { return f.pillWaveSpeed == 8; }},
        {"flowPillAccent", s("mauve"), [](const FlowSettings& f) { return f.pillAccent == PillAccent::paper; }},
        {"flowPillAccent", s("sky"), [](const FlowSettings& f) { return f.pillAccent == PillAccent::sky; }},
        {"flowBarPosition", s("Top"), [](const FlowSettings& f) { return f.defaultPosition == DefaultPosition::bottom; }},
        {"flowBarPosition", s("top"), [](const FlowSettings& f) { return f.defaultPosition == DefaultPosition::top; }},
        {"flowTooltips", s("yes"), [](const FlowSettings& f) { return f.tooltips; }},
        {"flowTooltips", s("off"), [](const FlowSettings& f) { return !f.tooltips; }},
        {"flowReduceAnimation", s("yes"), [](const FlowSettings& f) { return !f.reduceMotion; }},
        {"flowReduceAnimation", s("on"), [](const FlowSettings& f) { return f.reduceMotion; }},
        {"flowPasteVisibilityBox", s("on"), [](const FlowSettings& f) { return f.pasteVisibilityOpensBox; }},
        {"flowHaptics", s("off"), [](const FlowSettings& f) { return !f.haptics; }},
        {"flowSounds", s("whatever"), [](const FlowSettings& f) { return f.sounds; }},
        {"flowMovable", false, [](const FlowSettings& f) { return !f.movable; }},
        {"flowMovable", s("nope"), [](const FlowSettings& f) { return !f.movable; }},
        {"flowPage", s("dark"), [](const FlowSettings& f) { return f.page == PageStyle::dark; }},
        {"flowOrbSize", s("pill"), [](const FlowSettings& f) { return f.orbSize == OrbSize::pill; }},
        {"flowOrbSize", s("huge"), [](const FlowSettings& f) { return f.orbSize == OrbSize::normal; }},
        // Written but always loaded as fixed values.
        {"flowOrbStyle", s("mist"), [](const FlowSettings& f) { return f.orb == OrbStyle::black; }},
        {"flowPillWave", s("today"), [](const FlowSettings& f) { return f.pillWave == PillWave::hairline; }},
        {"flowPillDimEdges", false, [](const FlowSettings& f) { return f.pillDimEdges; }},
        {"flowDefaultState", s("expanded"),
         [](const FlowSettings& f) { return f.defaultExpansion == DefaultExpansion::collapsed; }},
    };
    for (const auto& c : cases) {
        defaults().setValue(s(c.key), c.stored);
        EXPECT_TRUE(c.holds(UserDefaultsFlowStore(defaults()).loadSettings())) << c.key;
        defaults().remove(s(c.key));
    }
}

TEST_P(FlowStoreTest, SavesOnlyWhatChangedAndReloads) {
    UserDefaultsFlowStore store(defaults());
    const FlowSettings d;
    store.saveSettings(d, d);
    EXPECT_TRUE(defaults().keys().isEmpty());

    store.saveSettings(d);
    EXPECT_EQ(sortedKeys(defaults()),
              (QStringList{s("flowBarPosition"), s("flowDefaultState"), s("flowHaptics"), s("flowMovable"),
                           s("flowOrbStyle"), s("flowPage"), s("flowPasteVisibilityBox"), s("flowPillAccent"),
                           s("flowPillDimEdges"), s("flowPillWave"), s("flowPillWaveSpeed"),
                           s("flowReduceAnimation"), s("flowSounds"), s("flowTooltips")}));
    EXPECT_EQ(defaults().string(s("flowTooltips")), s("on"));
    EXPECT_EQ(defaults().string(s("flowHaptics")), s("on"));
    EXPECT_EQ(defaults().boolValue(s("flowMovable")), false);
    EXPECT_EQ(defaults().doubleValue(s("flowPillWaveSpeed")), 24.0);

    InMemoryUserDefaults watched;
    UserDefaultsFlowStore watchedStore(watched);
    QStringList written;
    QObject::connect(&watched, &UserDefaults::changed, [&written](const QString& key) { written << key; });
    FlowSettings next = d;
    next.haptics = false;
    watchedStore.saveSettings(next, d);
    EXPECT_EQ(written, QStringList{s("flowHaptics")});
    EXPECT_EQ(watched.string(s("flowHaptics")), s("off"));

    // Size and scale are written once they differ or already have a value.
    FlowSettings mini = d;
    mini.orbSize = OrbSize::mini;
    mini.pillScale = 1.3;
    store.saveSettings(mini, d);
    EXPECT_EQ(defaults().string(s("flowOrbSize")), s("mini"));
    EXPECT_EQ(defaults().doubleValue(s("flowPillScale")), 1.3);
    store.saveSettings(d, mini);
    EXPECT_EQ(defaults().string(s("flowOrbSize")), s("normal"));
    EXPECT_EQ(defaults().doubleValue(s("flowPillScale")), 1.0);

    FlowSettings chosen;
    chosen.page = PageStyle::dark;
    chosen.orbSize = OrbSize::pill;
    chosen.pillScale = 1.2;
    chosen.pillAccent = PillAccent::lilac;
    chosen.pillWaveSpeed = 30;
    chosen.tooltips = false;
    chosen.pasteVisibilityOpensBox = true;
    chosen.movable = true;
    chosen.defaultPosition = DefaultPosition::top;
    chosen.reduceMotion = true;
    chosen.haptics = false;
    chosen.sounds = false;
    store.saveSettings(chosen);
    auto again = reopened();
    const FlowSettings loaded = UserDefaultsFlowStore(again ? *again : defaults()).loadSettings();
    FlowSettings expected = chosen;
    expected.pillWave = PillWave::hairline; // fixed on load
    expected.pillDimEdges = true;
    EXPECT_EQ(loaded, expected);
}

TEST_P(FlowStoreTest, PlaybackRoundTripsAndGarbageLoadsEmpty) {
    UserDefaultsFlowStore store(defaults());
    EXPECT_TRUE(store.loadPlayback().empty());
    const std::vector<TxSnapshot> playback = {
        {s("stage-done"), s(R"([{"role":"plain","text":"Hi / there"}])")},
        {s("stage-done"), s("[]")},
    };
    store.savePlayback(playback);
    ASSERT_TRUE(defaults().data(s("veskFlowPlayback")).has_value());
    auto again = reopened();
    EXPECT_EQ(UserDefaultsFlowStore(again ? *again : defaults()).loadPlayback(), playback);

    for (const QByteArray& garbage : {QByteArray("not json"), QByteArray(R"({"stage":"x"})"),
                                     QByteArray(R"([{"stage":"x"}])"), QByteArray("\xff\xfe")}) {
        defaults().setData(s("veskFlowPlayback"), garbage);
        EXPECT_TRUE(store.loadPlayback().empty()) << garbage.constData();
    }
    defaults().setString(s("veskFlowPlayback"), s("[]")); // not data
    EXPECT_TRUE(store.loadPlayback().empty());
    store.savePlayback(playback);
    EXPECT_EQ(store.loadPlayback(), playback);

    UserDefaultsFlowStore::clearPlayback(defaults());
    EXPECT_FALSE(defaults().contains(s("veskFlowPlayback")));
}

INSTANTIATE_TEST_SUITE_P(Backends, FlowStoreTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("QSettings") : std::string("InMemory"); });

TEST(MemoryFlowStore, ReturnsWhatWasSavedAndStartsFromTheDefaults) {
    MemoryFlowStore store;
    EXPECT_EQ(store.loadSettings(), FlowSettings());
    FlowSettings s1;
    s1.sounds = false;
    store.saveSettings(s1, FlowSettings());
    EXPECT_EQ(store.loadSettings(), s1);
    store.savePlayback({{QStringLiteral("stage-done"), QStringLiteral("[]")}});
    EXPECT_EQ(store.loadPlayback().size(), 1u);
}
