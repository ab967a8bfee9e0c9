#include "Orb/Core/OrbFonts.h"
#include "Orb/Core/OrbToastFit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::app;

// Widths depend on the fonts of the machine, so these tests derive their
// limits from measurements and check structure: breaks, line counts, the
// geometry around the words and the caches.

namespace {

const QString words = QStringLiteral("Matter-Regular");

double oneLine(const QString& text) { return OrbToastFit::width(text, words, 13); }

HintContent hint(const QString& text, bool key = false) {
    return HintContent(text, key, HintAccent::idle, HintSeverity::info);
}

} // namespace

TEST(OrbFonts, OneTableWithASubstituteFamily) {
    ASSERT_TRUE(OrbFonts::font(words, 13).has_value());
    EXPECT_EQ(OrbFonts::font(words, 13)->pixelSize(), 13);
    EXPECT_EQ(OrbFonts::font(QStringLiteral("Matter-Medium"), 12)->weight(), QFont::Medium);
    EXPECT_FALSE(OrbFonts::font(QStringLiteral("NoSuchFace"), 13).has_value());
}

TEST(OrbMessageFit, OneLineKeepsTheTextEvenWithSentences) {
    const QString text = QStringLiteral("Done. Check the end.");
    const auto fit = OrbMessageFit::measure(text, 13, 0, 1000, words);
    EXPECT_EQ(fit, (OrbMessageFit::Fit{text, oneLine(text) + 2, 1}));
    EXPECT_EQ(OrbMessageFit::measure({}, 13, 0, 100, words), (OrbMessageFit::Fit{QString(), 2, 1}));
}

TEST(OrbMessageFit, SentencesGoOnePerLineWhenEachFits) {
    const QString a = QStringLiteral("Vesk couldn't tidy this.");
    const QString b = QStringLiteral("Retry it from History!");
    const QString text = a + QLatin1Char(' ') + b;
    const double widest = std::max(oneLine(a), oneLine(b));
    ASSERT_GT(oneLine(text), widest + 1);
    const auto fit = OrbMessageFit::measure(text, 13, 0, widest + 3, words);
    EXPECT_EQ(fit, (OrbMessageFit::Fit{a + QLatin1Char('\n') + b, widest + 2, 2}));
}

TEST(OrbMessageFit, ALongSentenceWrapsIntoABalancedColumn) {
    const QString text = QStringLiteral("the quick brown fox jumps over the lazy dog while the orb keeps listening quietly");
    const double single = oneLine(text);
    const double maxWidth = std::ceil(single * 0.7);
    const auto fit = OrbMessageFit::measure(text, 13, 0, maxWidth, words);
    EXPECT_EQ(fit.text, text);
    EXPECT_EQ(fit.lines, 2);
    EXPECT_LE(fit.width, maxWidth);
    EXPECT_GE(fit.width, single / 2);
    // Balanced: about half the line, not a full line and a short one.
    EXPECT_LE(fit.width, single / 2 + oneLine(QStringLiteral("listening")) + 4);
    EXPECT_EQ(fit.width, std::ceil(fit.width));
}

TEST(OrbMessageFit, TheMemoIgnoresKernAndFlushesWhole) {
    const QString text = QStringLiteral("kerned words");
    EXPECT_GT(OrbMessageFit::measure(text, 13, 5, 1000, words).width, OrbMessageFit::measure(text, 13, 0, 1000, words).width);
    const auto first = OrbMessageFit::fit(text, 13, 0, 1000, words);
    EXPECT_EQ(OrbMessageFit::fit(text, 13, 5, 1000, words), first);

    int i = 0;
    while (OrbMessageFit::memoSize() < OrbMessageFit::memoLimit + 1)
        OrbMessageFit::fit(QStringLiteral("m%1").arg(i++), 13, 0, 1000, words);
    EXPECT_EQ(OrbMessageFit::memoSize(), 129);
    OrbMessageFit::fit(QStringLiteral("the next one"), 13, 0, 1000, words);
    EXPECT_EQ(OrbMessageFit::memoSize(), 1);
}

TEST(OrbMessageFit, UnknownFontsStillMeasure) {
    const QString text = QStringLiteral("fallback");
    const auto fit = OrbMessageFit::measure(text, 13, 0, 1000, QStringLiteral("NoSuchFace"));
    EXPECT_GT(fit.width, 2);
    EXPECT_EQ(fit.lines, 1);
    EXPECT_GT(OrbToastFit::width(text, QStringLiteral("NoSuchFace"), 13), 0);
}

