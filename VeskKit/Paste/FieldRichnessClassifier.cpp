#include "VeskKit/Paste/FieldRichnessClassifier.h"

#include <QRegularExpression>
#include <QStringList>

namespace vesk {

namespace {

bool opensAt(const QString& html, qsizetype after) {
    if (after >= html.size()) return false;
    const QChar next = html.at(after);
    return next == QLatin1Char('>') || next == QLatin1Char('/') || next.isSpace();
}

// A conservative stand-in for the assistant-answer Markdown test: a text is
// basic prose when it has a non-blank line and no line could open a block
// or carry inline markup. Anything doubtful counts as not prose, which only
// keeps the plain splice from being offered.
bool isBasicProse(const QString& text) {
    static const QRegularExpression blockStart(
        QStringLiteral("^\\s*(?:#|>|[-*+]\\s|[0-9]+[.)]|```|~~~|---|\\|)"), QRegularExpression::UseUnicodePropertiesOption);
    static const QString inlineMarks = QStringLiteral("*_`~[]\\<|");
    bool hasContent = false;
    const QStringList lines = QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty()) continue;
        hasContent = true;
        if (blockStart.match(line).hasMatch()) return false;
        for (const QChar c : line)
            if (inlineMarks.contains(c)) return false;
        if (line.contains(QLatin1String("://")) || line.contains(QLatin1String("www."), Qt::CaseInsensitive))
            return false;
    }
    return hasContent;
}

} // namespace

FieldRichness FieldRichnessClassifier::classify(const RichSelectionCapture& capture) {
    if (!capture.appSpecificTypes.isEmpty() || !capture.appSpecificPayloads.empty() || capture.hasAttributedString ||
        capture.hasRTF)
        return FieldRichness::richDetected;
    if (capture.hasHTML) {
        if (!capture.html) return FieldRichness::richDetected;
        return htmlIndicatesRichContent(*capture.html) ? FieldRichness::richDetected : plainOrUnknown(capture);
    }
    return plainOrUnknown(capture);
}

bool FieldRichnessClassifier::htmlIndicatesRichContent(const QString& html) {
    const QString lower = html.toLower();
    return containsRichTag(lower) || containsRichStyle(lower) || blockStructureCount(lower) >= 2;
}

FieldRichness FieldRichnessClassifier::combineWithUpgradeOnlyPriors(
    FieldRichness measured, const std::vector<std::optional<FieldRichness>>& priors) {
    for (const auto& prior : priors)
        if (prior == FieldRichness::richDetected) return FieldRichness::richDetected;
    return measured;
}

bool FieldRichnessClassifier::containsRichTag(const QString& lowerHTML) {
    static const QStringList tags{"b",  "strong", "i",  "em", "u",          "s",     "del", "code",
                                  "pre", "a",     "ul", "ol", "li",         "blockquote", "table", "img",
                                  "h1", "h2",     "h3", "h4", "h5",         "h6"};
    for (const QString& tag : tags)
        if (containsOpeningTag(tag, lowerHTML)) return true;
    return false;
}

bool FieldRichnessClassifier::containsOpeningTag(const QString& tag, const QString& lowerHTML) {
    return openTagCount(tag, lowerHTML) > 0;
}

bool FieldRichnessClassifier::containsRichStyle(const QString& lowerHTML) {
    if (!lowerHTML.contains(QLatin1String("style"))) return false;
    for (const char* property : {"font-weight", "font-style", "text-decoration", "background", "color"})
        if (lowerHTML.contains(QLatin1String(property))) return true;
    return false;
}

qsizetype FieldRichnessClassifier::openTagCount(const QString& tag, const QString& lowerHTML) {
    const QString needle = QLatin1Char('<') + tag;
    qsizetype count = 0;
    for (qsizetype at = lowerHTML.indexOf(needle); at >= 0; at = lowerHTML.indexOf(needle, at + needle.size()))
        if (opensAt(lowerHTML, at + needle.size())) ++count;
    return count;
}

qsizetype FieldRichnessClassifier::blockStructureCount(const QString& lowerHTML) {
    const qsizetype divs = openTagCount(QStringLiteral("div"), lowerHTML);
    const qsizetype count = openTagCount(QStringLiteral("p"), lowerHTML) + divs + lowerHTML.count(QLatin1String("<br"));
    // One paragraph wrapped in one div is still one block.
    if (count == 2 && divs == 1 && outerWrapperIsOnlyBlock(QStringLiteral("div"), lowerHTML)) return 1;
    return count;
}

bool FieldRichnessClassifier::outerWrapperIsOnlyBlock(const QString& tag, const QString& lowerHTML) {
    const qsizetype open = lowerHTML.indexOf(QLatin1Char('<') + tag);
    const QString closing = QStringLiteral("</") + tag + QLatin1Char('>');
    const qsizetype close = lowerHTML.lastIndexOf(closing);
    if (open < 0 || close < 0) return false;
    const qsizetype closeEnd = close + closing.size();
    if (open >= closeEnd) return false;
    return lowerHTML.left(open).trimmed().isEmpty() && lowerHTML.mid(closeEnd).trimmed().isEmpty();
}

FieldRichness FieldRichnessClassifier::plainOrUnknown(const RichSelectionCapture& capture) {
    if (capture.copiedPlainText && !capture.copiedPlainText->trimmed().isEmpty()) return FieldRichness::plainOnly;
    return FieldRichness::unknown;
}

WholeFieldPlainReplacementDecision::Value WholeFieldPlainReplacementDecision::decide(
    FieldRichness measuredRichness, bool richFieldGuardEnabled, const std::optional<SurfaceProfile>& profile) {
    if (!profile || profile->wholeFieldPlainAllowed) {
        if (!richFieldGuardEnabled) return allowPlain;
        switch (measuredRichness) {
        case FieldRichness::plainOnly:
            return allowPlain;
        case FieldRichness::richDetected:
            return refuseRich;
        case FieldRichness::unknown:
            return refuseUnknown;
        }
    }
    return measuredRichness == FieldRichness::richDetected ? refuseRich : refusePolicy;
}

QString WholeFieldPlainReplacementDecision::name(Value value) {
    switch (value) {
    case allowPlain:
        return QStringLiteral("allowPlain");
    case refuseRich:
        return QStringLiteral("refuseRich");
    case refuseUnknown:
        return QStringLiteral("refuseUnknown");
    case refusePolicy:
        return QStringLiteral("refusePolicy");
    }
    return {};
}

bool VerifiedBasicProsePlainSplice::canRepresent(const SurfaceProfile& profile, const RichSelectionCapture& capture,
                                                 const QString& copiedWholeField, const QString& ownedSemanticText,
                                                 const QString& replacementText,
                                                 const QString& reconstructedWholeField) {
    if (!profile.verifiedBasicProsePlainSpliceAllowed()) return false;
    if (FieldRichnessClassifier::classify(capture) != FieldRichness::plainOnly) return false;
    for (const QString* text : {&copiedWholeField, &ownedSemanticText, &replacementText, &reconstructedWholeField})
        if (!isBasicProse(*text)) return false;
    return true;
}

} // namespace vesk
