#include "VeskKit/Clipboard/ClipboardHistoryModel.h"

#include "VeskKit/Core/Text.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdlib>

namespace vesk {

QString rawValue(ClipboardEntry::Source source) {
    return source == ClipboardEntry::Source::vesk ? QStringLiteral("vesk") : QStringLiteral("general");
}

ClipboardEntry::Source clipboardSourceFromRaw(const QString& raw) {
    return raw == QLatin1String("vesk") ? ClipboardEntry::Source::vesk : ClipboardEntry::Source::general;
}

ClipboardHistoryModel::ClipboardHistoryModel(std::vector<ClipboardEntry> entries) : m_entries(std::move(entries)) {
    if (m_entries.size() > static_cast<std::size_t>(capacity)) m_entries.resize(capacity);
}

void ClipboardHistoryModel::append(const ClipboardEntry& entry) {
    if (!m_entries.empty() && m_entries.front().source == entry.source &&
        normalize(m_entries.front().text) == normalize(entry.text))
        return;
    m_entries.insert(m_entries.begin(), entry);
    if (m_entries.size() > static_cast<std::size_t>(capacity)) m_entries.resize(capacity);
}

void ClipboardHistoryModel::removeMatching(const QString& text) {
    const QString key = normalize(text);
    std::erase_if(m_entries, [&](const ClipboardEntry& entry) { return normalize(entry.text) == key; });
}

QString ClipboardHistoryModel::normalize(const QString& text) {
    QString result = nfc(text);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, result);
    graphemes.toEnd();
    qsizetype end = result.size();
    while (end > 0) {
        const qsizetype start = graphemes.toPreviousBoundary();
        if (start < 0) break;
        const char32_t first = QStringView(result).mid(start).toUcs4().value(0);
        if (!QChar::isSpace(first)) break;
        end = start;
    }
    result.truncate(end);
    return result;
}

std::vector<DisplayRow> ClipboardHistoryModel::clubbed() const {
    std::vector<DisplayRow> rows;
    const qint64 window = std::chrono::duration_cast<std::chrono::milliseconds>(clubbingWindow).count();
    for (std::size_t i = 0; i < m_entries.size();) {
        const ClipboardEntry& current = m_entries[i];
        if (i + 1 < m_entries.size()) {
            const ClipboardEntry& next = m_entries[i + 1];
            if (current.source != next.source && normalize(current.text) == normalize(next.text) &&
                std::llabs(current.createdAt.msecsTo(next.createdAt)) <= window) {
                rows.push_back({current.id, current.text, DisplayRow::Kind::clubbed, current.createdAt});
                i += 2;
                continue;
            }
        }
        const auto kind =
            current.source == ClipboardEntry::Source::vesk ? DisplayRow::Kind::vesk : DisplayRow::Kind::general;
        rows.push_back({current.id, current.text, kind, current.createdAt});
        i += 1;
    }
    return rows;
}

namespace {

// The search form: canonical decomposition without its combining marks, in
// the lower case of the user's locale.
QString searchForm(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const auto category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing)
            continue;
        stripped.append(c);
    }
    return QLocale::system().toLower(stripped);
}

} // namespace

std::vector<DisplayRow> ClipboardHistoryModel::rows(SourceFilter filter, const QString& search,
                                                    std::optional<int> limit) const {
    std::vector<DisplayRow> result;
    const QString needle = search.isEmpty() ? QString() : searchForm(search);
    for (DisplayRow& row : clubbed()) {
        const bool kept = filter == SourceFilter::all || row.kind == DisplayRow::Kind::clubbed ||
                          (filter == SourceFilter::vesk && row.kind == DisplayRow::Kind::vesk) ||
                          (filter == SourceFilter::general && row.kind == DisplayRow::Kind::general);
        if (!kept) continue;
        if (!search.isEmpty() && !searchForm(row.text).contains(needle)) continue;
        result.push_back(std::move(row));
    }
    if (limit) result.resize(std::min(result.size(), static_cast<std::size_t>(std::max(0, *limit))));
    return result;
}

} // namespace vesk
