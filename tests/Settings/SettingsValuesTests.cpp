#include "VeskKit/Guardrails.h"
#include "VeskKit/Service/VeskEndpoint.h"
#include "VeskKit/Settings/LanguageOptions.h"
#include "VeskKit/Settings/OrbDefaultsKeys.h"
#include "VeskKit/Settings/SettingsTier.h"
#include "VeskKit/VeskKit.h"
#include "VeskKit/VeskLaunchFlags.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

// Every case reads back from its raw value, and raw values match exactly.
template <typename E, typename Cases>
void expectRawRoundTrip(const Cases& cases) {
    for (const auto value : cases) {
        const QString raw = rawValue(value);
        EXPECT_EQ(fromRaw<E>(raw), value) << raw.toStdString();
        EXPECT_EQ(fromRaw<E>(raw.toUpper()), std::nullopt) << raw.toStdString();
        EXPECT_EQ(fromRaw<E>(raw + u' '), std::nullopt) << raw.toStdString();
    }
}

} // namespace

TEST(LanguageOptions, HintsMapToLanguagesByTheirLanguageSubtag) {
    const std::vector<std::pair<QString, LanguageOption>> cases = {
        {QString(), LanguageOption::auto_},
        {QStringLiteral("auto"), LanguageOption::auto_},
        {QStringLiteral("fr-FR"), LanguageOption::auto_},
        {QStringLiteral("english"), LanguageOption::auto_}, // a raw value is not a hint
        {QStringLiteral("EN-in"), LanguageOption::english},
        {QStringLiteral("en-US"), LanguageOption::english},
        {QStringLiteral("en"), LanguageOption::english},
        {QStringLiteral("-en"), LanguageOption::english},
        {QStringLiteral(" en-IN"), LanguageOption::auto_},
        {QStringLiteral("hi_IN"), LanguageOption::hindi},
        {QStringLiteral("kok"), LanguageOption::konkani},
        {QStringLiteral("brx"), LanguageOption::bodo},
        {QStringLiteral("mni-IN"), LanguageOption::manipuri},
        {QStringLiteral("sat-Olck-IN"), LanguageOption::santali},
    };
    for (const auto& [hint, option] : cases) {
        EXPECT_EQ(languageOption::fromHint(hint), option) << hint.toStdString();
    }
}

TEST(LanguageOptions, CatalogueRawValuesLabelsAndRecognition) {
    const auto& all = languageOption::allCases();
    ASSERT_EQ(all.size(), 24u);
    EXPECT_EQ(all.front(), LanguageOption::auto_);
    EXPECT_EQ(all.back(), LanguageOption::sindhi);
    expectRawRoundTrip<LanguageOption>(all);
    EXPECT_EQ(fromRaw<LanguageOption>(u"Hindi"), std::nullopt);
    EXPECT_EQ(rawValue(LanguageOption::auto_), "auto");

    // Every language but auto reads back from its own hint.
    for (const auto option : all) {
        if (option == LanguageOption::auto_) continue;
        EXPECT_EQ(languageOption::fromHint(languageOption::hint(option)), option) << rawValue(option).toStdString();
        const QString label = languageOption::label(option);
        EXPECT_TRUE(label == rawValue(option) || label.endsWith(QStringLiteral(" (%1)").arg(rawValue(option))));
    }

    EXPECT_EQ(languageOption::label(LanguageOption::auto_), "auto-detect");
    EXPECT_EQ(languageOption::hint(LanguageOption::auto_), "");
    EXPECT_EQ(languageOption::label(LanguageOption::hindi), QString::fromUtf8("हिन्दी (hindi)"));
    EXPECT_TRUE(languageOption::label(LanguageOption::manipuri).startsWith(u' '));
    EXPECT_TRUE(languageOption::isRecognitionSupported(LanguageOption::auto_));
    EXPECT_FALSE(languageOption::isRecognitionSupported(LanguageOption::urdu));
    EXPECT_FALSE(languageOption::isRecognitionSupported(LanguageOption::manipuri));

    const std::vector<LanguageOption> recognisable = {
        LanguageOption::english, LanguageOption::hindi,   LanguageOption::bengali,   LanguageOption::tamil,
        LanguageOption::telugu,  LanguageOption::marathi, LanguageOption::gujarati,  LanguageOption::kannada,
        LanguageOption::malayalam, LanguageOption::punjabi, LanguageOption::odia,
    };
    EXPECT_EQ(languageOption::recognitionLanguages(), recognisable);
}

