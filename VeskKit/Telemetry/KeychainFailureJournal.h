#pragma once

#include "Platform/UserDefaults.h"
#include "VeskKit/Telemetry/ClientTelemetryIdentity.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vesk {

// The newest keychain failure of each of three kinds, kept in user defaults
// so that a failure the process could not report before it ended is still
// reported by a later upload, in this launch or the next, until an upload
// acknowledges it. Only facts are stored (operation and stage words, status
// codes, counts, times, launch identifiers), never a credential.
class KeychainFailureJournal {
public:
    static inline const QString sharedDefaultsKey = QStringLiteral("vesk.telemetry.keychainFailure.v1");

    struct Snapshot {
        StringMetadata metadata;
        QString recordID;
        bool operator==(const Snapshot&) const = default;
    };

    // One failure to store; the words are normalized on the way in.
    struct Record {
        QString operation;
        QString stage;
        QString result;
        std::int32_t osStatus = 0;
        // The second step of a key replacement; stored only as a pair.
        std::optional<QString> secondaryStage{};
        std::optional<std::int32_t> secondaryOSStatus{};
        // A credential clear's reason and item counts.
        std::optional<QString> reason{};
        struct Counts {
            std::int64_t success = 0;
            std::int64_t notFound = 0;
            std::int64_t failure = 0;
        };
        std::optional<Counts> counts{};
    };

    using WallMillis = std::function<std::int64_t()>;

    // Reads and writes nothing yet. `nowWallMs` defaults to the system clock.
    KeychainFailureJournal(std::shared_ptr<platform::UserDefaults> defaults, QString defaultsKey, QString launchID,
                           WallMillis nowWallMs = {});

    // The valid records, one per slot in slot order; invalid ones are removed.
    std::vector<Snapshot> snapshots();
    // Removes the record with this identifier (any case); unknown: no-op.
    void acknowledge(const QString& recordID);
    // Stores `record` under a fresh identifier in the slot its operation
    // selects, replacing that slot's previous record.
    void write(const Record& record);

    // The closed vocabularies; any other word becomes "other" ("failed" for
    // a result).
    static QString normalizedOperation(const QString& word);
    static QString normalizedStage(const QString& word);
    static QString normalizedResult(const QString& word);
    static QString normalizedReason(const QString& word);
    // "under_1m", "1m_to_15m", "15m_to_1h", "1h_to_24h" or "over_24h".
    static QString ageBucket(std::int64_t ageMs);
    // The age from two wall readings, saturated instead of overflowing.
    static std::int64_t ageMs(std::int64_t nowMs, std::int64_t thenMs);

    struct Slot;

private:
    std::optional<Snapshot> snapshotLocked(const Slot& slot);
    QString slotKey(const Slot& slot) const;

    std::shared_ptr<platform::UserDefaults> m_defaults;
    QString m_defaultsKey;
    QString m_launchID;
    WallMillis m_nowWallMs;
    std::mutex m_mutex; // around every read and write of the journal's keys
};

} // namespace vesk
