#include "VeskKit/Paste/ChromiumWebCustomData.h"
#include "VeskKit/Paste/CodeDocumentMarkdownCodec.h"
#include "VeskKit/Paste/PasteNativeProofPolicy.h"
#include "VeskKit/Paste/PastePayload.h"

#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <stdexcept>

using namespace vesk;

TEST(PasteNativeProofPolicy, LaunchSourcesInOrder) {
    using T = PasteNativeProofPolicy::Timing;
    platform::InMemoryUserDefaults on;
    on.setBool("VeskNativeProofAfterPaste", true);
    platform::InMemoryUserDefaults off;
    platform::InMemoryUserDefaults wrongKind;
    wrongKind.setString("VeskNativeProofAfterPaste", "true");
    const QHash<QString, QString> one{{"VESK_NATIVE_PROOF_AFTER_PASTE", "1"}};
    const QHash<QString, QString> yes{{"VESK_NATIVE_PROOF_AFTER_PASTE", "yes"}};
    struct Case {
        QStringList arguments;
        QHash<QString, QString> environment;
        const platform::UserDefaults* defaults;
        T expected;
        const char* label;
    };
    const std::vector<Case> cases{
        {{"Vesk"}, {}, &off, T::atNextEdit, "nothing set"},
        {{"Vesk", "-VeskNativeProofAfterPaste", "-x"}, yes, &off, T::afterPaste, "argument"},
        {{"Vesk", "-VeskNativeProofAfterPasteX"}, {}, &off, T::atNextEdit, "argument prefix"},
        {{"Vesk"}, one, &off, T::afterPaste, "environment"},
        {{"Vesk"}, yes, &on, T::afterPaste, "default"},
        {{"Vesk"}, yes, &off, T::atNextEdit, "other value"},
        {{"Vesk"}, {}, nullptr, T::atNextEdit, "no defaults store"},
        {{"Vesk"}, {}, &wrongKind, T::atNextEdit, "default of another kind"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PasteNativeProofPolicy::resolve(c.arguments, c.environment, c.defaults), c.expected) << c.label;
    EXPECT_EQ(rawValue(T::afterPaste), "after_paste");
    EXPECT_EQ(fromRaw<T>(u"at_next_edit"), T::atNextEdit);
    EXPECT_EQ(fromRaw<T>(u"afterPaste"), std::nullopt);
}

TEST(PasteNativeProofPolicy, OverrideAndScopedTiming) {
    using T = PasteNativeProofPolicy::Timing;
    const T launch = PasteNativeProofPolicy::timing();
    const T other = launch == T::afterPaste ? T::atNextEdit : T::afterPaste;

    PasteNativeProofPolicy::setOverride(other);
    EXPECT_EQ(PasteNativeProofPolicy::timing(), other);
    EXPECT_EQ(PasteNativeProofPolicy::provesAfterPaste(), other == T::afterPaste);

    EXPECT_EQ(PasteNativeProofPolicy::withTiming(launch, [] { return PasteNativeProofPolicy::timing(); }), launch);
    EXPECT_EQ(PasteNativeProofPolicy::timing(), other);
    EXPECT_THROW(PasteNativeProofPolicy::withTiming(launch, []() -> int { throw std::runtime_error("body"); }),
                 std::runtime_error);
    EXPECT_EQ(PasteNativeProofPolicy::timing(), other);

    PasteNativeProofPolicy::setOverride(std::nullopt);
    EXPECT_EQ(PasteNativeProofPolicy::timing(), launch);
    PasteNativeProofPolicy::withTiming(other, [] {});
    EXPECT_EQ(PasteNativeProofPolicy::timing(), launch);
}

TEST(ChromiumWebCustomData, RoundTripAndRefusals) {
    const std::map<QString, QString> entries{{"slack/texty", "{\"ops\":[]}"}, {"a", "odd"}, {"b", ""}};
    const QByteArray bytes = ChromiumWebCustomData::encode(entries);
    EXPECT_EQ(ChromiumWebCustomData::decode(bytes), entries);
    // "a" comes first: entries are written in ascending type order.
    EXPECT_EQ(bytes.mid(12, 2), QByteArray("a\0", 2));

    EXPECT_EQ(ChromiumWebCustomData::decode(bytes + QByteArray(4, '\0')), std::nullopt);
    EXPECT_EQ(ChromiumWebCustomData::decode(bytes.left(bytes.size() - 2)), std::nullopt);
    EXPECT_EQ(ChromiumWebCustomData::decode(QByteArray()), std::nullopt);
    QByteArray huge = QByteArray::fromHex("0c000000" "01000000" "ffffff7f" "00000000");
    EXPECT_EQ(ChromiumWebCustomData::decode(huge), std::nullopt);

    // A body that claims one entry but holds more bytes is refused.
    QByteArray extra = ChromiumWebCustomData::encode({{"k", "v"}});
    extra.append(QByteArray(4, '\0'));
    qToLittleEndian<quint32>(quint32(extra.size() - 4), extra.data());
    EXPECT_EQ(ChromiumWebCustomData::decode(extra), std::nullopt);

    // A type written twice keeps its last value.
    QByteArray twice = ChromiumWebCustomData::encode({{"k", "1"}});
    const QByteArray entry = twice.mid(8);
    QByteArray second = ChromiumWebCustomData::encode({{"k", "2"}}).mid(8);
    QByteArray body = QByteArray::fromHex("02000000") + entry + second;
    QByteArray framed(4, '\0');
    qToLittleEndian<quint32>(quint32(body.size()), framed.data());
    EXPECT_EQ(ChromiumWebCustomData::decode(framed + body), (std::map<QString, QString>{{"k", "2"}}));
}

TEST(ChromiumWebCustomData, EncodesByteExact) {
    EXPECT_EQ(ChromiumWebCustomData::encode({}), QByteArray::fromHex("0400000000000000"));
    EXPECT_EQ(ChromiumWebCustomData::decode(QByteArray::fromHex("0400000000000000")),
              (std::map<QString, QString>{}));
    EXPECT_EQ(ChromiumWebCustomData::encode({{"a", "b"}}),
              QByteArray::fromHex("14000000" "01000000" "01000000" "61000000" "01000000" "62000000"));
    // Two units need no padding; the pair of a surrogate counts two.
    EXPECT_EQ(ChromiumWebCustomData::encode({{"ab", QStringLiteral("\U0001F44B")}}),
              QByteArray::fromHex("14000000" "01000000" "02000000" "61006200" "02000000" "3dd84bdc"));
    EXPECT_EQ(ChromiumWebCustomData::encode({{"b", "2"}, {"a", "1"}}).mid(8, 8), QByteArray::fromHex("0100000061000000"));
}

TEST(ChromiumWebCustomData, RefusesMalformedBytes) {
    const QByteArray good = QByteArray::fromHex("14000000" "01000000" "01000000" "61000000" "01000000" "62000000");
    const auto withSize = [](QByteArray bytes, qint64 delta) {
        qToLittleEndian<quint32>(quint32(bytes.size() - 4 + delta), bytes.data());
        return bytes;
    };
    const std::vector<std::pair<const char*, QByteArray>> refused{
        {"empty", QByteArray()},
        {"shorter than a header", QByteArray::fromHex("04000000000000")},
        {"size one too large", withSize(good, 1)},
        {"size one too small", withSize(good, -1)},
        {"trailing byte", withSize(good + QByteArray(1, '\0'), 0)},
        {"final padding missing", withSize(good.left(good.size() - 2), 0)},
        {"count beyond the entries", withSize(QByteArray::fromHex("00000000" "02000000") + good.mid(8), 0)},
        {"length beyond the data", QByteArray::fromHex("0c000000" "01000000" "ffffff7f" "00000000")},
    };
    for (const auto& [name, bytes] : refused) EXPECT_EQ(ChromiumWebCustomData::decode(bytes), std::nullopt) << name;

    // A lone high surrogate is replaced, not refused.
    const QByteArray lone = QByteArray::fromHex("14000000" "01000000" "01000000" "61000000" "01000000" "3dd80000");
    EXPECT_EQ(ChromiumWebCustomData::decode(lone), (std::map<QString, QString>{{"a", QString(QChar::ReplacementCharacter)}}));
}

TEST(CodeDocumentMarkdownCodec, LanguageHint) {
    using Hints = std::vector<std::optional<QString>>;
    EXPECT_EQ(CodeDocumentMarkdownCodec::languageHint(Hints{QStringLiteral(u"main.py \u2014 project")}), "python");
    EXPECT_EQ(CodeDocumentMarkdownCodec::languageHint(Hints{std::nullopt, "\"notes.MD\","}), "markdown");
    EXPECT_EQ(CodeDocumentMarkdownCodec::languageHint(Hints{"(src/lib.rs),"}), "rust");
    EXPECT_EQ(CodeDocumentMarkdownCodec::languageHint(Hints{"v1.2/readme", "plan"}), std::nullopt);
    EXPECT_EQ(CodeDocumentMarkdownCodec::languageHint(Hints{"a.unknown b.ts"}), "typescript");
}

TEST(PastePayload, EmptyCustomDataIsAbsent) {
    const PastePayload payload("x", std::nullopt, std::nullopt, std::map<QString, QString>{}, "x",
                               PasteNativeContentScope::document, std::nullopt);
    EXPECT_EQ(payload.chromiumWebCustomData, std::nullopt);
    EXPECT_TRUE(payload.hasOnlyPlainText());
    auto carrier = payload;
    carrier.isPlainSlackTextyDictationCarrier = true;
    EXPECT_NE(payload, carrier);
}
