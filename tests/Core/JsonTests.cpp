#include "VeskKit/Core/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vesk;
using nlohmann::json;

namespace {

// Runs `read` and reports the decode error kind it threw, if any.
template <typename Read>
std::optional<JsonDecodeError::Kind> decodeErrorOf(Read read) {
    try {
        read();
    } catch (const JsonDecodeError& error) {
        return error.kind();
    }
    return std::nullopt;
}

} // namespace

// MARK: Encoding

TEST(JsonEncode, WritesCompactSortedExactText) {
    struct Case {
        const char* name;
        json value;
        std::string escaped;   // default options
        std::string unescaped; // escapeSlashes off
    };
    const std::vector<Case> cases = {
        {"keys sorted", json{{"b", 1}, {"a", 2}, {"C", 3}}, R"({"C":3,"a":2,"b":1})", R"({"C":3,"a":2,"b":1})"},
        {"64-bit extremes", json::array({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::uint64_t>::max()}),
         "[-9223372036854775808,9223372036854775807,18446744073709551615]",
         "[-9223372036854775808,9223372036854775807,18446744073709551615]"},
        {"floats shortest, whole ones keep a point", json::array({1.0, 0.1, -2.5e-7, 1e21}), "[1.0,0.1,-2.5e-07,1e+21]",
         "[1.0,0.1,-2.5e-07,1e+21]"},
        {"bools and null apart from numbers", json::array({true, false, nullptr, 0, 1}), "[true,false,null,0,1]",
         "[true,false,null,0,1]"},
        {"slashes in keys and values", json{{"a/b", "http://x/y"}}, R"({"a\/b":"http:\/\/x\/y"})",
         R"({"a/b":"http://x/y"})"},
        {"control characters", json("a\x01\x1f\n\t\"\\"), R"("a\u0001\u001f\n\t\"\\")", R"("a\u0001\u001f\n\t\"\\")"},
        {"non-ASCII stays UTF-8", json("\xC3\xA9\xF0\x9F\x98\x80"), "\"\xC3\xA9\xF0\x9F\x98\x80\"",
         "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {"empty containers", json{{"o", json::object()}, {"a", json::array()}}, R"({"a":[],"o":{}})",
         R"({"a":[],"o":{}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeJson(c.value).toStdString(), c.escaped) << c.name;
        EXPECT_EQ(encodeJson(c.value, {.escapeSlashes = false}).toStdString(), c.unescaped) << c.name;
    }
}

TEST(JsonEncode, PrettyIndentsByTwoSpaces) {
    const json value = {{"b", json::array({1, "x/y"})}, {"a", true}};
    EXPECT_EQ(encodeJson(value, {.pretty = true}).toStdString(),
              "{\n  \"a\": true,\n  \"b\": [\n    1,\n    \"x\\/y\"\n  ]\n}");
}

TEST(JsonEncode, RefusesNonFiniteNumbersWithTheirPath) {
    struct Case {
        double number;
        json value;
        std::string path;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {nan, json(nan), "$"},
        {inf, json{{"a", json::array({1, inf})}}, "$.a[1]"},
        {-inf, json{{"x", 1}, {"y", json{{"z", -inf}}}}, "$.y.z"},
    };
    for (const Case& c : cases) {
        try {
            encodeJson(c.value);
            ADD_FAILURE() << "encoded " << c.number;
        } catch (const JsonEncodingError& error) {
            EXPECT_EQ(error.kind(), JsonEncodingError::Kind::nonFiniteNumber);
            EXPECT_EQ(error.path(), c.path);
        }
    }
}

TEST(JsonEncode, RefusesInvalidUtf8) {
    try {
        encodeJson(json{{"k", std::string("a\xFF")}});
        FAIL() << "encoded invalid UTF-8";
    } catch (const JsonEncodingError& error) {
        EXPECT_EQ(error.kind(), JsonEncodingError::Kind::invalidUtf8);
    }
}

TEST(JsonEncode, AbsentOptionalLeavesTheKeyOut) {
    json object = json::object();
    setIfPresent(object, "missing", std::optional<int>());
    setIfPresent(object, "count", std::optional<int>(3));
    setIfPresent(object, "text", std::optional<QString>(QStringLiteral("h\u00e9")));
    EXPECT_EQ(encodeJson(object).toStdString(), "{\"count\":3,\"text\":\"h\xC3\xA9\"}");
}

// MARK: Decoding

TEST(JsonDecode, KeepsSixtyFourBitIntegersExact) {
    const QByteArray text = "[-9223372036854775808,9223372036854775807,18446744073709551615]";
    const json value = decodeJson(text);
    EXPECT_EQ(value[0].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(value[2].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(encodeJson(value), text);
}

TEST(JsonDecode, RefusesBadDocumentsWithATypedError) {
    const std::vector<std::pair<QByteArray, JsonDecodeError::Kind>> cases = {
        {"", JsonDecodeError::Kind::malformed},
        {"{", JsonDecodeError::Kind::malformed},
        {"[1,]", JsonDecodeError::Kind::malformed},
        {"{'a':1}", JsonDecodeError::Kind::malformed},
        {"1 2", JsonDecodeError::Kind::malformed},
        {"// note\n1", JsonDecodeError::Kind::malformed},
        {"NaN", JsonDecodeError::Kind::malformed},
        {"\"a\xFF\"", JsonDecodeError::Kind::malformed},
        {R"("\ud800")", JsonDecodeError::Kind::malformed},
        {"\"tab\there\"", JsonDecodeError::Kind::malformed},
        {"1e400", JsonDecodeError::Kind::outOfRange},
    };
    for (const auto& [text, kind] : cases) {
        EXPECT_EQ(decodeErrorOf([&text = text] { decodeJson(text); }), kind) << text.toStdString();
    }
}

TEST(JsonDecode, RefusesNestingDeeperThanTheLimit) {
    const auto nested = [](int depth, char open, char close, const QByteArray& core = {}) {
        return QByteArray(depth, open) + core + QByteArray(depth, close);
    };
    struct Case {
        QByteArray text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {nested(maxJsonDepth, '[', ']'), true},
        {nested(maxJsonDepth + 1, '[', ']'), false},
        {"{\"a\":" + nested(maxJsonDepth - 1, '[', ']') + "}", true},
        {"{\"a\":" + nested(maxJsonDepth, '[', ']') + "}", false},
        {nested(60000, '[', ']'), false},
        // Brackets inside strings, escaped quotes included, are text.
        {"[\"" + QByteArray(4000, '[') + "\\\"" + QByteArray(4000, '{') + "\"]", true},
        // Unbalanced text stays malformed whatever its depth.
        {nested(maxJsonDepth + 1, '[', '}'), false},
    };
    for (const auto& c : cases) {
        const auto error = decodeErrorOf([&] { decodeJson(c.text); });
        EXPECT_EQ(error, c.accepted ? std::nullopt : std::optional(JsonDecodeError::Kind::malformed))
            << c.text.left(40).toStdString() << " (" << c.text.size() << " bytes)";
        EXPECT_EQ(decodeJsonOrDiscarded(c.text).is_discarded(), !c.accepted) << c.text.left(40).toStdString();
    }
    // What is accepted can be encoded again without exhausting the stack.
    EXPECT_EQ(encodeJson(decodeJson(nested(maxJsonDepth, '[', ']'))), nested(maxJsonDepth, '[', ']'));
}

TEST(JsonDecode, IntegerReadersCheckTypeAndRange) {
    using K = JsonDecodeError::Kind;
    struct Case {
        const char* text;
        std::optional<std::int64_t> int64; // nullopt: refused with `int64Error`
        K int64Error;
        bool fitsInt;
        bool fitsUInt64;
    };
    const std::vector<Case> cases = {
        {"0", 0, {}, true, true},
        {"-1", -1, {}, true, false},
        {"3.0", 3, {}, true, true},
        {"-0.0", 0, {}, true, true},
        {"1e3", 1000, {}, true, true},
        {"2147483647", 2147483647, {}, true, true},
        {"2147483648", 2147483648, {}, false, true},
        {"-2147483649", -2147483649, {}, false, false},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), {}, false, true},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), {}, false, false},
        {"9223372036854775808", std::nullopt, K::outOfRange, false, true},
        {"-9223372036854775809", std::nullopt, K::outOfRange, false, false},
        {"9007199254740991.0", 9007199254740991, {}, false, true},
        {"-9007199254740992.0", std::nullopt, K::outOfRange, false, false},
        {"9007199254740993.0", std::nullopt, K::outOfRange, false, false}, // reads as 2^53
        {"18446744073709551616", std::nullopt, K::outOfRange, false, false},
        {"1.5", std::nullopt, K::wrongType, false, false},
        {"true", std::nullopt, K::wrongType, false, false},
        {"\"1\"", std::nullopt, K::wrongType, false, false},
        {"null", std::nullopt, K::wrongType, false, false},
    };
    for (const Case& c : cases) {
        const json object = {{"n", decodeJson(c.text)}};
        if (c.int64) {
            EXPECT_EQ(requireInt64(object, "n"), *c.int64) << c.text;
        } else {
            EXPECT_EQ(decodeErrorOf([&] { requireInt64(object, "n"); }), c.int64Error) << c.text;
        }
        EXPECT_EQ(!decodeErrorOf([&] { requireInt(object, "n"); }), c.fitsInt) << c.text;
        EXPECT_EQ(!decodeErrorOf([&] { requireUInt64(object, "n"); }), c.fitsUInt64) << c.text;
    }
    EXPECT_EQ(requireUInt64(decodeJson(R"({"n":18446744073709551615})"), "n"),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonDecode, BoolsAndNumbersNeverStandInForEachOther) {
    const json object = decodeJson(R"({"t":true,"one":1,"half":0.5,"big":18446744073709551615,"s":"x"})");
    EXPECT_TRUE(requireBool(object, "t"));
    EXPECT_EQ(decodeErrorOf([&] { requireBool(object, "one"); }), JsonDecodeError::Kind::wrongType);
    EXPECT_EQ(decodeErrorOf([&] { requireDouble(object, "t"); }), JsonDecodeError::Kind::wrongType);
    EXPECT_EQ(decodeErrorOf([&] { requireDouble(object, "s"); }), JsonDecodeError::Kind::wrongType);
    EXPECT_EQ(requireDouble(object, "one"), 1.0);
    EXPECT_EQ(requireDouble(object, "half"), 0.5);
    EXPECT_EQ(requireDouble(object, "big"), 18446744073709551615.0);
}

TEST(JsonDecode, RequiredAndOptionalKeys) {
    const json object = decodeJson(R"({"s":"h\u00e9\/","n":null,"num":5,"o":{},"a":[1]})");
    EXPECT_EQ(requireString(object, "s"), QStringLiteral("h\u00e9/"));
    EXPECT_EQ(optionalString(object, "s"), QStringLiteral("h\u00e9/"));
    EXPECT_EQ(requireObject(object, "o"), json::object());
    EXPECT_EQ(requireArray(object, "a"), json::array({1}));
    EXPECT_EQ(optionalObject(object, "o"), &object["o"]);

    // Missing and null are both absent for optional readers.
    EXPECT_EQ(optionalString(object, "absent"), std::nullopt);
    EXPECT_EQ(optionalString(object, "n"), std::nullopt);
    EXPECT_EQ(optionalInt(object, "n"), std::nullopt);
    EXPECT_EQ(optionalArray(object, "n"), nullptr);

    using K = JsonDecodeError::Kind;
    const std::vector<std::tuple<const char*, std::function<void()>, K, std::string>> refusals = {
        {"missing required", [&] { requireString(object, "absent"); }, K::missingKey, "absent"},
        {"null required", [&] { requireString(object, "n"); }, K::wrongType, "n"},
        {"number as string", [&] { requireString(object, "num"); }, K::wrongType, "num"},
        {"present but wrong type", [&] { optionalString(object, "num"); }, K::wrongType, "num"},
        {"array as object", [&] { requireObject(object, "a"); }, K::wrongType, "a"},
        {"object as array", [&] { optionalArray(object, "o"); }, K::wrongType, "o"},
        {"reading a key of a non-object", [&] { requireString(object["a"], "s"); }, K::wrongType, ""},
        {"QString from a number", [&] { object["num"].get<QString>(); }, K::wrongType, ""},
    };
    for (const auto& [name, read, kind, path] : refusals) {
        try {
            read();
            ADD_FAILURE() << name << " was accepted";
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(error.kind(), kind) << name;
            EXPECT_EQ(error.path(), path) << name;
        }
    }
}

TEST(JsonDecode, QStringRoundTripsThroughJson) {
    const QString text = QStringLiteral("caf\u00e9 \U0001F600 a/b \"q\"");
    const json value = text;
    EXPECT_EQ(decodeJson(encodeJson(value)).get<QString>(), text);
}

// MARK: Strict number text

TEST(JsonNumberText, ParseInt64Strict) {
    const std::vector<std::pair<QString, std::optional<std::int64_t>>> cases = {
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"123", 123},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1a", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"--1", std::nullopt},
        {QStringLiteral("\u0661"), std::nullopt}, // ARABIC-INDIC DIGIT ONE
        {QStringLiteral("\uFF11"), std::nullopt}, // FULLWIDTH DIGIT ONE
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseInt64Strict(text), expected) << text.toStdString();
}

TEST(JsonNumberText, ParseDoubleStrict) {
    const std::vector<std::pair<QString, std::optional<double>>> cases = {
        {"0", 0.0},     {"1.5", 1.5},    {"-0.25", -0.25},          {"1e3", 1000.0},
        {"1E-3", 0.001}, {"2.5e+2", 250.0}, {"5.", 5.0},               {".5", 0.5},
        {"-.5", -0.5},  {"", std::nullopt}, {".", std::nullopt},     {"-", std::nullopt},
        {"e5", std::nullopt}, {"1e", std::nullopt}, {"1e+", std::nullopt}, {"+1", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
        {"0x1p3", std::nullopt}, {"1,5", std::nullopt}, {"1e400", std::nullopt}, {"1..2", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseDoubleStrict(text), expected) << text.toStdString();
}
