#include "VeskKit/Selection/SelectionSnapshotter.h"

#include "VeskKit/Paste/SlackTextyAXListDialect.h"

#include <QStringList>

namespace vesk {

namespace {

bool isListRow(const QString& row) {
    if (row.isEmpty()) return false;
    const char32_t first = row.at(0).isHighSurrogate() && row.size() > 1
                               ? QChar::surrogateToUcs4(row.at(0), row.at(1))
                               : char32_t(row.at(0).unicode());
    return SlackTextyAXListDialect::indentByMarker().contains(first) ||
           SlackTextyAXListDialect::renderedOrderedRow(row).has_value();
}

} // namespace

QString SelectionSnapshotter::slackFlattenedAXWholeFieldSelection(const QString& fullValue) {
    QString normalized = fullValue;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QStringList rows = normalized.split(u'\n');
    QString out = rows.front();
    bool previousIsList = isListRow(rows.front());
    for (qsizetype k = 1; k < rows.size(); ++k) {
        const bool list = isListRow(rows[k]);
        if (!list || !previousIsList) out += u'\n';
        out += rows[k];
        previousIsList = list;
    }
    return out;
}

} // namespace vesk
