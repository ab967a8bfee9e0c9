#include "Orb/Engine/FlowEngine.h"

#include <gtest/gtest.h>

using namespace vesk::app;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

TEST(FlowEditContextCard, KindPrecedenceAndPreviewCut) {
    const std::optional<QString> none;
    const QString exact140(140, u'a');
    const QString long141 = QString(140, u'b') + u'c';
    const QString long601 = QString(600, u'd') + u'e';
    struct Case {
        const char* name;
        std::optional<QString> active, hint, ownBox;
        QString base;
        bool maxi;
        std::optional<QString> kind, preview;
    };
    const std::vector<Case> cases{
        {"running edit's kind first", s("email"), s("Editing selection"), s("note"), s("hi"), false, s("email"),
         s("hi")},
        {"kind from the hint", none, s("Editing last dictation"), s("note"), s("hi"), false, s("last dictation"),
         s("hi")},
        {"generic hint uses the box's own kind", none, s("Editing Vesk text"), s("note"), s("hi"), false, s("note"),
         s("hi")},
        {"no hint is generic too", none, none, s("note"), s("hi"), false, s("note"), s("hi")},
        {"generic without an own kind: no card", none, none, none, s("hi"), false, none, none},
        {"an unknown hint reads as your text", none, s("Editing Mail"), none, s("hi"), false, s("your text"),
         s("hi")},
        {"base trimmed of spaces and line breaks", s("k"), none, none, s("\n  two words \t\n"), false, s("k"),
         s("two words")},
        {"blank base: no card", s("k"), none, none, s(" \n "), false, none, none},
        {"exactly 140 characters: no ellipsis", s("k"), none, none, exact140, false, s("k"), exact140},
        {"141 characters: 140 and an ellipsis", s("k"), none, none, long141, false, s("k"),
         QString(140, u'b') + QChar(0x2026)},
        {"a maximal box previews 600", s("k"), none, none, long141, true, s("k"), long141},
        {"601 in a maximal box", s("k"), none, none, long601, true, s("k"), QString(600, u'd') + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto card = FlowEngine::editContextCard(c.active, c.hint, c.ownBox, c.base, c.maxi);
        ASSERT_EQ(card.has_value(), c.kind.has_value());
        if (!card)
            continue;
        EXPECT_EQ(card->kind, *c.kind);
        EXPECT_EQ(card->preview, *c.preview);
    }
}

} // namespace
