#include "VeskKit/Paste/PasteIntegrityAdapter.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

using AK = PasteIntegrityAdapterKind;
using Kind = PasteStructuralBlockKind;
using Block = PasteStructuralBlock;
using M = PasteStructuralReadbackMatch;

Block paragraph(const QString& text) { return Block(Kind::paragraph, 0, text, std::nullopt); }
Block bullet(const QString& text, std::int64_t indent = 0) { return Block(Kind::bullet, indent, text, std::nullopt); }
Block ordered(const QString& text, std::int64_t indent = 0, std::optional<std::int64_t> ordinal = {}) {
    return Block(Kind::ordered, indent, text, ordinal);
}

PasteIntegrityAdapter adapter(AK kind, bool collapsed = false, int root = 0, int perLevel = 2,
                              std::map<QString, int> glyphs = {}) {
    return PasteIntegrityAdapter(kind, false, false, collapsed, false, false, false, root, perLevel, std::move(glyphs),
                                 std::nullopt);
}

const char* name(M match) {
    switch (match) {
    case M::matched:
        return "matched";
    case M::unobservable:
        return "unobservable";
    case M::mismatched:
        return "mismatched";
    }
    return "?";
}

struct Case {
    std::vector<Block> blocks;
    bool inlineFormatting;
    QString readback;
    PasteIntegrityAdapter adapter;
    M expected;
    const char* label;
};

} // namespace

TEST(StructuralReadbackMatch, RichMatcher) {
    const auto rich = adapter(AK::browserRich);
    const auto indented = adapter(AK::nativeRich, false, 2, 2);
    const std::map<QString, int> gmailGlyphs{{QStringLiteral(u"\u2022"), 0}, {QStringLiteral(u"\u25E6"), 1}};
    const auto gmail = adapter(AK::browserRich, true, 0, 2, gmailGlyphs);
    const std::vector<Case> cases{
        {{paragraph("A"), paragraph("B")}, false, "A\nB\n", rich, M::matched, "trailing line feed"},
        {{paragraph("A"), paragraph("B")}, false, "A\r\nB\r\n", rich, M::matched, "crlf"},
        {{paragraph("A"), paragraph("B")}, true, "A\nB", rich, M::unobservable, "inline formatting"},
        {{paragraph("A"), paragraph("B")}, false, "A\nb", rich, M::mismatched, "text differs"},
        {{paragraph(QStringLiteral(u"caf\u00E9"))}, false, QStringLiteral(u"cafe\u0301"), rich, M::matched, "nfc"},
        {{bullet("x")}, false, QStringLiteral(u"  \u2022 x"), indented, M::matched, "root columns"},
        {{bullet("x", 1)}, false, QStringLiteral(u"    \u2022 x"), indented, M::matched, "one level deeper"},
        {{bullet("x", 1)}, false, QStringLiteral(u"\u25E6 x"), gmail, M::matched, "glyph level"},
        {{bullet("x", 1)}, false, QStringLiteral(u"        \u25E6 x"), gmail, M::matched, "glyph over spaces"},
        {{bullet("x", 1)}, false, QStringLiteral(u"\u2022 x"), gmail, M::mismatched, "wrong glyph level"},
        {{ordered("x")}, false, "x", rich, M::unobservable, "marker hidden"},
        {{paragraph("x")}, false, "x", rich, M::matched, "paragraph"},
        {{paragraph("- x")}, false, "- x", rich, M::matched, "paragraph compared whole"},
        {{bullet("x")}, false, "1. x", rich, M::mismatched, "other list kind"},
        {{ordered("a"), ordered("b", 1), ordered("c")}, false, "1. a\n  1. b\n2. c", rich, M::matched, "ordinals 1 1 2"},
        {{ordered("a", 0, 5), ordered("b", 1), ordered("c")}, false, "5. a\n  1. b\n6. c", rich, M::matched, "explicit carries"},
        {{ordered("a"), paragraph("p"), ordered("c")}, false, "1. a\np\n1. c", rich, M::matched, "restart after paragraph"},
        {{ordered("a"), paragraph("p"), ordered("c")}, false, "1. a\np\n2. c", rich, M::mismatched, "wrong restart"},
        {{ordered("a", 0, 3)}, false, "4. a", rich, M::mismatched, "explicit ordinal differs"},
        {{Block(Kind::heading, 0, "T", std::nullopt)}, false, "T", rich, M::unobservable, "heading"},
        {{Block(Kind::blockquote, 0, "q", std::nullopt)}, false, "r", rich, M::mismatched, "quote differs"},
        {{paragraph("A"), paragraph(""), paragraph("B")}, false, "A\nB", gmail, M::unobservable, "collapsed allowed"},
        {{paragraph("A"), paragraph(""), paragraph("B")}, false, "A\nB", rich, M::mismatched, "collapsed refused"},
        {{paragraph("A"), paragraph("")}, false, "A", rich, M::matched, "trailing empty block"},
        {{paragraph("A"), paragraph("B")}, false, "A\n\nB", rich, M::mismatched, "empty middle line counts"},
        {{}, false, "", rich, M::matched, "nothing against nothing"},
        {{paragraph("A")}, false, "A", adapter(AK::terminal), M::mismatched, "no matcher"},
        {{paragraph("A")}, false, "A", adapter(AK::generic), M::mismatched, "generic"},
    };
    for (const auto& c : cases) {
        const PasteStructuralDocument document{c.blocks, c.inlineFormatting};
        EXPECT_STREQ(name(document.readbackMatch(c.readback, c.adapter)), name(c.expected)) << c.label;
    }
}