TEST(VeskEndpoint, StorageValuesParseExactly) {
    const auto custom = VeskEndpoint::custom(QUrl(QStringLiteral("https://api.example.com/v2/")));
    for (const auto& endpoint : {VeskEndpoint::qa(), VeskEndpoint::staging(), VeskEndpoint::prod(),
                                 VeskEndpoint::local(), custom}) {
        EXPECT_EQ(VeskEndpoint::fromStorageValue(endpoint.storageValue()), endpoint)
            << endpoint.storageValue().toStdString();
    }
    EXPECT_EQ(custom.storageValue(), "custom:https://api.example.com/v2/");
    EXPECT_EQ(VeskEndpoint::prod().storageValue(), "prod");

    const std::vector<std::pair<QString, std::optional<VeskEndpoint>>> parses = {
        {QStringLiteral("production"), VeskEndpoint::qa()},
        {QStringLiteral("Prod"), std::nullopt},
        {QStringLiteral("prod "), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("custom:"), std::nullopt},
        {QStringLiteral("custom:http://exa mple.com"), std::nullopt},
        {QStringLiteral("Custom:http://example.com"), std::nullopt},
        {QStringLiteral("custom:http://127.0.0.1:9000"),
         VeskEndpoint::custom(QUrl(QStringLiteral("http://127.0.0.1:9000")))},
    };
    for (const auto& [text, expected] : parses) {
        EXPECT_EQ(VeskEndpoint::fromStorageValue(text), expected) << text.toStdString();
    }
    EXPECT_EQ(VeskEndpoint::standard(), VeskEndpoint::qa());
}

TEST(SettingsTier, TableLookupsAreExact) {
    const auto& table = settingsTier::tierByKey();
    EXPECT_EQ(table.size(), 37);
    EXPECT_EQ(table.value(QStringLiteral("veskIncognitoMode")), SettingsTier::deviceOnly);
    EXPECT_EQ(table.value(QStringLiteral("veskLanguageHint")), SettingsTier::account);
    EXPECT_EQ(table.value(QStringLiteral("flowOrbStyle")), SettingsTier::accountDevice);
    EXPECT_EQ(table.value(QString(settingsTier::AppKeys::railCollapsed)), SettingsTier::deviceOnly);
    for (const char* absent : {"veskSecondaryLanguageHint", "VeskIncognitoMode", "VeskMarkStyle", "flowOrbSize",
                               "vesk.internal.contentPersistenceEpoch.v1"}) {
        EXPECT_FALSE(table.contains(QString::fromLatin1(absent))) << absent;
    }
    expectRawRoundTrip<SettingsTier>(settingsTier::allCases());
    EXPECT_EQ(rawValue(SettingsTier::accountDevice), "accountDevice");
}

