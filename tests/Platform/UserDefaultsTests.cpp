#include "Platform/Linux/SettingsUserDefaults.h"
#include "Platform/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

using namespace vesk::platform;

namespace {

QVariantMap sampleDictionary() {
    return {{QStringLiteral("flag"), true},
            {QStringLiteral("count"), qint64(7)},
            {QStringLiteral("ratio"), 0.25},
            {QStringLiteral("name"), QStringLiteral("Zoë")},
            {QStringLiteral("bytes"), QByteArray("\0\1", 2)},
            {QStringLiteral("nested"), QVariantMap{{QStringLiteral("list"), QStringList{QStringLiteral("a")}}}}};
}

// Text that INI files and QSettings treat specially.
const QString kAwkward = QStringLiteral("  a,b;c \"q\" = [x] #h @@ \\ \n\ttab ünï 🎙 ");

struct Sample {
    const char* key;
    DefaultsValue value;
};

std::vector<Sample> samples() {
    return {
        {"bool.true", true},
        {"bool.false", false},
        {"int.min", std::numeric_limits<qint64>::min()},
        {"int.max", std::numeric_limits<qint64>::max()},
        {"int.zero", qint64(0)},
        {"double.tenth", 0.1},
        {"double.negzero", -0.0},
        {"double.huge", 1.7976931348623157e308},
        {"double.inf", std::numeric_limits<double>::infinity()},
        {"string.awkward", kAwkward},
        {"string.empty", QString()},
        {"string.looksLikeBool", QStringLiteral("true")},
        {"string.looksTagged", QStringLiteral("int:5")},
        {"data", QByteArray("\0\xff\n=,", 5)},
        {"data.empty", QByteArray()},
        {"array", QStringList{kAwkward, QString(), QStringLiteral("x")}},
        {"array.empty", QStringList()},
        {"dict", sampleDictionary()},
        {"group/nested.key", qint64(3)},
    };
}

void expectSameValue(const DefaultsValue& actual, const DefaultsValue& expected, const char* key) {
    ASSERT_EQ(actual.index(), expected.index()) << key;
    if (auto* d = std::get_if<double>(&expected)) {
        // Bitwise: -0.0 must stay negative.
        EXPECT_EQ(std::signbit(std::get<double>(actual)), std::signbit(*d)) << key;
        EXPECT_EQ(std::get<double>(actual), *d) << key;
    } else {
        EXPECT_TRUE(actual == expected) << key;
    }
}

using Factory = std::function<std::unique_ptr<UserDefaults>(const QString& dir)>;

struct Backend {
    const char* name;
    Factory make;
};

void PrintTo(const Backend& backend, std::ostream* os) {
    *os << backend.name;
}

class UserDefaultsContract : public ::testing::TestWithParam<Backend> {
protected:
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults = GetParam().make(dir.path());
};

} // namespace

TEST_P(UserDefaultsContract, TypedGettersNeverConfuseKinds) {
    auto& d = *defaults;
    d.setBool(QStringLiteral("b"), true);
    d.setInteger(QStringLiteral("i"), 1);
    d.setDouble(QStringLiteral("x"), 1.0);
    d.setString(QStringLiteral("s"), QStringLiteral("1"));
    d.setData(QStringLiteral("data"), QByteArray("1"));
    d.setStringArray(QStringLiteral("a"), {QStringLiteral("1")});
    d.setDictionary(QStringLiteral("m"), {{QStringLiteral("1"), 1}});

    EXPECT_EQ(d.boolValue(QStringLiteral("b")), true);
    EXPECT_EQ(d.integer(QStringLiteral("i")), 1);
    EXPECT_EQ(d.doubleValue(QStringLiteral("x")), 1.0);
    EXPECT_EQ(d.string(QStringLiteral("s")), QStringLiteral("1"));
    EXPECT_EQ(d.data(QStringLiteral("data")), QByteArray("1"));
    EXPECT_EQ(d.stringArray(QStringLiteral("a")), QStringList{QStringLiteral("1")});
    EXPECT_TRUE(d.dictionary(QStringLiteral("m")).has_value());

    // Every other getter on each key gives nothing.
    for (const char* key : {"b", "i", "x", "s", "data", "a", "m"}) {
        const QString k = QString::fromLatin1(key);
        const int hits = d.boolValue(k).has_value() + d.integer(k).has_value() + d.doubleValue(k).has_value() +
                         d.string(k).has_value() + d.data(k).has_value() + d.stringArray(k).has_value() +
                         d.dictionary(k).has_value();
        EXPECT_EQ(hits, 1) << key;
    }
    EXPECT_EQ(d.boolValue(QStringLiteral("missing")), std::nullopt);
    EXPECT_FALSE(d.contains(QStringLiteral("missing")));
    EXPECT_TRUE(d.contains(QStringLiteral("s")));
    EXPECT_EQ(d.keys().size(), 7);

    d.remove(QStringLiteral("s"));
    EXPECT_FALSE(d.contains(QStringLiteral("s")));
    EXPECT_EQ(d.keys().size(), 6);
}

