#include "Orb/Core/OrbToastFit.h"

#include "Orb/Core/OrbFonts.h"
#include "VeskKit/Core/Time.h"

#include <QFontMetricsF>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vesk::app {

namespace {

// Shortest exact decimal; whole numbers keep a ".0" (13 -> "13.0").
QString numberKey(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 1e15)
        return QString::number(value, 'f', 1);
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

double lineWidth(const QFont& font, const QString& text) {
    return std::ceil(QFontMetricsF(font).size(0, text).width());
}

// Height of `text` wrapped at `width` (words first, anywhere when a word is
// wider than the line).
double wrappedHeight(const QFont& font, const QString& text, double width) {
    QString laidOut = text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return std::ceil(height);
}

QHash<QString, OrbMessageFit::Fit>& memo() {
    static QHash<QString, OrbMessageFit::Fit> entries;
    return entries;
}

QHash<QString, QSizeF>& sizeMemo() {
    static QHash<QString, QSizeF> entries;
    return entries;
}

double plainLead(int lines) { return lines == 1 ? 20 : lines == 2 ? 26 : 28; }
double plainTrail(int lines) { return lines == 1 ? 6 : lines == 2 ? 15 : 14; }
double noteLead(int lines) { return lines == 1 ? 39 : 42; } // icon room 32 plus the leading padding
double noteTrail(int lines) { return lines == 1 ? 10 : lines == 2 ? 15 : 14; }

} // namespace

OrbMessageFit::Fit OrbMessageFit::measure(const QString& text, double size, double kern, double maxWidth,
                                          const QString& fontName) {
    QFont font = OrbFonts::fontOrFixed(fontName, size);
    font.setLetterSpacing(QFont::AbsoluteSpacing, kern);

    const double single = lineWidth(font, text);
    if (single + 2 <= maxWidth) return {text, single + 2, 1};

    static const QRegularExpression sentenceEnd(QStringLiteral("([.?!]) "));
    QString broken = text;
    broken.replace(sentenceEnd, QStringLiteral("\\1\n"));
    const QStringList parts = broken.split(QLatin1Char('\n'));
    double widest = 0;
    for (const auto& part : parts) widest = std::max(widest, lineWidth(font, part));
    if (parts.size() >= 2 && widest + 2 <= maxWidth) return {parts.join(QLatin1Char('\n')), widest + 2, int(parts.size())};

    const double w = maxWidth - 2;
    const double height = wrappedHeight(font, text, w);
    // The narrowest column (to a point) that keeps the same height balances
    // the lines instead of leaving one full line and a short one.
    double lo = 1;
    double hi = w;
    while (hi - lo > 1) {
        const double mid = (lo + hi) / 2;
        if (wrappedHeight(font, text, mid) > height) lo = mid;
        else hi = mid;
    }
    const double lineHeight = std::ceil(QFontMetricsF(font).height());
    int lines = static_cast<int>(roundHalfAwayFromZero(height / lineHeight));
    if (lines < 2) lines = 1;
    return {text, std::ceil(hi) + 2, lines};
}

OrbMessageFit::Fit OrbMessageFit::fit(const QString& text, double size, double kern, double maxWidth,
                                      const QString& fontName) {
    const QString key = fontName + QLatin1Char('|') + numberKey(size) + QLatin1Char('|') + numberKey(maxWidth) +
                        QLatin1Char('|') + text;
    auto& entries = memo();
    if (auto found = entries.constFind(key); found != entries.constEnd()) return *found;
    Fit fresh = measure(text, size, kern, maxWidth, fontName);
    if (entries.size() > memoLimit) entries.clear();
    entries.insert(key, fresh);
    return fresh;
}

int OrbMessageFit::memoSize() { return static_cast<int>(memo().size()); }

const QString OrbToastFit::wordsFont = QStringLiteral("Matter-Regular");
const QString OrbToastFit::buttonFont = QStringLiteral("Matter-Medium");

double OrbToastFit::width(const QString& text, const QString& fontName, double size) {
    return lineWidth(OrbFonts::fontOrSystem(fontName, size), text);
}

OrbMessageFit::Fit OrbToastFit::plain(const QString& text) {
    const double oneLine = widthBudget - plainLead(1) - plainTrail(1) - closeRoom;
    const OrbMessageFit::Fit first = OrbMessageFit::fit(text, 13, 0, oneLine, wordsFont);
    if (first.lines <= 1) return first;
    const int lines = first.lines == 2 ? 2 : 3;
    return OrbMessageFit::fit(text, 13, 0, widthBudget - plainLead(lines) - plainTrail(lines) - closeRoom, wordsFont);
}

OrbMessageFit::Fit OrbToastFit::words(const QString& text, const std::function<double(int)>& ends) {
    auto fitFor = [&](int lines) { return OrbMessageFit::fit(text, 13, 0, widthBudget - ends(lines), wordsFont); };
    const OrbMessageFit::Fit first = fitFor(1);
    return first.lines >= 2 ? fitFor(first.lines) : first;
}

OrbMessageFit::Fit OrbToastFit::note(const QString& text, std::optional<OrbNoteAction> action) {
    const double button = buttonRoom(action);
    return words(text, [button](int lines) { return button + noteLead(lines) + closeRoom + noteTrail(lines); });
}

double OrbToastFit::buttonRoom(std::optional<OrbNoteAction> action) {
    if (!action) return 0;
    return width(orbNoteAction::label(*action), buttonFont, 12) + 36;
}

QSizeF OrbToastFit::measuredSize(const HintContent& hint, const std::optional<std::optional<OrbNoteAction>>& action,
                                 const QString& hotkey) {
    if (!action) {
        const OrbMessageFit::Fit f = plain(hint.text);
        double keycap = 0;
        if (hint.showsKey) {
            const double w = width(hotkey, buttonFont, 11);
            keycap = w >= 17 ? w + 19 : 36;
        }
        return {keycap + f.width + plainLead(f.lines) + closeRoom + plainTrail(f.lines), f.lines * linePitch + 15};
    }
    const OrbMessageFit::Fit f = note(hint.text, *action);
    const double width = f.width + noteLead(f.lines) + buttonRoom(*action) + closeRoom + noteTrail(f.lines);
    const double content = std::max(f.lines * linePitch, *action ? 26.0 : 20.0);
    return {width, std::max(40.0, content + 16)};
}

QSizeF OrbToastFit::size(const HintContent& hint, const std::optional<std::optional<OrbNoteAction>>& action,
                         const QString& hotkey) {
    QString kind = QStringLiteral("plain");
    if (action) kind = *action ? QStringLiteral("note:") + rawValue(**action) : QStringLiteral("note");
    const QString key = kind + QLatin1Char('|') + (hint.showsKey ? QStringLiteral("true") : QStringLiteral("false")) +
                        QLatin1Char('|') + hotkey + QLatin1Char('|') + hint.text;
    auto& entries = sizeMemo();
    if (auto found = entries.constFind(key); found != entries.constEnd()) return *found;
    const QSizeF fresh = measuredSize(hint, action, hotkey);
    if (entries.size() > sizeMemoLimit) entries.clear();
    entries.insert(key, fresh);
    return fresh;
}

int OrbToastFit::sizeMemoSize() { return static_cast<int>(sizeMemo().size()); }

} // namespace vesk::app
