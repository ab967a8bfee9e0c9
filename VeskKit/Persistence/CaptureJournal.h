#pragma once

#include "VeskKit/Contracts/CaptureDraft.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>

namespace vesk {

class Clock;
class ModelContext;

// Finished takes that the store could not commit durably, one JSON line
// each, fsynced per append, replayed into the store at the next launch.
// Only the capture write queue's worker calls it, so it takes no lock. The
// file is owner-only (0600).
class CaptureJournal {
public:
    struct Entry {
        QUuid id;
        QDateTime createdAt;
        QString rawText;
        QString formattedText;
        QString sourceRaw;
        QString modeRaw;
        std::optional<QString> appBundleId;
        std::optional<QString> languageHint;
        std::optional<double> durationSeconds;
        std::optional<QString> userId;
        std::optional<QUuid> orgId;
        std::optional<QUuid> workspaceId;
        std::optional<QString> statusRaw;
        std::optional<QUuid> takeID;
        std::optional<bool> isAuthoritativeReplay;

        // The owner comes from `userId`, never from the draft.
        static Entry fromDraft(const CaptureDraft& draft, QUuid id, QDateTime createdAt, std::optional<QString> userId);
        CaptureDraft toDraft() const;
        nlohmann::json toJson() const;
        // Throws JsonDecodeError for a missing required key, a wrong type or
        // a malformed UUID.
        static Entry fromJson(const nlohmann::json& json);
        bool operator==(const Entry&) const = default;
    };

    struct ReplayResult {
        int replayed = 0;
        int skipped = 0;
        bool operator==(const ReplayResult&) const = default;
    };

    static inline const QString fileName = QStringLiteral("Vesk-pending-captures.jsonl");

    // The journal in the capture store's folder.
    CaptureJournal();
    explicit CaptureJournal(QString filePath);

    const QString& filePath() const { return m_path; }

    // True when the line was written and flushed to disk; a failure is
    // published as "journal.appendFailed".
    bool append(const Entry& entry);
    bool hasEntries() const;
    // Inserts or upgrades the journaled captures, saves once, then removes
    // the lines it is done with. Lines whose capture could not be looked up
    // stay for the next launch; a line refused for its owner or tenant is
    // dropped without touching the store.
    ReplayResult replayIntoStore(ModelContext& context);

private:
    QString m_path;
};

} // namespace vesk