TEST_P(UserDefaultsContract, ValuesRoundTripExactly) {
    for (const auto& sample : samples()) defaults->setValue(QString::fromLatin1(sample.key), sample.value);
    for (const auto& sample : samples()) {
        auto stored = defaults->value(QString::fromLatin1(sample.key));
        ASSERT_TRUE(stored.has_value()) << sample.key;
        expectSameValue(*stored, sample.value, sample.key);
    }
}

TEST_P(UserDefaultsContract, ChangeSignalFiresOncePerRealChange) {
    QStringList changes;
    QObject::connect(defaults.get(), &UserDefaults::changed, [&](const QString& key) { changes << key; });
    defaults->setBool(QStringLiteral("k"), true);
    defaults->setBool(QStringLiteral("k"), true); // same value: no change
    defaults->setString(QStringLiteral("k"), QStringLiteral("true")); // same text, other kind: a change
    defaults->remove(QStringLiteral("k"));
    defaults->remove(QStringLiteral("k"));
    EXPECT_EQ(changes, QStringList({QStringLiteral("k"), QStringLiteral("k"), QStringLiteral("k")}));
}

TEST_P(UserDefaultsContract, ConcurrentWritersDoNotLoseKeys) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const QString key = QStringLiteral("t%1.k%2").arg(t).arg(i);
                defaults->setInteger(key, i);
                EXPECT_EQ(defaults->integer(key), i);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(defaults->keys().size(), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, UserDefaultsContract,
    ::testing::Values(
        Backend{"InMemory", Factory([](const QString&) { return std::make_unique<InMemoryUserDefaults>(); })},
        Backend{"Settings", Factory([](const QString& dir) {
                           return std::make_unique<SettingsUserDefaults>(dir + QStringLiteral("/suite.ini"));
                       })}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsUserDefaults, ValuesSurviveARestartWithTheirKinds) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/config/dev.tarnel.vesk.shared.ini");
    {
        SettingsUserDefaults defaults(path);
        for (const auto& sample : samples()) defaults.setValue(QString::fromLatin1(sample.key), sample.value);
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    SettingsUserDefaults reopened(path);
    EXPECT_EQ(reopened.keys().size(), qsizetype(samples().size()));
    for (const auto& sample : samples()) {
        auto stored = reopened.value(QString::fromLatin1(sample.key));
        ASSERT_TRUE(stored.has_value()) << sample.key;
        expectSameValue(*stored, sample.value, sample.key);
    }
    EXPECT_EQ(reopened.boolValue(QStringLiteral("string.looksLikeBool")), std::nullopt);
    EXPECT_EQ(reopened.integer(QStringLiteral("string.looksTagged")), std::nullopt);
}

TEST(SettingsUserDefaults, AFirstLaunchMakesTheWholePathOwnerOnly) {
    QTemporaryDir home;
    const QString config = home.path() + QStringLiteral("/.config");
    const QString path = config + QStringLiteral("/tarnel/dev.tarnel.vesk.shared.ini");
    SettingsUserDefaults defaults(path);
    defaults.setValue(QStringLiteral("installationId"), QStringLiteral("id"));

    const auto modeOf = [](const QString& at) {
        struct stat st {};
        return ::stat(QFile::encodeName(at).constData(), &st) == 0 ? mode_t(st.st_mode & 0777) : mode_t(-1);
    };
    EXPECT_EQ(modeOf(config), mode_t(0700));
    EXPECT_EQ(modeOf(QFileInfo(path).path()), mode_t(0700));
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(SettingsUserDefaults(path).string(QStringLiteral("installationId")), QStringLiteral("id"));
}

TEST(SettingsUserDefaults, TwoInstancesOnOneFileAgreeAndForeignValuesReadAbsent) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/suite.ini");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nhand=1\nlist=a,b\nbad=int:notanumber\nok=bool:true\n");
    }
    SettingsUserDefaults a(path);
    SettingsUserDefaults b(path);
    EXPECT_EQ(a.keys(), QStringList{QStringLiteral("ok")});
    EXPECT_EQ(a.value(QStringLiteral("hand")), std::nullopt);
    EXPECT_EQ(a.value(QStringLiteral("list")), std::nullopt);
    EXPECT_EQ(a.boolValue(QStringLiteral("ok")), true);

    a.setInteger(QStringLiteral("shared"), 9);
    EXPECT_EQ(b.integer(QStringLiteral("shared")), 9);
    b.remove(QStringLiteral("shared"));
    EXPECT_FALSE(a.contains(QStringLiteral("shared")));
}
