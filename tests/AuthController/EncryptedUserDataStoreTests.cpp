#include "TestFixtures.h"

#include "VeskKit/Auth/EncryptedUserDataStore.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vesk;
using platform::KeychainKind;
using platform::KeychainOperation;
using platform::KeychainStatus;

namespace {

class EncryptedUserDataStoreTest : public ::testing::Test, protected test::KeychainFixture {
protected:
    std::vector<QByteArray> storedKeys(const QString& account) const {
        std::vector<QByteArray> keys;
        for (const auto& item : keychain->items()) {
            if (item.service == EncryptedUserDataStore::keyService && item.account == account) keys.push_back(item.data);
        }
        return keys;
    }

    EncryptedUserDataStore sealed{keychain, bus, telemetry};
};

TEST_F(EncryptedUserDataStoreTest, SealsPerUserAndRoundTrips) {
    const QByteArray plain("note to self");
    auto box = sealed.seal(plain, QStringLiteral("alice"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->size(), plain.size() + 28);
    EXPECT_EQ(sealed.open(*box, QStringLiteral("alice")), plain);
    EXPECT_EQ(sealed.openSealed(*box, QStringLiteral("alice")), plain);
    ASSERT_EQ(storedKeys(QStringLiteral("user-alice")).size(), 1u);
    EXPECT_EQ(storedKeys(QStringLiteral("user-alice")).front().size(), 32);

    // Another user's key does not open it; the strict open says so quietly.
    sealed.seal("x", QStringLiteral("bob"));
    EXPECT_FALSE(sealed.openSealed(*box, QStringLiteral("bob")));
    EXPECT_TRUE(events(QStringLiteral("encryptedStore.plaintextFallback")).empty());

    // Tampering is detected.
    QByteArray tampered = *box;
    tampered[20] = char(tampered[20] ^ 1);
    EXPECT_FALSE(sealed.openSealed(tampered, QStringLiteral("alice")));

    // An empty id and no id share the master key.
    auto master = sealed.sealString(QStringLiteral("shared"), QString());
    ASSERT_TRUE(master);
    EXPECT_EQ(sealed.openString(*master, std::nullopt), "shared");
    EXPECT_EQ(storedKeys(EncryptedUserDataStore::masterAccount).size(), 1u);
}

TEST_F(EncryptedUserDataStoreTest, KeysSurviveACachePurge) {
    auto box = sealed.seal("kept", QStringLiteral("alice"));
    sealed.purgeKeyCache();
    EncryptedUserDataStore nextLaunch{keychain, bus, telemetry};
    EXPECT_EQ(sealed.openSealed(*box, QStringLiteral("alice")), QByteArray("kept"));
    EXPECT_EQ(nextLaunch.openSealed(*box, QStringLiteral("alice")), QByteArray("kept"));
}

TEST_F(EncryptedUserDataStoreTest, PlaintextIsHandedBackAndReportedOnce) {
    const QByteArray legacy("plain legacy text, never sealed");
    EXPECT_EQ(sealed.open(legacy, QStringLiteral("carol")), legacy);
    EXPECT_EQ(sealed.open(legacy, QStringLiteral("carol")), legacy);
    EXPECT_EQ(sealed.open("short", QStringLiteral("carol")), QByteArray("short"));
    auto fallbacks = events(QStringLiteral("encryptedStore.plaintextFallback"));
    ASSERT_EQ(fallbacks.size(), 1u);
    EXPECT_EQ(fallbacks.front().detail, QStringLiteral("store=encrypted_userdata operation=open"));
    // The tolerant open made the missing key; the strict one never does.
    EXPECT_EQ(storedKeys(QStringLiteral("user-carol")).size(), 1u);
    EXPECT_FALSE(sealed.openSealed(legacy, QStringLiteral("dave")));
    EXPECT_TRUE(storedKeys(QStringLiteral("user-dave")).empty());
}

TEST_F(EncryptedUserDataStoreTest, AFailedKeyReadNeverReplacesTheKey) {
    auto box = sealed.seal("precious", QStringLiteral("alice"));
    const auto original = storedKeys(QStringLiteral("user-alice"));
    sealed.purgeKeyCache();

    keychain->failNext(KeychainOperation::copyMatching, KeychainStatus::interactionNotAllowed, 2);
    EXPECT_FALSE(sealed.seal("more", QStringLiteral("alice")));
    keychain->failNext(KeychainOperation::copyMatching, KeychainStatus::interactionNotAllowed, 2);
    EXPECT_EQ(sealed.open(*box, QStringLiteral("alice")), *box);
    EXPECT_EQ(storedKeys(QStringLiteral("user-alice")), original);
    auto failures = events(QStringLiteral("encryptedStore.keyLoadFailed"));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front().detail, QStringLiteral("store=legacy_login_keychain operation=load_key status=-25308"));

    EXPECT_EQ(sealed.open(*box, QStringLiteral("alice")), QByteArray("precious"));
}

TEST_F(EncryptedUserDataStoreTest, AKeyThatCannotBeStoredSealsNothing) {
    keychain->failNext(KeychainOperation::add, KeychainStatus::authFailed, 2);
    EXPECT_FALSE(sealed.seal("secret", QStringLiteral("erin")));
    EXPECT_EQ(events(QStringLiteral("encryptedStore.keyStoreFailed")).size(), 1u);
    EXPECT_EQ(events(QStringLiteral("encryptedStore.plaintextFallback")).size(), 1u);
}

TEST_F(EncryptedUserDataStoreTest, ConcurrentFirstUsesSealUnderTheStoredKey) {
    std::vector<std::optional<QByteArray>> boxes(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < boxes.size(); ++i) {
        threads.emplace_back([&, i] { boxes[i] = sealed.seal(QByteArray::number(int(i)), QStringLiteral("frank")); });
    }
    for (auto& thread : threads) thread.join();
    sealed.purgeKeyCache();
    EXPECT_EQ(storedKeys(QStringLiteral("user-frank")).size(), 1u);
    for (size_t i = 0; i < boxes.size(); ++i) {
        ASSERT_TRUE(boxes[i]);
        EXPECT_EQ(sealed.openSealed(*boxes[i], QStringLiteral("frank")), QByteArray::number(int(i)));
    }
}

} // namespace
