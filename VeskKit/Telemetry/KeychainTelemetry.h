#pragma once

#include "VeskKit/Telemetry/ClientTelemetryIdentity.h"
#include "VeskKit/Telemetry/KeychainFailureJournal.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vesk {

class SerialExecutor;

// Keychain health of this launch, kept in memory, and its failures, also
// journaled so that an upload after a crash or relaunch still reports them.
// Record calls return at once: they update the live metadata and hand any
// journal write to a serial queue. Every member may be called from any
// thread.
class KeychainTelemetry {
public:
    struct Snapshot {
        StringMetadata metadata;
        std::vector<QString> persistedRecordIDs;
        bool operator==(const Snapshot&) const = default;
    };

    // The platform's item-not-found status.
    static constexpr std::int32_t itemNotFoundStatus = -25300;

    // The process's telemetry, over the standard user defaults and this
    // launch's identifier.
    static KeychainTelemetry& shared();

    KeychainTelemetry(std::shared_ptr<KeychainFailureJournal> journal, KeychainFailureJournal::WallMillis nowWallMs = {});
    ~KeychainTelemetry(); // runs the queued journal writes first
    KeychainTelemetry(const KeychainTelemetry&) = delete;
    KeychainTelemetry& operator=(const KeychainTelemetry&) = delete;

    // The reportable metadata, built anew on each read: live entries with
    // the last failure's age bucket, then the journal's records.
    StringMetadata cachedKeychainMetadata() const;
    Snapshot keychainTelemetrySnapshot() const;
    // After an upload carried a snapshot: forget one of its records.
    void acknowledge(const QString& recordID);

    void recordKeychainOperation(const QString& operation, const QString& result,
                                 std::optional<std::int32_t> osStatus);
    void recordEncryptedStoreKeyMutation(std::int32_t deleteStatus, std::int32_t addStatus);
    void recordAuthCredentialClear(const QString& reason, const QString& result, std::int32_t osStatus,
                                   std::int64_t successCount, std::int64_t notFoundCount, std::int64_t failureCount);
    void recordLaunchKeychainHealth(bool dataProtectionWorks, bool accessGroupHonored, bool sessionTokenPresent);

    KeychainFailureJournal& journal() { return *m_journal; }
    // Blocks until the journal writes queued so far have run.
    void drainJournal();

private:
    void journalLater(KeychainFailureJournal::Record record);

    std::shared_ptr<KeychainFailureJournal> m_journal;
    KeychainFailureJournal::WallMillis m_nowWallMs;
    mutable std::mutex m_mutex; // the live metadata only
    StringMetadata m_live;
    std::unique_ptr<SerialExecutor> m_journalQueue;
};

} // namespace vesk
