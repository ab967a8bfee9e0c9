#include "VeskKit/Paste/SlackTextyProjections.h"
#include "VeskKit/Selection/NativeRichTextProjection.h"

#include "DeltaBuilders.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace {

const QString e506 = QStringLiteral("\uE506");
const QString e507 = QStringLiteral("\uE507");

QuillDelta bulletList() {
    return delta({op("one"), op("\n", {{"list", s("bullet")}}), op("two"), op("\n", {{"list", s("bullet")}, {"indent", n(1)}})});
}

TEST(SlackLiteralTextyProjection, RendersAsTheComposerShows) {
    struct Case {
        QString plain;
        QString fullAX;
        QString selectedAX;
    };
    const std::vector<Case> cases{
        {"x\n", "x\n", "x"},
        {"a\n\n\nb", "a\n\nb", "a\n\nb"},
        {"a\nb", "a\nb", "ab"},
        {"a\n  b", "a  \nb", "a  b"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto projection = SlackLiteralTextyProjection::make(QuillDelta{{QuillOp{c.plain, {}}}});
        ASSERT_TRUE(projection) << c.plain.toStdString();
        EXPECT_EQ(projection->fullAX, c.fullAX) << c.plain.toStdString();
        EXPECT_EQ(projection->selectedAX, c.selectedAX) << c.plain.toStdString();
    }
    EXPECT_FALSE(SlackLiteralTextyProjection::make(delta({op("Title"), op("\n", {{"header", n(1)}})})));
    EXPECT_FALSE(SlackLiteralTextyProjection::make(delta({op("a\r\nb")})));
    EXPECT_FALSE(SlackTextySourceProjection::make(delta({op("a\r\nb")}), "a\r\nb"));
    EXPECT_FALSE(SlackLiteralTextyProjection::make(QuillDelta{{QuillOp{QString(40001, u'a'), {}}}}));
    EXPECT_TRUE(SlackLiteralTextyProjection::make(delta({op("bold", {{"bold", b(true)}}), op("\n")})));
}

TEST(SlackLiteralTextyProjection, CopiedAndCarets) {
    const auto copied = SlackLiteralTextyProjection::copied(delta({op("hello\n")}), QStringLiteral("hello"));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->fullAX, "hello");
    EXPECT_EQ(copied->source, delta({op("hello")}));
    EXPECT_EQ(SlackLiteralTextyProjection::copied(delta({op("hello\n")}), std::nullopt)->fullAX, "hello\n");
    EXPECT_EQ(SlackLiteralTextyProjection::copied(delta({op("hello\n")}), QStringLiteral("hello\n"))->fullAX, "hello\n");
    EXPECT_FALSE(SlackLiteralTextyProjection::copied(delta({op("hello\n")}), QStringLiteral("hell")));

    const auto projection = SlackLiteralTextyProjection::make(delta({op("ab\ncd")}));
    ASSERT_TRUE(projection);
    const std::vector<std::pair<qsizetype, std::optional<qsizetype>>> carets{{0, 0}, {2, std::nullopt}, {3, 4}, {4, 5}, {5, std::nullopt}};
    for (const auto& [rendered, source] : carets) EXPECT_EQ(projection->uniqueSourceCaret(rendered), source) << rendered;
}

TEST(SlackTextySourceProjection, PredictsListMarkers) {
    const QString full = e506 + "one\n" + e507 + "two\n";
    const auto projection = SlackTextySourceProjection::make(bulletList(), full);
    ASSERT_TRUE(projection);
    EXPECT_EQ(projection->markers, (std::vector<SlackTextySourceProjection::Marker>{{0, e506}, {4, e507}}));
    EXPECT_EQ(projection->axText(4, 3), e507 + "two");
    EXPECT_EQ(projection->axText(1, 2), "ne");
    EXPECT_EQ(projection->axText(5, 9), std::nullopt);
    EXPECT_FALSE(SlackTextySourceProjection::make(bulletList(), e506 + "one\n" + e506 + "two\n"));

    const auto deep = delta({op("x"), op("\n", {{"list", s("bullet")}, {"indent", n(3)}})});
    EXPECT_FALSE(SlackTextySourceProjection::make(deep, "\uE509x\n"));
    const auto ordered = delta({op("a"), op("\n", {{"list", s("ordered")}}), op("b"), op("\n", {{"list", s("ordered")}})});
    const auto numbered = SlackTextySourceProjection::make(ordered, "1. a\n2. b\n");
    ASSERT_TRUE(numbered);
    EXPECT_EQ(numbered->markers, (std::vector<SlackTextySourceProjection::Marker>{{0, "1. "}, {2, "2. "}}));
    const auto twice = delta({op("x"), op("\n", {{"list", s("ordered")}}), op("x"), op("\n", {{"list", s("ordered")}})});
    EXPECT_FALSE(SlackTextySourceProjection::make(twice, "1. x\n2. x\n"));
    EXPECT_FALSE(SlackTextySourceProjection::make(delta({op("q"), op("\n", {{"blockquote", b(true)}})}), "q\n"));
}

