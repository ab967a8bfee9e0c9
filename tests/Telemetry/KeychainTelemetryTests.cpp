#include "VeskKit/Telemetry/KeychainFailureJournal.h"
#include "VeskKit/Telemetry/KeychainTelemetry.h"

#include "Platform/Linux/SettingsUserDefaults.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Text.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>

using namespace vesk;
using platform::InMemoryUserDefaults;

namespace {

const QString kKey = KeychainFailureJournal::sharedDefaultsKey;
constexpr std::int64_t kStart = 1'800'000'000'000;

struct Fixture {
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    QString launch = uuidString(QUuid::createUuid());
    std::shared_ptr<std::atomic<std::int64_t>> wallMs = std::make_shared<std::atomic<std::int64_t>>(kStart);

    KeychainFailureJournal::WallMillis clock() const {
        return [w = wallMs] { return w->load(); };
    }
    std::shared_ptr<KeychainFailureJournal> journal(const QString& launchID) const {
        return std::make_shared<KeychainFailureJournal>(defaults, kKey, launchID, clock());
    }
    std::unique_ptr<KeychainTelemetry> telemetry(const QString& launchID) const {
        return std::make_unique<KeychainTelemetry>(journal(launchID), clock());
    }
};

QVariantMap validRecord(const QString& launch) {
    return {{"id", uuidLowerString(QUuid::createUuid())}, {"operation", "auth_read"}, {"stage", "read"},
            {"result", "failed"},  {"os_status", qint64(-25293)},       {"wall_ms", qint64(kStart)},
            {"launch_id", launch}};
}

} // namespace

TEST(KeychainFailureJournal, AgeBucketsAndSaturatedAges) {
    const std::vector<std::pair<std::int64_t, const char*>> cases{
        {-5, "under_1m"},          {0, "under_1m"},           {59'999, "under_1m"},
        {60'000, "1m_to_15m"},     {899'999, "1m_to_15m"},    {900'000, "15m_to_1h"},
        {3'600'000, "1h_to_24h"},  {86'399'999, "1h_to_24h"}, {86'400'000, "over_24h"},
    };
    for (const auto& [age, bucket] : cases) EXPECT_EQ(KeychainFailureJournal::ageBucket(age), bucket) << age;
    const auto max = std::numeric_limits<std::int64_t>::max();
    const auto min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(KeychainFailureJournal::ageBucket(KeychainFailureJournal::ageMs(kStart, min)), "over_24h");
    EXPECT_EQ(KeychainFailureJournal::ageBucket(KeychainFailureJournal::ageMs(-kStart, max)), "under_1m");
}

TEST(KeychainFailureJournal, ReadsBackNormalizedFactsAndDropsInvalidRecords) {
    Fixture f;
    auto journal = f.journal(f.launch);
    QVariantMap odd = validRecord(f.launch);
    odd["operation"] = "encrypted_store_key";
    odd["stage"] = "reticulate";
    odd["result"] = "exploded";
    odd["wall_ms"] = qint64(kStart + 3'600'000); // in the future
    odd["secondary_stage"] = "add";              // without its status
    odd["success_count"] = qint64(1);
    odd["failure_count"] = qint64(2);            // one count missing
    f.defaults->setDictionary(kKey + ".encryptedStoreFailure", odd);
    QVariantMap noLaunch = validRecord(f.launch);
    noLaunch.remove("launch_id");
    f.defaults->setDictionary(kKey + ".authKeychainFailure", noLaunch);
    QVariantMap badID = validRecord(f.launch);
    badID["id"] = "not-a-uuid";
    f.defaults->setDictionary(kKey + ".authClear", badID);

    const auto snapshots = journal->snapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    const StringMetadata expected{
        {"keychain_persisted_store_failure_operation", "encrypted_store_key"},
        {"keychain_persisted_store_failure_stage", "other"},
        {"keychain_persisted_store_failure_result", "failed"},
        {"keychain_persisted_store_failure_os_status", "-25293"},
        {"keychain_persisted_store_failure_age_bucket", "under_1m"},
        {"keychain_persisted_store_failure_prior_launch", "false"},
        {"keychain_persisted_store_failure_launch_id", f.launch.toLower()},
    };
    EXPECT_EQ(snapshots[0].metadata, expected);
    EXPECT_EQ(snapshots[0].recordID, odd["id"].toString());
    EXPECT_FALSE(f.defaults->contains(kKey + ".authKeychainFailure"));
    EXPECT_FALSE(f.defaults->contains(kKey + ".authClear"));

    f.defaults->setString(kKey + ".authClear", "not a dictionary");
    EXPECT_EQ(journal->snapshots().size(), 1u);
    EXPECT_FALSE(f.defaults->contains(kKey + ".authClear"));
}

TEST(KeychainFailureJournal, AcknowledgeMatchesWithoutCaseAndOnlyThatRecord) {
    Fixture f;
    auto journal = f.journal(f.launch);
    const QVariantMap a = validRecord(f.launch);
    const QVariantMap b = validRecord(f.launch);
    f.defaults->setDictionary(kKey + ".authKeychainFailure", a);
    f.defaults->setDictionary(kKey + ".authClear", b);
    journal->acknowledge(uuidString(QUuid::createUuid()));
    EXPECT_EQ(journal->snapshots().size(), 2u);
    journal->acknowledge(a["id"].toString().toUpper());
    const auto left = journal->snapshots();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].recordID, b["id"].toString());
}

