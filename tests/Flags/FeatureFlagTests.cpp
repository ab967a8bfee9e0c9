#include "VeskKit/Core/Json.h"
#include "VeskKit/Flags/FeatureFlag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk;
using nlohmann::json;

namespace {

FeatureFlagSet decodeSet(const char* text) {
    return FeatureFlagSet::fromJson(decodeJson(QByteArray(text)));
}

} // namespace

TEST(FeatureFlagSet, StrictPerSetLenientPerFlag) {
    // Whole answers that are refused.
    for (const char* bad : {
             R"([])",
             R"({"flags":{}})",
             R"({"rev":3,"flags":{}})",
             R"({"rev":"r1"})",
             R"({"rev":"r1","flags":[]})",
             R"({"rev":"r1","flags":{"a":true}})",
             R"({"rev":"r1","flags":{"a":{"enabled":true},"b":null}})",
         }) {
        EXPECT_THROW(decodeSet(bad), JsonDecodeError) << bad;
    }

    // Faults inside one flag cost only that member.
    const auto set = decodeSet(R"({
        "rev": "r7", "extra": 1,
        "flags": {
            "empty": {},
            "numberOn": {"enabled": 1},
            "textOn": {"enabled": "true", "variant": 4},
            "nullAttr": {"enabled": true, "variant": "B", "attributes": {"ok": 1, "bad": null}},
            "mixedAttr": {"enabled": true, "attributes": {"bad": [1, "a"]}},
            "notMap": {"enabled": false, "variant": "C", "attributes": [1]},
            "good": {"enabled": true, "variant": "A", "unknown": {},
                     "attributes": {"t": "3", "n": 2.5, "b": false, "ts": [], "ns": [1, 2.5], "big": 1e19}}
        }
    })");
    EXPECT_EQ(set.rev, "r7");
    ASSERT_EQ(set.flags.size(), 7u);
    EXPECT_EQ(set.flags.at("empty"), FeatureFlag{});
    EXPECT_FALSE(set.flags.at("numberOn").enabled);
    EXPECT_EQ(set.flags.at("textOn"), FeatureFlag{});
    EXPECT_EQ(set.flags.at("nullAttr"), (FeatureFlag{true, QStringLiteral("B"), {}}));
    EXPECT_EQ(set.flags.at("mixedAttr"), (FeatureFlag{true, std::nullopt, {}}));
    EXPECT_EQ(set.flags.at("notMap"), (FeatureFlag{false, QStringLiteral("C"), {}}));

    const auto& good = set.flags.at("good");
    EXPECT_TRUE(good.enabled);
    EXPECT_EQ(good.variant, "A");
    const auto& a = good.attributes;
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a.at("t"), FeatureFlagAttribute::string(QStringLiteral("3")));
    EXPECT_EQ(a.at("t").intValue(), std::nullopt);
    EXPECT_EQ(a.at("n").intValue(), 3);
    EXPECT_EQ(a.at("n").doubleValue(), 2.5);
    EXPECT_EQ(a.at("b").boolValue(), false);
    EXPECT_EQ(a.at("ts"), FeatureFlagAttribute::strings({}));
    EXPECT_EQ(a.at("ns"), FeatureFlagAttribute::numbers({1, 2.5}));
    EXPECT_EQ(a.at("big").intValue(), std::nullopt);
    EXPECT_EQ(a.at("big").stringValue(), std::nullopt);
}

TEST(FeatureFlagSet, AttributeReadings) {
    const std::vector<std::pair<double, std::optional<std::int64_t>>> rounding = {
        {2.5, 3}, {-2.5, -3}, {2.4, 2}, {-0.4, 0}, {9.2233720368547758e18, std::nullopt}, {9.2233720368547748e18, 9223372036854774784},
        {-9.2233720368547758e18, std::numeric_limits<std::int64_t>::min()}, {std::nan(""), std::nullopt},
    };
    for (const auto& [number, expected] : rounding) {
        EXPECT_EQ(FeatureFlagAttribute::number(number).intValue(), expected) << number;
    }
    EXPECT_NE(FeatureFlagAttribute::number(std::nan("")), FeatureFlagAttribute::number(std::nan("")));
    EXPECT_NE(FeatureFlagAttribute::number(1), FeatureFlagAttribute::boolean(true));
    EXPECT_EQ(FeatureFlagAttribute::boolean(true).doubleValue(), std::nullopt);
    // Booleans stay Booleans on the wire, never 1 or 0.
    EXPECT_EQ(FeatureFlagAttribute::boolean(true).toJson(), json(true));
    EXPECT_EQ(FeatureFlagAttribute::fromJson(json(true)), FeatureFlagAttribute::boolean(true));
    EXPECT_EQ(FeatureFlagAttribute::fromJson(json(7)), FeatureFlagAttribute::number(7));
    EXPECT_THROW(FeatureFlagAttribute::fromJson(json::object()), JsonDecodeError);
    EXPECT_THROW(FeatureFlagAttribute::fromJson(json::parse("[[1]]")), JsonDecodeError);
}

TEST(FeatureFlagSet, EncodingRoundTripsAndWritesEveryFlagInFull) {
    FeatureFlagSet set{QStringLiteral("r2"),
                       {{QStringLiteral("plain"), FeatureFlag{true, std::nullopt, {}}},
                        {QStringLiteral("rich"),
                         FeatureFlag{false,
                                     QStringLiteral("treatment"),
                                     {{QStringLiteral("s"), FeatureFlagAttribute::string(QStringLiteral("x/y"))},
                                      {QStringLiteral("n"), FeatureFlagAttribute::number(-1.25)},
                                      {QStringLiteral("b"), FeatureFlagAttribute::boolean(false)},
                                      {QStringLiteral("ss"), FeatureFlagAttribute::strings({"a", "b"})},
                                      {QStringLiteral("ns"), FeatureFlagAttribute::numbers({3, 4.5})}}}}}};
    const json encoded = set.toJson();
    EXPECT_EQ(encoded["flags"]["plain"], json::parse(R"({"enabled":true,"attributes":{}})"));
    EXPECT_EQ(encoded["flags"]["rich"]["variant"], "treatment");
    EXPECT_EQ(FeatureFlagSet::fromJson(decodeJson(encodeJson(encoded))), set);

    EXPECT_EQ(FeatureFlagSet::empty(), (FeatureFlagSet{QString(), {}}));
    EXPECT_EQ(FeatureFlagSet::empty().toJson(), json::parse(R"({"rev":"","flags":{}})"));
}

TEST(FeatureFlagSet, QueriesAnswerFromTheSetOrTheCallersDefault) {
    const auto set = decodeSet(R"({"rev":"r","flags":{
        "on": {"enabled": true, "attributes": {"k": "v"}},
        "off": {"enabled": false, "variant": "control", "attributes": {"k": "v"}}}})");
    EXPECT_TRUE(set.isEnabled("missing", true));
    EXPECT_FALSE(set.isEnabled("missing", false));
    EXPECT_FALSE(set.isEnabled("off", true));
    EXPECT_TRUE(set.isEnabled("on", false));
    EXPECT_EQ(set.variant("off"), "control");
    EXPECT_EQ(set.variant("missing"), std::nullopt);
    EXPECT_EQ(set.attribute("k", "on"), FeatureFlagAttribute::string("v"));
    EXPECT_EQ(set.attribute("k", "off"), std::nullopt);
    EXPECT_EQ(set.attribute("other", "on"), std::nullopt);

    const auto none = decodeSet(R"({"rev":"r9","flags":{}})");
    EXPECT_EQ(none.rev, "r9");
    EXPECT_TRUE(none.isEnabled("anything", true));
}
