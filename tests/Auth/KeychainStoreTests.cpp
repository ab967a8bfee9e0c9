#include "Platform/Clock.h"
#include "Platform/Sim/SimKeychain.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Auth/KeychainStore.h"
#include "VeskKit/Telemetry/KeychainTelemetry.h"

#include <gtest/gtest.h>

using namespace vesk;
using platform::KeychainKind;
using platform::KeychainOperation;
using platform::KeychainStatus;
using Key = KeychainStore::Key;

namespace {

class KeychainStoreTest : public ::testing::Test {
protected:
    platform::KeychainQuery query(const QString& service, const QString& account, KeychainKind kind,
                                  std::optional<QString> group = {}) const {
        platform::KeychainQuery q;
        q.service = service;
        q.account = account;
        q.keychain = kind;
        q.accessGroup = std::move(group);
        return q;
    }

    std::vector<AppEvent> events(const QString& label) const {
        std::vector<AppEvent> matching;
        for (const auto& event : bus.recent(AppEventBus::ringCapacity)) {
            if (event.label == label) matching.push_back(event);
        }
        return matching;
    }

    StringMetadata metadata() const { return telemetry.cachedKeychainMetadata(); }

    std::shared_ptr<platform::SimKeychain> keychain = std::make_shared<platform::SimKeychain>();
    ManualClock clock;
    std::shared_ptr<platform::InMemoryUserDefaults> defaults = std::make_shared<platform::InMemoryUserDefaults>();
    AppEventBus bus{defaults, clock};
    KeychainTelemetry telemetry{std::make_shared<KeychainFailureJournal>(defaults, QStringLiteral("journal"),
                                                                         QStringLiteral("LAUNCH"))};
    KeychainStore store{keychain, bus, telemetry, QStringLiteral("dev.tarnel.vesk"), QStringLiteral("dev.tarnel.ostrel")};
};

TEST(KeychainStoreNames, ServicesAndAccounts) {
    EXPECT_EQ(KeychainStore::serviceFor(std::nullopt), "dev.tarnel.vesk");
    EXPECT_EQ(KeychainStore::serviceFor(QStringLiteral("dev.tarnel.Vesk.Review")), "dev.tarnel.vesk.review");
    EXPECT_EQ(KeychainStore::legacyFallbackServiceFor("dev.tarnel.vesk"), "dev.tarnel.ostrel");
    EXPECT_EQ(KeychainStore::legacyFallbackServiceFor("dev.tarnel.vesk.review"), "dev.tarnel.vesk.review.ostrel");
    EXPECT_EQ(KeychainStore::rawValue(Key::memoryForestCacheEncryptionKey), "retainedAudioEncryptionKey");
    for (Key key : KeychainStore::allKeys()) EXPECT_EQ(KeychainStore::keyFromRawValue(KeychainStore::rawValue(key)), key);
    EXPECT_FALSE(KeychainStore::keyFromRawValue("memoryForestCacheEncryptionKey"));
}

TEST_F(KeychainStoreTest, WritesBothKeychainsAndReadsThroughTheCache) {
    EXPECT_TRUE(store.set(QStringLiteral("token-1"), Key::kratosSessionToken));
    const auto items = keychain->items();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].keychain, KeychainKind::dataProtection);
    EXPECT_EQ(items[0].accessGroup, KeychainStore::accessGroup);
    EXPECT_EQ(items[1].keychain, KeychainKind::legacyLogin);
    EXPECT_FALSE(items[1].accessGroup);
    for (const auto& item : items) EXPECT_EQ(item.service, "dev.tarnel.vesk");

    keychain->clearCalls();
    EXPECT_EQ(store.string(Key::kratosSessionToken), "token-1");
    EXPECT_TRUE(keychain->calls().empty());

    store.clearCache();
    EXPECT_EQ(store.string(Key::kratosSessionToken), "token-1");
    EXPECT_EQ(keychain->calls().size(), 1);
}

TEST_F(KeychainStoreTest, FindsTheEarlierProjectsItemsButWritesOnlyUnderOurs) {
    platform::KeychainAttributes attributes{QByteArray("old"), platform::KeychainAccessibility::afterFirstUnlock};
    keychain->add(query("dev.tarnel.ostrel", "kratosUserID", KeychainKind::legacyLogin), attributes);
    EXPECT_EQ(store.string(Key::kratosUserID), "old");
    store.set(QStringLiteral("new"), Key::kratosUserID);
    for (const auto& item : keychain->items()) {
        if (item.data == "new") {
            EXPECT_EQ(item.service, "dev.tarnel.vesk");
        }
    }
}

