#include "VeskKit/Clipboard/ClipboardHistoryModel.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Source = ClipboardEntry::Source;
using Kind = DisplayRow::Kind;

const QDateTime kBase = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);

ClipboardEntry entry(const QString& text, Source source = Source::general, qint64 secondsAfterBase = 0) {
    return ClipboardEntry{QUuid::createUuid(), text, source, kBase.addSecs(secondsAfterBase)};
}

QStringList texts(const ClipboardHistoryModel& model) {
    QStringList result;
    for (const auto& e : model.entries()) result << e.text;
    return result;
}

std::vector<Kind> kinds(const std::vector<DisplayRow>& rows) {
    std::vector<Kind> result;
    for (const auto& row : rows) result.push_back(row.kind);
    return result;
}

TEST(ClipboardHistoryModel, OnlyARepeatOfTheNewestEntryWithTheSameSourceIsDropped) {
    ClipboardHistoryModel model;
    model.append(entry("hello"));
    model.append(entry("hello \n")); // the same text once normalized
    EXPECT_EQ(texts(model), QStringList{"hello"});
    model.append(entry("hello", Source::vesk));
    EXPECT_EQ(model.entries().size(), 2u);

    ClipboardHistoryModel abc;
    for (const char* text : {"a", "b", "a"}) abc.append(entry(text));
    EXPECT_EQ(texts(abc), (QStringList{"a", "b", "a"}));
}

TEST(ClipboardHistoryModel, HoldsAtMostOneHundredEntriesAndNeverSorts) {
    ClipboardHistoryModel model;
    for (int i = 0; i < 101; ++i) model.append(entry(QString::number(i)));
    ASSERT_EQ(model.entries().size(), 100u);
    EXPECT_EQ(model.entries().front().text, "100");
    EXPECT_EQ(model.entries().back().text, "1");

    std::vector<ClipboardEntry> many;
    for (int i = 0; i < 150; ++i) many.push_back(entry(QString::number(i % 7), Source::general, -i));
    const ClipboardHistoryModel loaded(many);
    ASSERT_EQ(loaded.entries().size(), 100u);
    EXPECT_TRUE(std::equal(loaded.entries().begin(), loaded.entries().end(), many.begin()));
}

TEST(ClipboardHistoryModel, NormalizeComposesAndDropsOnlyTrailingWhiteSpace) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("hello \n\t"), QStringLiteral("hello")},
        {QStringLiteral("  hello"), QStringLiteral("  hello")},
        {QStringLiteral("e\u0301"), QStringLiteral("\u00e9")},
        {QStringLiteral("a b\r\n"), QStringLiteral("a b")},
        {QStringLiteral("x\u00a0\u3000\u2028\u2029"), QStringLiteral("x")},
        {QStringLiteral("Note"), QStringLiteral("Note")},
        {QStringLiteral(" \n"), QString()},
        {QString(), QString()},
    };
    for (const auto& [text, normalized] : cases) EXPECT_EQ(ClipboardHistoryModel::normalize(text), normalized) << text.toStdString();
}

TEST(ClipboardHistoryModel, ClubsAVeskAndAGeneralEntryOfOneTextWithinTheWindowGreedilyFromTheNewest) {
    struct Case {
        std::vector<ClipboardEntry> entries; // newest first
        std::vector<Kind> rows;
    };
    const Case cases[] = {
        {{entry("hello  ", Source::general, 599), entry("hello", Source::vesk)}, {Kind::clubbed}},
        {{entry("hello  ", Source::general, 600), entry("hello", Source::vesk)}, {Kind::clubbed}},
        {{entry("hello  ", Source::general, 601), entry("hello", Source::vesk)}, {Kind::general, Kind::vesk}},
        {{entry("hi", Source::vesk, 20), entry("hi", Source::general, 10), entry("hi", Source::vesk)},
         {Kind::clubbed, Kind::vesk}},
        {{entry("hi  ", Source::general, 5), entry("hi", Source::general)}, {Kind::general, Kind::general}},
        {{entry("Hi", Source::general, 5), entry("hi", Source::vesk)}, {Kind::general, Kind::vesk}},
    };
    for (const auto& c : cases) {
        const ClipboardHistoryModel model(c.entries);
        const auto rows = model.rows(SourceFilter::all);
        EXPECT_EQ(kinds(rows), c.rows);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front().id, c.entries.front().id);
        EXPECT_EQ(rows.front().text, c.entries.front().text);
        EXPECT_EQ(rows.front().createdAt, c.entries.front().createdAt);
        EXPECT_EQ(model.entries(), c.entries); // clubbing changes nothing stored
    }
}