TEST(SlackTextySourceProjection, CopiedSourceAndWholeSelection) {
    const auto plain = delta({op("hello"), op("\n")});
    EXPECT_EQ(SlackTextySourceProjection::copiedSource(plain, "hello\n"), plain);
    EXPECT_EQ(SlackTextySourceProjection::copiedSource(plain, "hello"), delta({op("hello")}));
    EXPECT_EQ(SlackTextySourceProjection::copiedSource(delta({op("hi"), op("\n", {{"list", s("bullet")}})}), "hi"),
              std::nullopt);

    const auto literal = *SlackTextySourceProjection::make(delta({op("a\nb")}), "a\nb");
    EXPECT_TRUE(literal.provesWholeSelection("a\nb", "a\nb", "ab", TextRange{0, 2}));
    EXPECT_FALSE(literal.provesWholeSelection("a\nb", "a\nb", "ab", TextRange{0, 3}));
    EXPECT_FALSE(literal.provesWholeSelection("a\nb", "a\nb", "a\nb", TextRange{0, 3}));
    EXPECT_FALSE(literal.provesWholeSelection("ab", "a\nb", "ab", TextRange{0, 2}));

    const QString full = e506 + "one\n" + e507 + "two\n";
    const auto list = *SlackTextySourceProjection::make(bulletList(), full);
    const QString runTogether = e506 + "one" + e507 + "two";
    EXPECT_TRUE(list.provesWholeSelection("one\ntwo\n", full, runTogether, TextRange{0, runTogether.size()}));
    EXPECT_FALSE(list.provesWholeSelection("one\ntwo\n", full, e506 + "one" + e507 + "tw", TextRange{0, 7}));
}

TEST(SlackTextySelections, InlineAndSelectedSources) {
    const auto item = delta({op("item"), op("\n", {{"list", s("bullet")}})});
    EXPECT_EQ(SlackTextyInlineSelection::project(item, "item"), delta({op("item")}));
    EXPECT_EQ(SlackTextyInlineSelection::project(delta({op("item", {{"bold", b(true)}})}), "item"),
              delta({op("item", {{"bold", b(true)}})}));
    const std::vector<std::pair<QuillDelta, QString>> refused{
        {delta({op("item"), op("\n")}), "item"},
        {delta({op("item"), op("\n", {{"list", s("bullet")}, {"header", n(1)}})}), "item"},
        {delta({op("item"), op("\n", {{"header", n(7)}})}), "item"},
        {item, "it\u2028em"},
        {item, ""},
        {item, "items"},
    };
    for (const auto& [document, selected] : refused) {
        EXPECT_EQ(SlackTextyInlineSelection::project(document, selected), std::nullopt) << selected.toStdString();
    }

    const auto trailing = SlackTextySelectedSourceProjection::make(item, "item");
    ASSERT_TRUE(trailing);
    EXPECT_TRUE(trailing->includesTrailingListBreak);
    EXPECT_EQ(trailing->source, item);
    const auto plain = SlackTextySelectedSourceProjection::make(delta({op("hello\n")}), "hello");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->includesTrailingListBreak);
    EXPECT_FALSE(SlackTextySelectedSourceProjection::make(
        delta({op("item"), op("\n", {{"list", s("bullet")}, {"indent", n(-1)}})}), "item"));
    EXPECT_FALSE(SlackTextySelectedSourceProjection::make(item, ""));
    EXPECT_FALSE(SlackTextySelectedSourceProjection::make(item, "item\n\n"));
}

