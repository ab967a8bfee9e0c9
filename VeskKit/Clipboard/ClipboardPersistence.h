#pragma once

// The clipboard history file ("clipboard-history.json" in the folder given):
// a compact JSON array of entries, newest first, at most 50 written. Never
// throws: failures are logged and the history stays in memory.

#include "VeskKit/Clipboard/ClipboardHistoryModel.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace vesk {

class ClipboardPersistence {
public:
    static inline const QString fileName = QStringLiteral("clipboard-history.json");
    static constexpr int maxPersistedEntries = 50;

    explicit ClipboardPersistence(QString directory) : m_directory(std::move(directory)) {}

    // The user's application-support folder, or none when it cannot be
    // resolved: the history then stays in memory only.
    static std::optional<ClipboardPersistence> inApplicationSupport();

    const QString& directory() const { return m_directory; }
    QString filePath() const;

    std::vector<ClipboardEntry> load() const;
    void save(const std::vector<ClipboardEntry>& entries) const;
    // True when no file remains.
    bool clearReportingSuccess() const;
    void clear() const { clearReportingSuccess(); }

    // Replaces `path` with `data` through a hidden owner-only temporary file
    // beside it and one rename, so a reader sees the old file or the new one.
    // The folder must exist. Throws FileError; no temporary file is left.
    static void writeOwnerOnlyAtomically(const QByteArray& data, const QString& path);

    static QByteArray encode(const std::vector<ClipboardEntry>& entries);
    // Throws JsonDecodeError for anything but an array of whole entries.
    static std::vector<ClipboardEntry> decode(const QByteArray& bytes);

private:
    QString m_directory;
};

} // namespace vesk