TEST(ClipboardHistoryModel, RowsAreFilteredThenSearchedThenLimited) {
    const ClipboardHistoryModel model({
        entry(QStringLiteral("Caf\u00e9 au lait"), Source::vesk, 40),
        entry(QStringLiteral("tea"), Source::general, 30),
        entry(QStringLiteral("both"), Source::general, 20),
        entry(QStringLiteral("both"), Source::vesk, 10),
        entry(QStringLiteral("cafeteria"), Source::general, 0),
    });
    struct Case {
        SourceFilter filter;
        QString search;
        std::optional<int> limit;
        QStringList rows;
    };
    const Case cases[] = {
        {SourceFilter::all, {}, std::nullopt, {QStringLiteral("Caf\u00e9 au lait"), "tea", "both", "cafeteria"}},
        {SourceFilter::vesk, {}, std::nullopt, {QStringLiteral("Caf\u00e9 au lait"), "both"}},
        {SourceFilter::general, {}, std::nullopt, {"tea", "both", "cafeteria"}},
        {SourceFilter::all, "cafe", std::nullopt, {QStringLiteral("Caf\u00e9 au lait"), "cafeteria"}},
        {SourceFilter::all, QStringLiteral("CAF\u00c9"), std::nullopt, {QStringLiteral("Caf\u00e9 au lait"), "cafeteria"}},
        {SourceFilter::vesk, "cafe", std::nullopt, {QStringLiteral("Caf\u00e9 au lait")}},
        {SourceFilter::all, " au", std::nullopt, {QStringLiteral("Caf\u00e9 au lait")}},
        {SourceFilter::all, {}, 0, {}},
        {SourceFilter::all, {}, 10, {QStringLiteral("Caf\u00e9 au lait"), "tea", "both", "cafeteria"}},
        {SourceFilter::general, "t", 1, {"tea"}},
    };
    for (const auto& c : cases) {
        QStringList rows;
        for (const auto& row : model.rows(c.filter, c.search, c.limit)) rows << row.text;
        EXPECT_EQ(rows, c.rows) << c.search.toStdString();
    }
}

TEST(ClipboardHistoryModel, RemoveMatchingComparesNormalizedTexts) {
    ClipboardHistoryModel model({entry("note"), entry("Note"), entry("note\n", Source::vesk), entry("notes")});
    model.removeMatching(QStringLiteral("note "));
    EXPECT_EQ(texts(model), (QStringList{"Note", "notes"}));
    model.removeAll();
    EXPECT_TRUE(model.entries().empty());
}

TEST(ClipboardHistoryModel, OnlyExactlyVeskReadsAsTheVeskSource) {
    const std::pair<const char*, Source> cases[] = {
        {"vesk", Source::vesk}, {"general", Source::general}, {"Vesk", Source::general},
        {"", Source::general},  {"other", Source::general},
    };
    for (const auto& [raw, source] : cases) EXPECT_EQ(clipboardSourceFromRaw(QString::fromLatin1(raw)), source) << raw;
    EXPECT_EQ(rawValue(Source::vesk), "vesk");
    EXPECT_EQ(rawValue(Source::general), "general");
}

} // namespace
} // namespace vesk
