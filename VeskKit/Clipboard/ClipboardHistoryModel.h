#pragma once

// The recent texts that passed through the general pasteboard, newest first,
// and the rows a list shows of them: a text this application wrote and the
// same text copied again shortly after are shown as one row.

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <chrono>
#include <optional>
#include <vector>

namespace vesk {

struct ClipboardEntry {
    enum class Source { vesk, general };

    QUuid id;
    QString text;
    Source source = Source::general;
    QDateTime createdAt;

    bool operator==(const ClipboardEntry&) const = default;
};

// Exactly "vesk" is `vesk`; every other string is `general`.
QString rawValue(ClipboardEntry::Source source);
ClipboardEntry::Source clipboardSourceFromRaw(const QString& raw);

struct DisplayRow {
    enum class Kind { vesk, general, clubbed };

    QUuid id;
    QString text;
    Kind kind = Kind::general;
    QDateTime createdAt;

    bool operator==(const DisplayRow&) const = default;
};

enum class SourceFilter { vesk, general, all };

class ClipboardHistoryModel {
public:
    static constexpr int capacity = 100;
    static constexpr std::chrono::seconds clubbingWindow{600};
    static constexpr int menuRowLimit = 10;

    ClipboardHistoryModel() = default;
    // Keeps the first `capacity` entries as given: no sorting, no dedup.
    explicit ClipboardHistoryModel(std::vector<ClipboardEntry> entries);

    const std::vector<ClipboardEntry>& entries() const { return m_entries; }

    // Adds at the front unless it repeats the newest entry (same normalized
    // text, same source); the oldest entries fall off past `capacity`.
    void append(const ClipboardEntry& entry);
    void removeAll() { m_entries.clear(); }
    void removeMatching(const QString& text);

    // The comparison form: NFC without trailing White_Space graphemes.
    static QString normalize(const QString& text);

    // Clubbed rows, filtered, then searched (case-, diacritic-insensitive and
    // locale-aware containment), then cut to `limit`.
    std::vector<DisplayRow> rows(SourceFilter filter, const QString& search = {},
                                 std::optional<int> limit = std::nullopt) const;

    bool operator==(const ClipboardHistoryModel&) const = default;

private:
    std::vector<DisplayRow> clubbed() const;

    std::vector<ClipboardEntry> m_entries;
};

} // namespace vesk