TEST_F(KeychainStoreTest, DictionaryKeyLivesUnderTheMainServiceOnlyWithoutGroup) {
    store.set(QByteArray(32, 'k'), Key::memoryForestCacheEncryptionKey);
    for (const auto& item : keychain->items()) {
        EXPECT_FALSE(item.accessGroup);
        EXPECT_EQ(item.account, "retainedAudioEncryptionKey");
        EXPECT_EQ(item.accessibility, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    }
    EXPECT_EQ(store.remove(Key::memoryForestCacheEncryptionKey).size(), 4);
    EXPECT_EQ(store.remove(Key::kratosEmail).size(), 8);
    EXPECT_FALSE(store.data(Key::memoryForestCacheEncryptionKey));
}

TEST_F(KeychainStoreTest, UnusableGroupIsRetriedWithoutItAndReportedOnce) {
    keychain->failNext(KeychainOperation::copyMatching, KeychainStatus::missingEntitlement, 2, KeychainKind::dataProtection);
    EXPECT_FALSE(store.data(Key::orgServiceJWT));
    const auto calls = keychain->calls();
    ASSERT_GE(calls.size(), 2);
    EXPECT_TRUE(calls[0].query.accessGroup);
    EXPECT_FALSE(calls[1].query.accessGroup);
    auto failed = events("keychain.readFailed");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].detail, "key=orgServiceJWT status=-34018 backend=data_protection_keychain");
    EXPECT_EQ(metadata().at("keychain_last_failure_operation"), "auth_read");

    keychain->failNext(KeychainOperation::copyMatching, KeychainStatus::missingEntitlement, 2, KeychainKind::dataProtection);
    store.data(Key::orgServiceJWT);
    EXPECT_EQ(events("keychain.readFailed").size(), 1);
}

TEST_F(KeychainStoreTest, LegacyReadReportsOnlyRealFailures) {
    // Grouped attempt refused with -50, ungrouped finds nothing: silence.
    keychain->failNext(KeychainOperation::copyMatching, KeychainStatus::param, 1, KeychainKind::legacyLogin);
    EXPECT_FALSE(store.data(Key::kratosEmail));
    EXPECT_TRUE(events("keychain.readFailed").empty());
    // Grouped attempt fails otherwise, ungrouped finds nothing: the first status.
    keychain->failNext(KeychainOperation::copyMatching, KeychainStatus::interactionNotAllowed, 1, KeychainKind::legacyLogin);
    EXPECT_FALSE(store.data(Key::kratosEmail));
    auto failed = events("keychain.readFailed");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].detail, "key=kratosEmail status=-25308 backend=legacy_login_keychain");
    for (const auto& call : keychain->calls()) {
        if (call.query.keychain == KeychainKind::legacyLogin) {
            EXPECT_FALSE(call.query.allowUserInteraction);
        }
    }
}

TEST_F(KeychainStoreTest, WriteSucceedsWhenOnlyTheLegacyKeychainTakesIt) {
    keychain->failNext(KeychainOperation::update, KeychainStatus::notAvailable, 1, KeychainKind::dataProtection);
    EXPECT_TRUE(store.set(QStringLiteral("v"), Key::kratosEmail));
    keychain->clearCalls();
    EXPECT_EQ(store.string(Key::kratosEmail), "v");
    EXPECT_TRUE(keychain->calls().empty());
    EXPECT_EQ(events("keychain.writeFailed").size(), 1);
}

TEST_F(KeychainStoreTest, CredentialClearsAreCountedIntoOneRecord) {
    store.removeAuthCredentials({Key::kratosSessionToken, Key::kratosUserID, Key::kratosEmail}, "kratos_user_sign_out");
    auto m = metadata();
    EXPECT_EQ(m.at("keychain_auth_clear_result"), "already_absent");
    EXPECT_EQ(m.at("keychain_auth_clear_not_found_count"), "24");
    EXPECT_EQ(m.at("keychain_auth_clear_success_count"), "0");
    EXPECT_EQ(m.at("keychain_auth_clear_os_status"), "0");

    store.set(QStringLiteral("t"), Key::kratosSessionToken);
    store.removeAuthCredentials({Key::kratosSessionToken}, "kratos_user_sign_out");
    EXPECT_EQ(metadata().at("keychain_auth_clear_result"), "mixed_deleted_and_absent");

    keychain->failNext(KeychainOperation::remove, KeychainStatus::authFailed, 1);
    store.removeAuthCredentials({Key::kratosSessionToken}, "kratos_user_sign_out");
    m = metadata();
    EXPECT_EQ(m.at("keychain_auth_clear_result"), "partial_failure");
    EXPECT_EQ(m.at("keychain_auth_clear_os_status"), "-25293");
    EXPECT_FALSE(store.data(Key::kratosSessionToken));
}

