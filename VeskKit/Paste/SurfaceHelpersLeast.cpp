#include "VeskKit/Paste/SurfaceHelpersLeast.h"

#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"

#include <QRegularExpression>

namespace vesk {

bool PasteIntegrityAdapter::acceptsProseNewlineReadback() const {
    using K = PasteIntegrityAdapterKind;
    return kind == K::slackTexty || kind == K::developerChat || kind == K::nativeRich || kind == K::browserRich
           || kind == K::blockDocument;
}

SurfaceProfile SurfaceProfileResolver::resolve(const SurfaceSignals& surfaceSignals) {
    SurfaceProfile profile;
    if (surfaceSignals.bundleID == u"com.anthropic.claudefordesktop") profile.adapters.push_back(SurfaceAdapter::claudeProseMirror);
    return profile;
}

std::optional<PasteStructuralDocument> PasteStructuralDocument::from(const QuillDelta& delta) {
    PasteStructuralDocument document;
    for (const DeltaLine& line : DeltaLine::lines(delta)) {
        QString text;
        for (const QuillOp& op : line.ops) text += op.insert;
        document.rows.append(text);
    }
    return document;
}

PasteStructuralReadbackMatch PasteStructuralDocument::readbackMatch(const QString& readback,
                                                                    const PasteIntegrityAdapter&) const {
    QString text = readback;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    if (text.endsWith(u'\n')) text.chop(1);
    return text == rows.join(u'\n') ? PasteStructuralReadbackMatch::matched : PasteStructuralReadbackMatch::mismatched;
}

} // namespace vesk

namespace vesk::BasicSelectedReplacementAdmission {

std::optional<QString> basicPlainText(const QString& text) {
    if (text.isEmpty() || text.size() > 40000) return std::nullopt;
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(u'\r', u'\n').replace(QChar(0x2028), u'\n').replace(QChar(0x2029), u'\n');
    const QuillDelta delta = ConstrainedMarkdown::parse(normalized);
    for (const QuillOp& op : delta.ops) {
        if (!op.attributes.empty()) return std::nullopt;
    }
    return delta.plainText();
}

} // namespace vesk::BasicSelectedReplacementAdmission

namespace vesk::SlackTextyAXListDialectLeast {

QString replacingMarkersWithLineBreaks(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        if (SlackTextyAXListDialect::isMarker(c.unicode())) c = u'\n';
    }
    return result;
}

std::optional<RenderedOrderedRow> renderedOrderedRow(const QString& row) {
    static const QRegularExpression decimal(QStringLiteral("^([1-9][0-9]*)[.)][ \\t]?(.*)$"));
    static const QRegularExpression roman(QStringLiteral("^([ivxlcdm]+)[.)][ \\t]?(.*)$"));
    static const QRegularExpression letter(QStringLiteral("^([a-z])[.)][ \\t]?(.*)$"));
    const std::pair<const QRegularExpression*, int> patterns[] = {{&decimal, 0}, {&roman, 2}, {&letter, 1}};
    for (const auto& [pattern, level] : patterns) {
        const auto match = pattern->match(row);
        if (match.hasMatch()) return RenderedOrderedRow{level, match.captured(1), match.captured(2)};
    }
    return std::nullopt;
}

} // namespace vesk::SlackTextyAXListDialectLeast
