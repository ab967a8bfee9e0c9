#include "VeskKit/Core/Json.h"
#include "VeskKit/Paste/PasteContext.h"
#include "VeskKit/ScreenContext/ScreenContextSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk {
namespace {

using Category = ScreenTermCategory;

ScreenTerm term(Category category, const QString& text, std::optional<QString> source = std::nullopt) {
    return ScreenTerm{category, text, std::move(source)};
}

ScreenNodeWire node(const QString& bundleID, const QString& role = QStringLiteral("AXStaticText")) {
    ScreenNodeWire n;
    n.bundleID = bundleID;
    n.role = role;
    return n;
}

SurfaceContext surface(const QString& bundleID, std::optional<QString> key = std::nullopt) {
    SurfacePlaceResolution place;
    place.key = std::move(key);
    return SurfaceContext::make(bundleID, bundleID, std::nullopt, place, {});
}

ScreenContextSnapshot snapshot(const QString& summary) {
    ScreenContextSnapshot s;
    s.summary = summary;
    return s;
}

nlohmann::json parse(const char* text) { return nlohmann::json::parse(text); }

TEST(ScreenTermRecord, CategoriesTermsAndTheirJson) {
    for (const auto& [category, raw] : std::vector<std::pair<Category, const char*>>{
             {Category::fileName, "FILE"}, {Category::properNoun, "NAME"},
             {Category::technicalTerm, "TECH"}, {Category::link, "LINK"}}) {
        EXPECT_EQ(rawValue(category), raw);
        EXPECT_EQ(fromRaw<Category>(QString::fromLatin1(raw)), category);
    }
    EXPECT_EQ(fromRaw<Category>(u"file"), std::nullopt);

    const ScreenTerm withSource = term(Category::fileName, "a.txt", "com.example");
    const auto json = withSource.toJson();
    EXPECT_EQ(json, parse(R"({"category":"FILE","term":"a.txt"})"));
    const ScreenTerm back = ScreenTerm::fromJson(json);
    EXPECT_EQ(back, withSource);
    EXPECT_FALSE(back.sourceBundleID);
    // The source takes no part in equality or hashing; the text compares canonically.
    EXPECT_EQ(qHash(withSource), qHash(term(Category::fileName, "a.txt")));
    EXPECT_EQ(term(Category::properNoun, QString::fromUtf8("Re\u0301sume\u0301")),
              term(Category::properNoun, QString::fromUtf8("R\u00e9sum\u00e9")));
    EXPECT_NE(term(Category::properNoun, "X"), term(Category::technicalTerm, "X"));

    for (const char* bad : {R"({"category":"file","term":"a"})", R"({"term":"a"})", R"({"category":"FILE"})",
                            R"({"category":"FILE","term":null})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ScreenTerm::fromJson(parse(bad)), JsonDecodeError);
    }
}

TEST(ScreenNodeRecord, FramesAreStandardizedAndNonFiniteOnesNeverWritten) {
    const FrameWire flipped(QRectF(QPointF(110, 220), QPointF(10, 20)));
    EXPECT_EQ(flipped, FrameWire(10, 20, 100, 200));
    EXPECT_EQ(flipped.cgRect(), QRectF(10, 20, 100, 200));
    EXPECT_EQ(FrameWire(0, 0, 1, 1), FrameWire(-0.0, 0, 1, 1));
    EXPECT_EQ(qHash(FrameWire(0, 0, 1, 1)), qHash(FrameWire(-0.0, 0, 1, 1)));

    ScreenNodeWire bare = node("com.example", "AXGroup");
    EXPECT_EQ(bare.toJson(), parse(R"({"bundle_id":"com.example","role":"AXGroup","depth":0,"used_visible_children":false})"));

    ScreenNodeWire full = bare;
    full.appName = "Example";
    full.subrole = "AXSub";
    full.title = "T";
    full.value = "V";
    full.descriptionText = "D";
    full.identifier = "I";
    full.frame = FrameWire(1.5, 2, 3, 4);
    full.isFocused = false;
    full.isSelected = true;
    full.depth = 3;
    full.usedVisibleChildren = true;
    const auto json = full.toJson();
    EXPECT_EQ(json["description"], "D");
    EXPECT_EQ(json["is_focused"], false);
    EXPECT_EQ(ScreenNodeWire::fromJson(json), full);
    EXPECT_EQ(qHash(ScreenNodeWire::fromJson(json)), qHash(full));
    EXPECT_NE(qHash(full), qHash(bare));

    ScreenNodeWire nonFinite = bare;
    nonFinite.frame = FrameWire(0, 0, std::nan(""), 10);
    EXPECT_FALSE(nonFinite.toJson().contains("frame"));
    EXPECT_NO_THROW((void)encodeJson(nonFinite.toJson()));

    for (const char* bad : {
             R"({"bundle_id":"b","role":"r","depth":0})",
             R"({"bundle_id":"b","role":"r","used_visible_children":false})",
             R"({"role":"r","depth":0,"used_visible_children":false})",
             R"({"bundle_id":"b","role":"r","depth":"0","used_visible_children":false})",
             R"({"bundle_id":"b","role":"r","depth":0,"used_visible_children":0})",
             R"({"bundle_id":"b","role":"r","depth":0,"used_visible_children":false,"frame":{"x":1,"y":2,"width":3}})",
             R"({"bundle_id":"b","role":"r","depth":0,"used_visible_children":false,"is_focused":1})",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ScreenNodeWire::fromJson(parse(bad)), JsonDecodeError);
    }
    const auto nulls = ScreenNodeWire::fromJson(
        parse(R"({"bundle_id":"b","role":"r","depth":2,"used_visible_children":true,"title":null,"frame":null})"));
    EXPECT_FALSE(nulls.title);
    EXPECT_FALSE(nulls.frame);
}

TEST(SurfaceRecord, IdentifierMessagesAndJson) {
    EXPECT_EQ(surface("com.example.chat").surfaceID, "com.example.chat::app");
    const QString key(64, QLatin1Char('a'));
    SurfacePlaceResolution place{SurfaceResolutionState::resolved, QString("channel"), QString("general"), key, 0.9,
                                 "resolved_from_window_title"};
    QList<SurfaceMessage> five;
    for (int i = 1; i <= 5; ++i)
        five.push_back(SurfaceMessage{QString::number(i), SurfaceMessageSpeaker::recipient, "m", 0.5, i});
    const SurfaceContext context = SurfaceContext::make("com.example.chat", "Chat", std::nullopt, place, five);
    EXPECT_EQ(context.surfaceID, "com.example.chat::" + key);
    ASSERT_EQ(context.messages.size(), 3);
    EXPECT_EQ(context.messages.first().id, "3");
    EXPECT_EQ(context.messages.last().id, "5");

    // Decoding keeps what it reads; rebuilding derives the identifier again.
    auto json = context.toJson();
    json["surface_id"] = "other";
    nlohmann::json six = nlohmann::json::array();
    for (int i = 0; i < 6; ++i) six.push_back(five.first().toJson());
    json["messages"] = six;
    const SurfaceContext decoded = SurfaceContext::fromJson(json);
    EXPECT_EQ(decoded.surfaceID, "other");
    EXPECT_EQ(decoded.messages.size(), 6);
    const SurfaceContext restamped = decoded.withObservationSource(QString("runtime_session"));
    EXPECT_EQ(restamped.surfaceID, "com.example.chat::" + key);
    EXPECT_EQ(restamped.observationSource, "runtime_session");
    EXPECT_EQ(restamped.messages.size(), 3);

    const auto bare = SurfacePlaceResolution{}.toJson();
    EXPECT_EQ(bare.size(), 3u);
    EXPECT_TRUE(bare.contains("state") && bare.contains("confidence") && bare.contains("reason"));
    EXPECT_EQ(SurfacePlaceResolution::fromJson(place.toJson()), place);

    auto badState = place.toJson();
    badState["state"] = "notApplicable";
    EXPECT_THROW(SurfacePlaceResolution::fromJson(badState), JsonDecodeError);
    auto badSpeaker = five.first().toJson();
    badSpeaker["speaker"] = "bot";
    EXPECT_THROW(SurfaceMessage::fromJson(badSpeaker), JsonDecodeError);
    auto noPlace = context.toJson();
    noPlace.erase("place");
    EXPECT_THROW(SurfaceContext::fromJson(noPlace), JsonDecodeError);
}

TEST(ScreenContextSnapshot, FilterKeepsOnlySeenApplications) {
    ScreenContextSnapshot s = snapshot("Frontmost app: Chat");
    s.appCount = 2;
    s.totalNodes = 40;
    s.wallTimeMs = 12;
    s.terms = {term(Category::properNoun, "Ann"), term(Category::properNoun, "Bo", "com.a"),
               term(Category::properNoun, "Cy", "com.b")};
    s.screenNodes = QList<ScreenNodeWire>{node("com.a"), node("com.b"), node("com.a")};
    s.focusedField = FocusedFieldWire{1, "com.b", "B", "AXTextArea"};
    s.surfaceContexts = {surface("com.a"), surface("com.b")};
    s.primarySurfaceID = "com.b::app";

    const auto seenA = s.filterBySeenApps({"com.a"});
    EXPECT_EQ(seenA.terms.size(), 2);
    EXPECT_EQ(seenA.screenNodes->size(), 2);
    EXPECT_FALSE(seenA.focusedField);
    EXPECT_EQ(seenA.surfaceContexts.size(), 1);
    EXPECT_FALSE(seenA.primarySurfaceID) << "its surface belongs to an unseen application";
    EXPECT_EQ(seenA.summary, s.summary);
    EXPECT_EQ(seenA.appCount, 2);
    EXPECT_EQ(seenA.totalNodes, 40);
    EXPECT_EQ(seenA.wallTimeMs, 12);
    EXPECT_EQ(s.filterBySeenApps({"com.b"}).primarySurfaceID, "com.b::app");

    const auto none = s.filterBySeenApps({});
    EXPECT_EQ(none.terms, QList<ScreenTerm>{term(Category::properNoun, "Ann")});
    ASSERT_TRUE(none.screenNodes);
    EXPECT_TRUE(none.screenNodes->isEmpty());
    EXPECT_TRUE(none.surfaceContexts.isEmpty());
    EXPECT_FALSE(snapshot("x").filterBySeenApps({"com.a"}).screenNodes);

    EXPECT_EQ(&ScreenContextSnapshot::empty(), &ScreenContextSnapshot::empty());
    EXPECT_TRUE(ScreenContextSnapshot::empty().capturedAt.isValid());
    EXPECT_FALSE(ScreenContextSnapshot::empty().screenNodes);
}

TEST(MergedScreenContext, SummariesOfStartAndEnd) {
    const QString longText(2001, QLatin1Char('x'));
    struct Case {
        const char* name;
        std::optional<QString> start;
        std::optional<QString> end;
        QString expected;
    };
    const Case cases[] = {
        {"only an end", std::nullopt, "S", "At end of recording: S"},
        {"equal summaries", "A", "A", "A"},
        {"different summaries", "A", "B", "A At end of recording: B"},
        {"an empty end", "A", "", "A"},
        {"an empty start", "", "B", "At end of recording: B"},
        {"2001 characters", longText, std::nullopt, longText.left(2000)},
        {"exactly 2000", longText.left(2000), std::nullopt, longText.left(2000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = c.start ? std::optional(snapshot(*c.start)) : std::nullopt;
        const auto end = c.end ? std::optional(snapshot(*c.end)) : std::nullopt;
        EXPECT_EQ(MergedScreenContext::merge(start, end).summary, c.expected);
    }
}

TEST(MergedScreenContext, MergeChoosesFieldsAndDeduplicatesTerms) {
    const auto emptyMerge = MergedScreenContext::merge(std::nullopt, std::nullopt);
    EXPECT_TRUE(emptyMerge.isEmpty());
    EXPECT_EQ(emptyMerge.toJson(), MergedScreenContext::empty().toJson());

    ScreenContextSnapshot start = snapshot("A");
    start.terms = {term(Category::fileName, "a.txt", "com.start"), term(Category::properNoun, "Ann")};
    start.screenNodes = QList<ScreenNodeWire>{node("com.start")};
    start.surfaceContexts = {surface("com.start")};
    start.primarySurfaceID = "com.start::app";
    start.focusedField = FocusedFieldWire{1, "com.start", "S", "AXTextArea"};
    ScreenContextSnapshot end = snapshot("B");
    end.terms = {term(Category::fileName, "a.txt", "com.end"), term(Category::technicalTerm, "Ann")};
    end.screenNodes = QList<ScreenNodeWire>{};

    const auto merged = MergedScreenContext::merge(start, end);
    ASSERT_EQ(merged.terms.size(), 3);
    EXPECT_EQ(merged.terms[0].sourceBundleID, "com.start");
    EXPECT_EQ(merged.terms[2], term(Category::technicalTerm, "Ann"));
    ASSERT_TRUE(merged.screenNodes);
    EXPECT_TRUE(merged.screenNodes->isEmpty()) << "a present empty end list wins";
    EXPECT_EQ(merged.surfaceContexts, start.surfaceContexts) << "an empty end list does not";
    EXPECT_EQ(merged.primarySurfaceID, "com.start::app");
    EXPECT_EQ(merged.focusedField, start.focusedField);

    // Surfaces and the primary id choose independently.
    end.surfaceContexts = {surface("com.end")};
    const auto endSurfaces = MergedScreenContext::merge(start, end);
    EXPECT_EQ(endSurfaces.surfaceContexts, end.surfaceContexts);
    EXPECT_EQ(endSurfaces.primarySurfaceID, "com.start::app");
    EXPECT_FALSE(endSurfaces.primarySurfaceContext()) << "the id names no merged surface";
    MergedScreenContext noID = endSurfaces;
    noID.primarySurfaceID.reset();
    EXPECT_EQ(noID.primarySurfaceContext(), end.surfaceContexts.first());
}

TEST(MergedScreenContext, EmptinessAndJson) {
    MergedScreenContext onlyID;
    onlyID.primarySurfaceID = "x::app";
    EXPECT_TRUE(onlyID.isEmpty());
    MergedScreenContext onlyField;
    onlyField.focusedField = FocusedFieldWire{1, "com.a", "A", "AXTextField"};
    EXPECT_FALSE(onlyField.isEmpty());
    MergedScreenContext emptyNodes;
    emptyNodes.screenNodes = QList<ScreenNodeWire>{};
    EXPECT_TRUE(emptyNodes.isEmpty());

    EXPECT_EQ(MergedScreenContext::empty().toJson(), parse(R"({"terms":[],"summary":"","surface_contexts":[]})"));
    EXPECT_EQ(emptyNodes.toJson()["screen_nodes"], nlohmann::json::array());

    MergedScreenContext full = MergedScreenContext::withTerms({term(Category::link, "https://x.test")}, "S");
    full.focusedField = onlyField.focusedField;
    full.screenNodes = QList<ScreenNodeWire>{node("com.a")};
    full.primarySurfaceID = "com.a::app";
    full.surfaceContexts = {surface("com.a")};
    const auto back = MergedScreenContext::fromJson(full.toJson());
    EXPECT_EQ(back.toJson(), full.toJson());
    EXPECT_EQ(back.surfaceContexts, full.surfaceContexts);

    const auto fromEmpty = MergedScreenContext::fromJson(parse("{}"));
    EXPECT_TRUE(fromEmpty.isEmpty());
    EXPECT_FALSE(fromEmpty.screenNodes);
    const auto fromNulls = MergedScreenContext::fromJson(
        parse(R"({"terms":null,"summary":null,"screen_nodes":null,"surface_contexts":null,"focused_field":null})"));
    EXPECT_TRUE(fromNulls.isEmpty());
    for (const char* bad : {R"({"summary":3})", R"({"terms":{}})", R"({"terms":[{"category":"file","term":"a"}]})",
                            R"({"screen_nodes":[{"bundle_id":"b"}]})", R"({"focused_field":{"role":"r"}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(MergedScreenContext::fromJson(parse(bad)), JsonDecodeError);
    }
}

TEST(PasteContext, FileNamesFocusedFieldAndReplacementFromTheScreenContext) {
    MergedScreenContext context = MergedScreenContext::withTerms(
        {term(Category::fileName, "a.txt", "com.a"), term(Category::properNoun, "Ann"),
         term(Category::fileName, "b.md"), term(Category::fileName, "a.txt")},
        "S");
    context.focusedField = FocusedFieldWire{1, "com.a", "A", "AXTextArea"};
    const PasteContext paste = PasteContext::from(context, QString("teh"));
    EXPECT_EQ(paste.knownFileNames, (QStringList{"a.txt", "b.md", "a.txt"}));
    EXPECT_EQ(paste.focusedField, context.focusedField);
    EXPECT_EQ(paste.insertionReplaceBefore, "teh");

    EXPECT_TRUE(PasteContext::from(MergedScreenContext::empty(), std::nullopt).knownFileNames.isEmpty());
    EXPECT_EQ(PasteContext::from(MergedScreenContext::empty(), std::nullopt), PasteContext::empty());
    EXPECT_NE(PasteContext::from(MergedScreenContext::empty(), QString()), PasteContext::empty())
        << "an empty replacement text is not an absent one";
    PasteContext reordered = paste;
    reordered.knownFileNames = {"b.md", "a.txt", "a.txt"};
    EXPECT_NE(reordered, paste);
}

} // namespace
} // namespace vesk