TEST_F(KeychainStoreTest, SelfCheckFallsBackWhenTheGroupIsRefused) {
    keychain->failNext(KeychainOperation::add, KeychainStatus::missingEntitlement, 1, KeychainKind::dataProtection);
    auto health = store.launchSelfCheck();
    EXPECT_TRUE(health.dataProtectionWorks);
    EXPECT_FALSE(health.accessGroupHonored);
    EXPECT_EQ(health.accessGroupWriteStatus, -34018);
    EXPECT_EQ(health.fallbackWriteStatus, 0);
    EXPECT_EQ(health.readStatus, 0);
    EXPECT_FALSE(health.sessionTokenPresent);
    EXPECT_EQ(metadata().at("keychain_result"), "fallback_succeeded");
    EXPECT_EQ(store.cachedLaunchSelfCheckHealth(), health);
    EXPECT_TRUE(keychain->items().empty()); // the probe is removed again
    auto checks = events("keychain.selfCheck");
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks[0].detail, "dataProtectionWorks=true accessGroupHonored=false sessionTokenPresent=false");
}

TEST_F(KeychainStoreTest, SelfCheckWithBothWritesFailing) {
    store.set(QStringLiteral("session"), Key::kratosSessionToken);
    keychain->failNext(KeychainOperation::add, KeychainStatus::param, 1, KeychainKind::dataProtection);
    keychain->failNext(KeychainOperation::add, KeychainStatus::notAvailable, 1, KeychainKind::dataProtection);
    const auto health = store.launchSelfCheck();
    EXPECT_FALSE(health.dataProtectionWorks);
    EXPECT_FALSE(health.readStatus);
    EXPECT_EQ(health.fallbackWriteStatus, -25291);
    EXPECT_TRUE(health.sessionTokenPresent);
    const auto m = metadata();
    EXPECT_EQ(m.at("keychain_result"), "failed");
    EXPECT_EQ(m.at("keychain_os_status"), "-25291");
    EXPECT_EQ(m.at("keychain_launch_session_state"), "token_present");
}

} // namespace

namespace {

// Runs `during` once, inside the first successful read, as another thread's
// removal would land between the keychain call and the cache update.
class RacingKeychain final : public platform::Keychain {
public:
    explicit RacingKeychain(std::shared_ptr<platform::Keychain> inner) : inner(std::move(inner)) {}
    platform::KeychainCopyResult copyMatching(const platform::KeychainQuery& q) override {
        auto result = inner->copyMatching(q);
        if (result.status == KeychainStatus::success && during) std::exchange(during, nullptr)();
        return result;
    }
    KeychainStatus update(const platform::KeychainQuery& q, const platform::KeychainAttributes& a) override {
        return inner->update(q, a);
    }
    KeychainStatus add(const platform::KeychainQuery& q, const platform::KeychainAttributes& a) override {
        return inner->add(q, a);
    }
    KeychainStatus remove(const platform::KeychainQuery& q) override { return inner->remove(q); }
    platform::KeychainListResult list(KeychainKind k, const QString& s, const std::optional<QString>& g) override {
        return inner->list(k, s, g);
    }

    std::shared_ptr<platform::Keychain> inner;
    std::function<void()> during;
};

TEST(KeychainStoreRace, ReadRacingARemovalIsNotCached) {
    auto sim = std::make_shared<platform::SimKeychain>();
    auto racing = std::make_shared<RacingKeychain>(sim);
    ManualClock clock;
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    AppEventBus bus(defaults, clock);
    KeychainTelemetry telemetry(std::make_shared<KeychainFailureJournal>(defaults, "journal", "LAUNCH"));
    KeychainStore store(racing, bus, telemetry, "dev.tarnel.vesk", "dev.tarnel.ostrel");
    store.set(QStringLiteral("jwt"), Key::orgServiceJWT);
    store.clearCache();

    racing->during = [&store] { store.remove(Key::orgServiceJWT); };
    EXPECT_EQ(store.string(Key::orgServiceJWT), "jwt"); // the read in flight still answers
    EXPECT_FALSE(store.data(Key::orgServiceJWT));       // but nothing was cached
}

} // namespace