// A failure journaled in one launch is reported by the next one over the
// real settings file, marked as a prior launch, until an upload acknowledges it.
TEST(KeychainTelemetry, FailureSurvivesARestartUntilAcknowledged) {
    PrivateTemporaryDirectory dir;
    const QString ini = dir.filePath("defaults.ini");
    Fixture f;
    f.defaults = std::make_shared<platform::SettingsUserDefaults>(ini);
    {
        auto first = f.telemetry(f.launch);
        first->recordKeychainOperation("auth_read", "failed", -25308);
        first->drainJournal();
        const auto snapshot = first->keychainTelemetrySnapshot();
        ASSERT_EQ(snapshot.persistedRecordIDs.size(), 1u);
        EXPECT_EQ(snapshot.metadata.at("keychain_persisted_auth_failure_prior_launch"), "false");
    }
    f.defaults = std::make_shared<platform::SettingsUserDefaults>(ini);
    f.wallMs->store(kStart + 2 * 3'600'000);
    auto next = f.telemetry(uuidString(QUuid::createUuid()));
    const auto snapshot = next->keychainTelemetrySnapshot();
    const StringMetadata expected{
        {"keychain_persisted_auth_failure_operation", "auth_read"},
        {"keychain_persisted_auth_failure_stage", "read"},
        {"keychain_persisted_auth_failure_result", "failed"},
        {"keychain_persisted_auth_failure_os_status", "-25308"},
        {"keychain_persisted_auth_failure_age_bucket", "1h_to_24h"},
        {"keychain_persisted_auth_failure_prior_launch", "true"},
        {"keychain_persisted_auth_failure_launch_id", f.launch.toLower()},
    };
    EXPECT_EQ(snapshot.metadata, expected); // no live entries in the new launch
    ASSERT_EQ(snapshot.persistedRecordIDs.size(), 1u);
    for (const auto& id : snapshot.persistedRecordIDs) next->acknowledge(id);
    EXPECT_TRUE(next->keychainTelemetrySnapshot().metadata.empty());
}