TEST(StructuralReadbackMatch, SlackMatcher) {
    const auto slack = adapter(AK::slackTexty, false, 8, 8);
    const auto collapsing = adapter(AK::slackTexty, true);
    const QString m0 = QStringLiteral(u"\uE506");
    const QString m1 = QStringLiteral(u"\uE507");
    const std::vector<Case> cases{
        {{bullet("x", 1)}, false, m1 + "x", slack, M::matched, "marker depth, adapter columns ignored"},
        {{bullet("x")}, false, m0 + " x", slack, M::matched, "marker with space"},
        {{ordered("a"), ordered("b", 1)}, false, "1. a\nb. b", slack, M::mismatched, "first child expects a, not b"},
        {{ordered("a", 1), ordered("b", 1)}, false, "a. a\nb. b", slack, M::matched, "letters"},
        {{ordered("a", 1)}, false, "b. a", slack, M::mismatched, "letter ordinal wrong"},
        {{paragraph("x")}, false, m0 + "x", slack, M::mismatched, "paragraph shown as list"},
        {{bullet("a"), bullet("b")}, false, "a\n" + m0 + "b", slack, M::matched, "first row's marker hidden"},
        {{bullet("a"), bullet("b")}, false, "a\nb", slack, M::unobservable, "no marker shown"},
        {{bullet("a"), bullet("b")}, false, m0 + "a\nb", slack, M::unobservable, "later row hides marker"},
        {{bullet("a")}, false, "1. a", slack, M::mismatched, "other list kind"},
        {{Block(Kind::codeBlock, 0, "c", std::nullopt)}, false, "c", slack, M::unobservable, "code"},
        {{paragraph("A"), paragraph(""), paragraph("B")}, false, "A\nB", collapsing, M::unobservable, "collapsed"},
        {{paragraph("A"), paragraph(""), paragraph("B")}, false, "A\nB", slack, M::mismatched, "not collapsed"},
        {{paragraph("A")}, true, "A", slack, M::unobservable, "inline formatting"},
        {{}, true, "", slack, M::unobservable, "empty with formatting"},
        {{paragraph("A"), paragraph("B")}, false, "A\nB\nC", slack, M::mismatched, "counts differ"},
    };
    for (const auto& c : cases) {
        const PasteStructuralDocument document{c.blocks, c.inlineFormatting};
        EXPECT_STREQ(name(document.readbackMatch(c.readback, c.adapter)), name(c.expected)) << c.label;
    }
}

TEST(StructuralReadbackMatch, LongListsAreCountedWithoutRecursion) {
    PasteStructuralDocument document;
    QStringList lines;
    for (int i = 1; i <= 50000; ++i) {
        document.blocks.push_back(ordered(QString::number(i)));
        lines << QString::number(i) + ". " + QString::number(i);
    }
    EXPECT_EQ(document.readbackMatch(lines.join('\n'), adapter(AK::browserRich)), M::matched);
    lines.last() = "1. 50000";
    EXPECT_EQ(document.readbackMatch(lines.join('\n'), adapter(AK::slackTexty)), M::mismatched);
}