TEST(SlackTextyWholeDocumentSource, ProvesAListEndedDocument) {
    const auto document = delta({op("one"), op("\n", {{"list", s("bullet")}}), op("two"), op("\n", {{"list", s("bullet")}})});
    const QString full = e506 + "one\n" + e506 + "two";
    const QString native = e506 + "one" + e506 + "two";
    const TextRange all{0, native.size()};
    const auto source = SlackTextyWholeDocumentSource::make(document, "one\ntwo", full, native, native, all);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->copiedContentLength, 7);
    EXPECT_EQ(source->projection.markers.size(), 2u);

    EXPECT_FALSE(SlackTextyWholeDocumentSource::make(document, "one\ntwo", full, native + "\n", native + "\n",
                                                     TextRange{0, native.size() + 1}));
    EXPECT_FALSE(SlackTextyWholeDocumentSource::make(document, "one\ntwo", full, native, native, TextRange{0, 3}));
    EXPECT_FALSE(SlackTextyWholeDocumentSource::make(document, "one\ntwo", full, native, e506 + "one", all));
    EXPECT_FALSE(SlackTextyWholeDocumentSource::make(delta({op("one\ntwo\n")}), "one\ntwo", full, native, native, all));
    EXPECT_FALSE(SlackTextyWholeDocumentSource::make(document, "one\ntwo", "one\ntwo", native, native, all));
}

TEST(NativeRichTextProjection, AlignsNativeAndAccessibilityTexts) {
    struct Case {
        const char* name;
        QString attributed;
        QString ax;
        bool omitMarkers;
        std::set<std::int64_t> omitted;
        std::set<std::int64_t> expanded;
        std::optional<std::vector<std::optional<std::int64_t>>> offsets;
        std::map<std::int64_t, std::int64_t> markers = {};
        std::map<std::int64_t, std::int64_t> objects = {};
    };
    const QString ffc = QStringLiteral("\uFFFC");
    const std::vector<Case> cases{
        {"identical", "abc", "abc", false, {}, {}, std::vector<std::optional<std::int64_t>>{0, 1, 2}},
        {"bullet markers omitted", "\u2022 one\n\u2022 two", "one\ntwo", true, {}, {},
         std::vector<std::optional<std::int64_t>>{2, 3, 4, 5, 8, 9, 10}, {{0, 0}, {4, 6}}},
        {"bullet markers kept", "\u2022 one\n\u2022 two", "one\ntwo", false, {}, {}, std::nullopt},
        {"two-digit number", "12. x", "x", true, {}, {}, std::vector<std::optional<std::int64_t>>{4}, {{0, 0}}},
        {"seven digits are no marker", "1234567. x", "x", true, {}, {}, std::nullopt},
        {"marker body differs", "\u2022 one", "onx", true, {}, {}, std::nullopt},
        {"extra line break", "ab", "a\nb", false, {}, {}, std::vector<std::optional<std::int64_t>>{0, std::nullopt, 1}},
        {"omitted object", "a" + ffc + "b", "ab", false, {1}, {}, std::vector<std::optional<std::int64_t>>{0, 2}, {}, {{1, 1}}},
        {"omitted object at the end", "a" + ffc, "a", false, {1}, {}, std::vector<std::optional<std::int64_t>>{0}, {}, {{1, 1}}},
        {"expanded object", "a" + ffc + "b", "a\n\nb", false, {}, {1}, std::vector<std::optional<std::int64_t>>{0, 1, 1, 2}},
        {"offset in both sets", "a" + ffc + "b", "ab", false, {1}, {1}, std::nullopt},
        {"offset not an object", "abc", "ac", false, {1}, {}, std::nullopt},
        {"too long", QString(40001, u'a'), QString(40001, u'a'), false, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto projection = NativeRichTextProjection::make(c.attributed, c.ax, c.omitMarkers, c.omitted, c.expanded);
        ASSERT_EQ(projection.has_value(), c.offsets.has_value()) << c.name;
        if (!projection) continue;
        EXPECT_EQ(projection->offsets(), *c.offsets) << c.name;
        EXPECT_EQ(projection->nativeRowMarkerStarts(), c.markers) << c.name;
        EXPECT_EQ(projection->nativeInlineObjectStarts(), c.objects) << c.name;
    }
    std::set<std::int64_t> many;
    QString objects;
    for (int i = 0; i < 33; ++i) {
        many.insert(i);
        objects += ffc;
    }
    EXPECT_FALSE(NativeRichTextProjection::make(objects, QString(), false, many, {}));

    const auto expanded = NativeRichTextProjection::make("a" + ffc + "b", "a\n\nb", false, {}, {1});
    ASSERT_TRUE(expanded);
    EXPECT_EQ(expanded->contentRange(TextRange{1, 1}), (TextRange{1, 2}));
    EXPECT_EQ(expanded->contentRange(TextRange{1, 0}), std::nullopt);
    EXPECT_EQ(expanded->contentRange(TextRange{-1, 1}), std::nullopt);
    EXPECT_EQ(expanded->contentRange(TextRange{2, 2}), std::nullopt);
}

} // namespace