TEST(KeychainTelemetry, OperationRecordsKeepTheLastFailureAndJournalOnlyStatusedFailures) {
    Fixture f;
    auto telemetry = f.telemetry(f.launch);
    telemetry->recordKeychainOperation("auth_write", "failed", std::nullopt);
    telemetry->drainJournal();
    auto metadata = telemetry->cachedKeychainMetadata();
    EXPECT_EQ(metadata.at("keychain_last_failure_operation"), "auth_write");
    EXPECT_EQ(metadata.at("keychain_last_failure_os_status"), "unknown");
    EXPECT_EQ(metadata.at("keychain_last_failure_age_bucket"), "under_1m");
    EXPECT_FALSE(metadata.contains("keychain_os_status"));
    EXPECT_FALSE(metadata.contains("_keychain_last_failure_wall_ms"));
    EXPECT_TRUE(telemetry->keychainTelemetrySnapshot().persistedRecordIDs.empty());

    telemetry->recordKeychainOperation("auth_read", "succeeded", 0);
    f.wallMs->store(kStart + 20 * 60'000);
    telemetry->drainJournal();
    metadata = telemetry->cachedKeychainMetadata();
    EXPECT_EQ(metadata.at("keychain_operation"), "auth_read");
    EXPECT_EQ(metadata.at("keychain_result"), "succeeded");
    EXPECT_EQ(metadata.at("keychain_os_status"), "0");
    EXPECT_EQ(metadata.at("keychain_last_failure_operation"), "auth_write");
    EXPECT_EQ(metadata.at("keychain_last_failure_age_bucket"), "15m_to_1h");
    EXPECT_TRUE(telemetry->keychainTelemetrySnapshot().persistedRecordIDs.empty());

    telemetry->recordKeychainOperation("vault_peek", "failed", -34018);
    telemetry->drainJournal();
    metadata = telemetry->cachedKeychainMetadata();
    EXPECT_EQ(metadata.at("keychain_persisted_auth_failure_operation"), "other");
    EXPECT_EQ(metadata.at("keychain_persisted_auth_failure_stage"), "other");
    EXPECT_EQ(metadata.at("keychain_last_failure_operation"), "vault_peek");
}

TEST(KeychainTelemetry, KeyReplacementOutcomes) {
    struct Case {
        std::int32_t deleteStatus;
        std::int32_t addStatus;
        const char* result;
        const char* deleteResult;
        std::optional<std::pair<const char*, const char*>> journaledStages; // stage, secondary
    };
    const std::vector<Case> cases{
        {0, 0, "succeeded", "succeeded", std::nullopt},
        {-25300, 0, "succeeded", "not_found", std::nullopt},
        {0, -25299, "failed", "succeeded", std::pair{"add", "delete"}},
        {-25244, 0, "failed", "failed", std::pair{"delete", "add"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto telemetry = f.telemetry(f.launch);
        telemetry->recordEncryptedStoreKeyMutation(c.deleteStatus, c.addStatus);
        telemetry->drainJournal();
        const auto m = telemetry->cachedKeychainMetadata();
        SCOPED_TRACE(c.deleteStatus);
        EXPECT_EQ(m.at("keychain_operation"), "encrypted_store_key");
        EXPECT_EQ(m.at("keychain_result"), c.result);
        EXPECT_EQ(m.at("keychain_store_delete_result"), c.deleteResult);
        EXPECT_EQ(m.at("keychain_store_add_os_status"), QString::number(c.addStatus));
        if (!c.journaledStages) {
            EXPECT_FALSE(m.contains("keychain_persisted_store_failure_stage"));
            continue;
        }
        EXPECT_EQ(m.at("keychain_persisted_store_failure_stage"), c.journaledStages->first);
        EXPECT_EQ(m.at("keychain_persisted_store_failure_secondary_stage"), c.journaledStages->second);
        EXPECT_EQ(m.at("keychain_persisted_store_failure_os_status"),
                  QString::number(c.addStatus != 0 ? c.addStatus : c.deleteStatus));
    }
}

TEST(KeychainTelemetry, EveryCredentialClearIsJournaledAndTheLatestWins) {
    Fixture f;
    auto telemetry = f.telemetry(f.launch);
    telemetry->recordAuthCredentialClear("kratos_user_sign_out", "deleted", 0, 3, 0, 0);
    telemetry->recordAuthCredentialClear("made_up_reason", "partial_failure", -25244, 2, -1, 1);
    telemetry->recordLaunchKeychainHealth(true, false, true);
    telemetry->drainJournal();
    const auto snapshot = telemetry->keychainTelemetrySnapshot();
    const auto& m = snapshot.metadata;
    EXPECT_EQ(snapshot.persistedRecordIDs.size(), 1u);
    EXPECT_EQ(m.at("keychain_auth_clear_reason"), "made_up_reason");
    EXPECT_EQ(m.at("keychain_auth_clear_not_found_count"), "0");
    EXPECT_EQ(m.at("keychain_persisted_auth_clear_reason"), "other");
    EXPECT_EQ(m.at("keychain_persisted_auth_clear_result"), "partial_failure");
    EXPECT_EQ(m.at("keychain_persisted_auth_clear_stage"), "delete");
    EXPECT_EQ(m.at("keychain_persisted_auth_clear_success_count"), "2");
    EXPECT_EQ(m.at("keychain_persisted_auth_clear_not_found_count"), "0");
    EXPECT_EQ(m.at("keychain_persisted_auth_clear_failure_count"), "1");
    EXPECT_EQ(m.at("keychain_launch_health"), "available");
    EXPECT_EQ(m.at("keychain_launch_access_group"), "fallback_required");
    EXPECT_EQ(m.at("keychain_launch_session_state"), "token_present");
}