TEST(OrbDefaultsKeys, EnumerationsAndTheStoredBarPosition) {
    expectRawRoundTrip<OrbVisibility>(orbVisibility::allCases());
    expectRawRoundTrip<OrbSizePref>(orbSizePref::allCases());
    expectRawRoundTrip<OrbStylePref>(orbStylePref::allCases());
    expectRawRoundTrip<OrbMarkPref>(orbMarkPref::allCases());
    expectRawRoundTrip<BarPosition>(barPosition::allCases());

    EXPECT_EQ(fromRaw<OrbVisibility>(u"Show"), std::nullopt);
    EXPECT_EQ(fromRaw<OrbVisibility>(u"auto"), OrbVisibility::auto_);
    EXPECT_FALSE(orbVisibility::isShown(OrbVisibility::hide));
    EXPECT_TRUE(orbVisibility::allowsExpansion(OrbVisibility::auto_));
    EXPECT_EQ(fromRaw<OrbMarkPref>(u"egg"), std::nullopt);
    EXPECT_EQ(rawValue(OrbMarkPref::egg), "eggShader");
    EXPECT_EQ(orbMarkPref::label(OrbMarkPref::dots), "pixel");
    EXPECT_EQ(orbStylePref::inkHex(OrbStylePref::mist), 0x177423u);
    EXPECT_EQ(barPosition::label(BarPosition::bottomLeft), "bottom left");
    EXPECT_EQ(QString(OrbDefaultsKeys::veskMarkStyle), "VeskMarkStyle");

    // Only the vertical half is stored; it always reads back right-hand.
    const std::vector<std::pair<std::optional<QString>, BarPosition>> reads = {
        {std::nullopt, BarPosition::bottomRight},
        {QStringLiteral("bottom"), BarPosition::bottomRight},
        {QStringLiteral("top"), BarPosition::topRight},
        {QStringLiteral("Bottom"), BarPosition::topRight},
        {QString(), BarPosition::topRight},
    };
    for (const auto& [raw, position] : reads) {
        EXPECT_EQ(barPosition::fromOrbVerticalRaw(raw), position) << raw.value_or("<none>").toStdString();
    }
    for (const auto position : barPosition::allCases()) {
        const auto back = barPosition::fromOrbVerticalRaw(barPosition::orbVerticalRaw(position));
        EXPECT_EQ(back, position == BarPosition::topLeft || position == BarPosition::topRight
                            ? BarPosition::topRight
                            : BarPosition::bottomRight);
    }
}

TEST(Guardrails, EditorLengthAndCharacterClamp) {
    struct Edit {
        qint64 current, removing, inserting;
        bool allowed;
    };
    for (const auto& e : std::vector<Edit>{
             {100000, 0, 1, false},
             {99999, 0, 1, true},
             {150000, 10, 5, true},
             {150000, 0, 0, true},
             {150000, 0, 1, false},
             {0, 0, 100001, false},
         }) {
        EXPECT_EQ(Guardrails::editorLengthAllowed(e.current, e.removing, e.inserting), e.allowed)
            << e.current << " -" << e.removing << " +" << e.inserting;
    }

    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAE\xF0\x9F\x87\xB3"); // two code points, one character
    const std::vector<std::tuple<QString, qsizetype, QString>> clamps = {
        {QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {QStringLiteral("abc"), 0, QString()},
        {QStringLiteral("abcd"), 2, QStringLiteral("ab")},
        {flag + flag + QStringLiteral("x"), 1, flag},
        {flag + QStringLiteral("x"), 2, flag + QStringLiteral("x")},
        {QStringLiteral("e\u0301e"), 1, QStringLiteral("e\u0301")},
    };
    for (const auto& [text, limit, expected] : clamps) {
        EXPECT_EQ(Guardrails::clampChars(text, limit), expected) << text.toStdString() << " " << limit;
    }
}

TEST(VeskLaunchFlags, ProbeNeedsTheExactArgument) {
    using platform::LaunchEnvironment;
    EXPECT_TRUE(VeskLaunchFlags::axProbe(LaunchEnvironment({"Vesk", "-VeskAXProbe"}, {})));
    EXPECT_FALSE(VeskLaunchFlags::axProbe(LaunchEnvironment({"Vesk", "-VeskAXProbe=1"}, {})));
    EXPECT_FALSE(VeskLaunchFlags::axProbe(LaunchEnvironment({"Vesk", "-veskaxprobe"}, {})));
    // The test runner is not started with it.
    EXPECT_FALSE(VeskLaunchFlags::axProbe());
    EXPECT_EQ(VeskKitInfo::version(), "0.1.0");
}
