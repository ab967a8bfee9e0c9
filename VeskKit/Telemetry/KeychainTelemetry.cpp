#include "VeskKit/Telemetry/KeychainTelemetry.h"

#include "Platform/Clock.h"
#include "Platform/Linux/SettingsUserDefaults.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Json.h"

namespace vesk {

namespace {

const QString kLastFailureWallMs = QStringLiteral("_keychain_last_failure_wall_ms");

QString decimal(std::int64_t value) {
    return QString::number(value);
}

// An optional sign, then digits, within 64 bits.
std::optional<std::int64_t> parseSignedDecimal(const QString& text) {
    QStringView view(text);
    if (view.startsWith(u'+')) view = view.mid(1);
    return parseInt64Strict(view);
}

} // namespace

KeychainTelemetry& KeychainTelemetry::shared() {
    // Never destroyed: record calls may come from other static destructors.
    static auto* telemetry = new KeychainTelemetry(std::make_shared<KeychainFailureJournal>(
        std::make_shared<platform::SettingsUserDefaults>(platform::SettingsUserDefaults::suitePath()),
        KeychainFailureJournal::sharedDefaultsKey, ClientTelemetryIdentity::launchID()));
    return *telemetry;
}

KeychainTelemetry::KeychainTelemetry(std::shared_ptr<KeychainFailureJournal> journal,
                                     KeychainFailureJournal::WallMillis nowWallMs)
    : m_journal(std::move(journal)),
      m_nowWallMs(nowWallMs ? std::move(nowWallMs)
                            : KeychainFailureJournal::WallMillis([] { return Clock::system().now().toMSecsSinceEpoch(); })),
      m_journalQueue(std::make_unique<SerialExecutor>(QStringLiteral("dev.tarnel.vesk.telemetry.keychain-journal"))) {}

KeychainTelemetry::~KeychainTelemetry() {
    m_journalQueue->drain();
}

void KeychainTelemetry::drainJournal() {
    m_journalQueue->drain();
}

void KeychainTelemetry::journalLater(KeychainFailureJournal::Record record) {
    m_journalQueue->post([journal = m_journal, record = std::move(record)] { journal->write(record); });
}

StringMetadata KeychainTelemetry::cachedKeychainMetadata() const {
    StringMetadata metadata;
    {
        std::lock_guard lock(m_mutex);
        metadata = m_live;
    }
    if (const auto it = metadata.find(kLastFailureWallMs); it != metadata.end()) {
        const auto wallMs = parseSignedDecimal(it->second);
        metadata.erase(it);
        if (wallMs) {
            metadata[QStringLiteral("keychain_last_failure_age_bucket")] =
                KeychainFailureJournal::ageBucket(KeychainFailureJournal::ageMs(m_nowWallMs(), *wallMs));
        }
    }
    for (const auto& snapshot : m_journal->snapshots()) metadata.insert(snapshot.metadata.begin(), snapshot.metadata.end());
    return metadata;
}

KeychainTelemetry::Snapshot KeychainTelemetry::keychainTelemetrySnapshot() const {
    // The metadata and the identifiers come from two journal reads; a write
    // queued in between can only make the identifiers newer, and an upload
    // then acknowledges a record it did not report, which the next failure
    // of that kind replaces anyway.
    Snapshot snapshot;
    snapshot.metadata = cachedKeychainMetadata();
    for (const auto& persisted : m_journal->snapshots()) snapshot.persistedRecordIDs.push_back(persisted.recordID);
    return snapshot;
}

void KeychainTelemetry::acknowledge(const QString& recordID) {
    m_journal->acknowledge(recordID);
}

void KeychainTelemetry::recordKeychainOperation(const QString& operation, const QString& result,
                                                std::optional<std::int32_t> osStatus) {
    const bool failed = result == u"failed";
    {
        std::lock_guard lock(m_mutex);
        m_live[QStringLiteral("keychain_operation")] = operation;
        m_live[QStringLiteral("keychain_result")] = result;
        if (osStatus) m_live[QStringLiteral("keychain_os_status")] = decimal(*osStatus);
        else m_live.erase(QStringLiteral("keychain_os_status"));
        if (failed) {
            m_live[QStringLiteral("keychain_last_failure_operation")] = operation;
            m_live[QStringLiteral("keychain_last_failure_os_status")] =
                osStatus ? decimal(*osStatus) : QStringLiteral("unknown");
            m_live[kLastFailureWallMs] = decimal(m_nowWallMs());
        }
    }
    if (!failed || !osStatus) return;

    QString journalOperation = QStringLiteral("other");
    QString stage = QStringLiteral("other");
    if (operation == u"encrypted_store_key_read" || operation == u"auth_read") {
        journalOperation = operation;
        stage = QStringLiteral("read");
    } else if (operation == u"auth_write") {
        journalOperation = operation;
        stage = QStringLiteral("write");
    } else if (operation == u"launch_self_check") {
        journalOperation = operation;
        stage = QStringLiteral("self_check");
    }
    journalLater({journalOperation, stage, QStringLiteral("failed"), *osStatus});
}

void KeychainTelemetry::recordEncryptedStoreKeyMutation(std::int32_t deleteStatus, std::int32_t addStatus) {
    const QString deleteResult = deleteStatus == 0                    ? QStringLiteral("succeeded")
                                 : deleteStatus == itemNotFoundStatus ? QStringLiteral("not_found")
                                                                      : QStringLiteral("failed");
    const bool addFailed = addStatus != 0;
    const bool deleteFailed = deleteResult == u"failed";
    {
        std::lock_guard lock(m_mutex);
        m_live[QStringLiteral("keychain_operation")] = QStringLiteral("encrypted_store_key");
        m_live[QStringLiteral("keychain_result")] =
            addFailed || deleteFailed ? QStringLiteral("failed") : QStringLiteral("succeeded");
        m_live[QStringLiteral("keychain_store_delete_result")] = deleteResult;
        m_live[QStringLiteral("keychain_store_delete_os_status")] = decimal(deleteStatus);
        m_live[QStringLiteral("keychain_store_add_result")] =
            addFailed ? QStringLiteral("failed") : QStringLiteral("succeeded");
        m_live[QStringLiteral("keychain_store_add_os_status")] = decimal(addStatus);
    }
    KeychainFailureJournal::Record record{QStringLiteral("encrypted_store_key"), {}, QStringLiteral("failed"), 0};
    if (addFailed) {
        record.stage = QStringLiteral("add");
        record.osStatus = addStatus;
        record.secondaryStage = QStringLiteral("delete");
        record.secondaryOSStatus = deleteStatus;
    } else if (deleteFailed) {
        record.stage = QStringLiteral("delete");
        record.osStatus = deleteStatus;
        record.secondaryStage = QStringLiteral("add");
        record.secondaryOSStatus = 0;
    } else {
        return;
    }
    journalLater(std::move(record));
}

void KeychainTelemetry::recordAuthCredentialClear(const QString& reason, const QString& result, std::int32_t osStatus,
                                                  std::int64_t successCount, std::int64_t notFoundCount,
                                                  std::int64_t failureCount) {
    successCount = std::max<std::int64_t>(successCount, 0);
    notFoundCount = std::max<std::int64_t>(notFoundCount, 0);
    failureCount = std::max<std::int64_t>(failureCount, 0);
    {
        std::lock_guard lock(m_mutex);
        m_live[QStringLiteral("keychain_operation")] = QStringLiteral("auth_clear");
        m_live[QStringLiteral("keychain_result")] = result;
        m_live[QStringLiteral("keychain_auth_clear_reason")] = reason;
        m_live[QStringLiteral("keychain_auth_clear_result")] = result;
        m_live[QStringLiteral("keychain_auth_clear_os_status")] = decimal(osStatus);
        m_live[QStringLiteral("keychain_auth_clear_success_count")] = decimal(successCount);
        m_live[QStringLiteral("keychain_auth_clear_not_found_count")] = decimal(notFoundCount);
        m_live[QStringLiteral("keychain_auth_clear_failure_count")] = decimal(failureCount);
    }
    KeychainFailureJournal::Record record{QStringLiteral("auth_clear"), QStringLiteral("delete"), result, osStatus};
    record.reason = reason;
    record.counts = KeychainFailureJournal::Record::Counts{successCount, notFoundCount, failureCount};
    journalLater(std::move(record));
}

void KeychainTelemetry::recordLaunchKeychainHealth(bool dataProtectionWorks, bool accessGroupHonored,
                                                   bool sessionTokenPresent) {
    std::lock_guard lock(m_mutex);
    m_live[QStringLiteral("keychain_launch_health")] =
        dataProtectionWorks ? QStringLiteral("available") : QStringLiteral("unavailable");
    m_live[QStringLiteral("keychain_launch_access_group")] =
        accessGroupHonored ? QStringLiteral("honored") : QStringLiteral("fallback_required");
    m_live[QStringLiteral("keychain_launch_session_state")] =
        sessionTokenPresent ? QStringLiteral("token_present") : QStringLiteral("token_absent");
}

} // namespace vesk
