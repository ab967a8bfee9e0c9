#include "Orb/Engine/FlowEngine.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::app;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

QString render(const std::vector<TxToken>& tokens) {
    QStringList out;
    for (const auto& token : tokens) out << rawValue(token.kind) + QLatin1Char(':') + token.text.trimmed();
    return out.join(QLatin1Char(' '));
}

} // namespace

TEST(TranscriptDiff, WordsByLongestCommonSubsequence) {
    struct Case {
        const char* before;
        const char* after;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"the cat sat", "the dog sat", "same:the del:cat ins:dog same:sat"},
        {"", "hello world", "ins:hello ins:world"},
        {"a b", "", "del:a del:b"},
        {" \t\n ", "", ""},
        {"one  two\tthree\n", "one two three", "same:one same:two same:three"},
        {"caf\u00e9", "cafe\u0301", "same:caf\u00e9"},
        {"x\r\ny", "x y", "del:x\r\ny ins:x ins:y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(FlowEngine::diffTokens(s(c.before), s(c.after))), s(c.expected)) << c.before;
    const auto same = FlowEngine::diffTokens(s("a b"), s("a b"));
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0].text, s("a "));
}

TEST(TranscriptDiff, SizeGuardAtAMillionCells) {
    QStringList thousand;
    for (int i = 0; i < 1000; ++i) thousand << QStringLiteral("w%1").arg(i);
    const QString after = thousand.join(QLatin1Char(' '));
    const auto diffed = FlowEngine::diffTokens(QStringLiteral("extra ") + thousand.mid(1).join(QLatin1Char(' ')), after);
    EXPECT_EQ(diffed.front().kind, TxTokenKind::del);
    const auto guarded = FlowEngine::diffTokens(QStringLiteral("extra ") + after, after);
    ASSERT_EQ(guarded.size(), 1000u);
    EXPECT_TRUE(std::all_of(guarded.begin(), guarded.end(),
                            [](const TxToken& token) { return token.kind == TxTokenKind::same; }));
}

TEST(TranscriptDiff, LiteTokensAndSpokenInstructions) {
    EXPECT_FALSE(FlowEngine::tokens(std::nullopt));
    EXPECT_TRUE(FlowEngine::tokens(QList<QList<TxTokenLite>>{})->empty());
    const auto rows = FlowEngine::tokens(QList<QList<TxTokenLite>>{
        {{TxTokenKindLite::del, s("um ")}, {TxTokenKindLite::final, s("ok")}}, {}});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0], (TxTokenRow{{TxTokenKind::del, s("um ")}, {TxTokenKind::final_, s("ok")}}));
    EXPECT_TRUE((*rows)[1].empty());

    EXPECT_EQ(FlowEngine::joinSpokenInstruction({s("  make it "), QString(), s(" shorter\n")}), s("make it shorter"));
    EXPECT_EQ(FlowEngine::joinSpokenInstruction({s(" "), s("\n")}), QString());
}
