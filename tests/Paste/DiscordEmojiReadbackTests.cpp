#include "VeskKit/Paste/DiscordEmojiReadback.h"

#include <gtest/gtest.h>

using namespace vesk;
namespace Readback = vesk::DiscordEmojiReadback;

namespace {

using Failure = Readback::Failure;
using Result = std::variant<Readback::InsertedTarget, Failure>;

const QString kSmile = QStringLiteral("\U0001F604");

std::string describe(const Result& result) {
    if (const auto* failure = std::get_if<Failure>(&result)) return rawValue(*failure).toStdString();
    const auto& target = std::get<Readback::InsertedTarget>(result);
    return "target " + std::to_string(target.range.location) + "+" + std::to_string(target.range.length) + " " +
           target.nativeSemanticText.toStdString();
}

} // namespace

TEST(DiscordEmojiReadback, ShortcodeTable) {
    const auto& names = Readback::namesByUnicode();
    EXPECT_EQ(names.at(kSmile), std::set<QString>{":smile:"});
    EXPECT_EQ(names.at("#"), std::set<QString>{":pound_symbol:"});
    EXPECT_EQ(names.at(QStringLiteral("#\u20E3")), std::set<QString>{":hash:"});
    EXPECT_EQ(names.at(QStringLiteral("\U0001F44D\U0001F3FB")),
              (std::set<QString>{":+1_tone1:", ":thumbsup_tone1:", ":thumbup_tone1:"}));

    const auto parsed = Readback::namesFromTable(
        "zz-1f604\t:smile:\nd800\t:bad:\n1f600\n\n1f600-1f604\t:two:\n110000\t:far:\n1f604\t\t:smile:\t:grin:");
    EXPECT_EQ(parsed, (std::map<QString, std::set<QString>>{{kSmile, {":smile:", ":grin:"}}}));
}

TEST(DiscordEmojiReadback, SupportedConversion) {
    struct Case {
        QString text;
        bool supported;
    };
    const std::vector<Case> cases{
        {"#", true},
        {"say " + kSmile, true},
        {"plain words", false},
        {":smile:", false},
        {QString(40000, u'a') + kSmile, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Readback::hasSupportedConversion(c.text), c.supported) << c.text.left(20).toStdString();
}

TEST(DiscordEmojiReadback, ProofTable) {
    struct Case {
        const char* name;
        QString source;
        QString insertion;
        QString semantic;
        QString before;
        std::optional<TextRange> selection;
        std::optional<TextRange> caret;
        std::optional<QString> selectedText;
        Result expected;
    };
    const QString manySmiles = kSmile.repeated(129);
    const std::vector<Case> cases{
        {"emoji kept", "hi " + kSmile, kSmile, kSmile, "hi ", {}, TextRange{3, 0}, {},
         Readback::InsertedTarget{{3, 2}, kSmile}},
        {"emoji as shortcode", "hi :smile:", kSmile, kSmile, "hi ", {}, TextRange{3, 0}, {},
         Readback::InsertedTarget{{3, 7}, ":smile:"}},
        {"semantic core inside the insertion", "hi :smile: ok", " " + kSmile + " ok", kSmile, "hi", {},
         TextRange{2, 0}, {}, Readback::InsertedTarget{{3, 7}, ":smile:"}},
        {"selection replaced", "hi " + kSmile, kSmile, kSmile, "hi you", TextRange{3, 3}, {}, QString("you"),
         Readback::InsertedTarget{{3, 2}, kSmile}},
        {"empty field needs no caret", kSmile, kSmile, kSmile, "", {}, {}, {}, Readback::InsertedTarget{{0, 2}, kSmile}},
        {"no caret before", "hi " + kSmile, kSmile, kSmile, "hi ", {}, {}, {}, Failure::priorSelectionUnproven},
        {"selection without its text", "hi " + kSmile, kSmile, kSmile, "hi you", TextRange{3, 3}, {}, QString(),
         Failure::priorSelectionUnproven},
        {"no emoji", "hi there", "there", "there", "hi ", {}, TextRange{3, 0}, {}, Failure::unsupportedEmojiOrPattern},
        {"shortcode text itself", "hi :smile:", ":smile:", ":smile:", "hi ", {}, TextRange{3, 0}, {},
         Failure::unsupportedEmojiOrPattern},
        {"not in the source", "hi there", kSmile, kSmile, "hi ", {}, TextRange{3, 0}, {},
         Failure::insertionEnvelopeUnproven},
        {"semantic text twice", kSmile + " and " + kSmile, kSmile + " and " + kSmile, kSmile, "", {}, {}, {},
         Failure::semanticCoreUnproven},
        {"text around changed", "ho " + kSmile, kSmile, kSmile, "hi ", {}, TextRange{3, 0}, {},
         Failure::surroundingSourceChanged},
        {"field held the same emoji", kSmile + kSmile, kSmile, kSmile, kSmile, {}, TextRange{2, 0}, {},
         Failure::ambiguousReplacement},
        {"too many occurrences", manySmiles, kSmile, kSmile, "", {}, {}, {}, Failure::candidateBudgetExceeded},
        {"empty source", "", kSmile, kSmile, "", {}, {}, {}, Failure::emptyOrOversizedInput},
    };
    for (const auto& c : cases) {
        const Result result =
            Readback::proveInsertedTarget(c.source, c.insertion, c.semantic, c.before, c.selection, c.caret, c.selectedText);
        EXPECT_EQ(result, c.expected) << c.name << ": " << describe(result);
        const auto optional =
            Readback::insertedTarget(c.source, c.insertion, c.semantic, c.before, c.selection, c.caret, c.selectedText);
        EXPECT_EQ(optional.has_value(), std::holds_alternative<Readback::InsertedTarget>(c.expected)) << c.name;
    }
    EXPECT_EQ(rawValue(Failure::ambiguousReplacement), "multiple_complete_field_matches");
    EXPECT_EQ(fromRaw<Failure>(u"ambiguousReplacement"), std::nullopt);
    EXPECT_EQ(fromRaw<Failure>(u"candidate_budget_exceeded"), Failure::candidateBudgetExceeded);
}

TEST(DiscordEmojiReadback, SourceReplacementTarget) {
    const QString expected = "a " + kSmile + " b";
    EXPECT_EQ(Readback::sourceReplacementTarget(expected, {2, 2}, "a :smile: b"),
              (Readback::InsertedTarget{{2, 7}, ":smile:"}));
    EXPECT_EQ(Readback::sourceReplacementTarget(expected, {2, 2}, expected), (Readback::InsertedTarget{{2, 2}, kSmile}));
    EXPECT_EQ(Readback::sourceReplacementTarget("#", {0, 1}, ":pound_symbol:"),
              (Readback::InsertedTarget{{0, 14}, ":pound_symbol:"}));
    EXPECT_EQ(Readback::sourceReplacementTarget(expected, {2, 2}, "x :smile: b"), std::nullopt);
    EXPECT_EQ(Readback::sourceReplacementTarget(expected, {2, 2}, "a :grinning: b"), std::nullopt);
    EXPECT_EQ(Readback::sourceReplacementTarget(expected, {2, 0}, expected), std::nullopt);
    EXPECT_EQ(Readback::sourceReplacementTarget(expected, {5, 4}, expected), std::nullopt);
    EXPECT_EQ(Readback::sourceReplacementTarget("a b", {0, 1}, "a b"), std::nullopt);
}