TEST(OrbToastFit, PlainToastGeometry) {
    EXPECT_EQ(OrbToastFit::measuredSize(hint({}), std::nullopt, {}), QSizeF(58, 32));

    const QString text = QStringLiteral("Back online");
    const double w = oneLine(text) + 2;
    EXPECT_EQ(OrbToastFit::measuredSize(hint(text), std::nullopt, {}), QSizeF(w + 20 + 30 + 6, 32));
    // A short hotkey label takes the minimum key cap.
    EXPECT_EQ(OrbToastFit::measuredSize(hint(text, true), std::nullopt, QStringLiteral("")), QSizeF(36 + w + 56, 32));
    const QString label = QStringLiteral("Right Option");
    const double capText = OrbToastFit::width(label, QStringLiteral("Matter-Medium"), 11);
    ASSERT_GE(capText, 17);
    EXPECT_EQ(OrbToastFit::measuredSize(hint(text, true), std::nullopt, label), QSizeF(capText + 19 + w + 56, 32));

    // Two sentences that do not fit in 304 points together go on two lines
    // with the two-line padding.
    const QString a = QStringLiteral("Vesk couldn't finish replacing the draft.");
    const QString b = QStringLiteral("Check the text box; the result is here.");
    if (oneLine(a + QLatin1Char(' ') + b) + 2 > 304 && std::max(oneLine(a), oneLine(b)) + 2 <= 289) {
        const auto fit = OrbToastFit::plain(a + QLatin1Char(' ') + b);
        EXPECT_EQ(fit.lines, 2);
        EXPECT_EQ(OrbToastFit::measuredSize(hint(a + QLatin1Char(' ') + b), std::nullopt, {}),
                  QSizeF(fit.width + 26 + 30 + 15, 2 * 17 + 15));
    }
}

TEST(OrbToastFit, NotePillGeometry) {
    const QString text = QStringLiteral("Mic access is off");
    const double w = oneLine(text) + 2;
    const std::optional<std::optional<OrbNoteAction>> bare = std::optional<OrbNoteAction>();
    const std::optional<std::optional<OrbNoteAction>> retry = std::optional<OrbNoteAction>(OrbNoteAction::retry);
    EXPECT_EQ(OrbToastFit::buttonRoom(std::nullopt), 0);
    const double button = OrbToastFit::width(QStringLiteral("Retry"), QStringLiteral("Matter-Medium"), 12) + 36;
    EXPECT_EQ(OrbToastFit::buttonRoom(OrbNoteAction::retry), button);
    EXPECT_EQ(OrbToastFit::measuredSize(hint(text), bare, {}), QSizeF(w + 39 + 30 + 10, 40));
    EXPECT_EQ(OrbToastFit::measuredSize(hint(text), retry, {}), QSizeF(w + 39 + button + 30 + 10, 42));

    // Three lines: the line pitch decides the height.
    const QString three = QStringLiteral("One sentence here. Another sentence there. A third one to end.");
    const auto fit = OrbToastFit::note(three, std::nullopt);
    if (fit.lines == 3) {
        EXPECT_EQ(OrbToastFit::measuredSize(hint(three), bare, {}).height(), 3 * 17 + 16);
    }
}

TEST(OrbToastFit, SizeMemoKeysEverythingButAccentAndFlushesWhole) {
    int i = 0;
    while (OrbToastFit::sizeMemoSize() < OrbToastFit::sizeMemoLimit + 1)
        OrbToastFit::size(hint(QStringLiteral("t%1").arg(i++)), std::nullopt, {});
    EXPECT_EQ(OrbToastFit::sizeMemoSize(), 65);

    const QString text = QStringLiteral("Keyed toast");
    const auto plain = OrbToastFit::size(hint(text), std::nullopt, {}); // flushes first
    EXPECT_EQ(OrbToastFit::sizeMemoSize(), 1);
    OrbToastFit::size(HintContent(text, false, HintAccent::edit, HintSeverity::error), std::nullopt, {});
    EXPECT_EQ(OrbToastFit::sizeMemoSize(), 1); // accent and severity are not keyed
    EXPECT_NE(OrbToastFit::size(hint(text, true), std::nullopt, {}), plain);
    OrbToastFit::size(hint(text, true), std::nullopt, QStringLiteral("Fn"));
    OrbToastFit::size(hint(text), std::optional<OrbNoteAction>(), {});
    OrbToastFit::size(hint(text), std::optional<OrbNoteAction>(OrbNoteAction::chooseMic), {});
    OrbToastFit::size(hint(text), std::optional<OrbNoteAction>(OrbNoteAction::retry), {});
    EXPECT_EQ(OrbToastFit::sizeMemoSize(), 6);
    EXPECT_EQ(OrbToastFit::size(hint(text), std::nullopt, {}), plain);
    EXPECT_EQ(OrbToastFit::size(hint(text), std::nullopt, {}), OrbToastFit::measuredSize(hint(text), std::nullopt, {}));
}
