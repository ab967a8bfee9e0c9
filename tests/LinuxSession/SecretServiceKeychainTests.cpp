#include "PrivateSessionBus.h"

#include "Platform/Linux/SecretServiceKeychain.h"
#include "VeskKit/Auth/EncryptedUserDataStore.h"
#include "VeskKit/Auth/KeychainStore.h"
#include "VeskKit/Telemetry/KeychainTelemetry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::platform;
using vesk::test::PrivateSessionBus;

namespace {

const char* childVariable = "VESK_SECRET_SERVICE_CHILD";
const char* exchangeVariable = "VESK_SECRET_SERVICE_EXCHANGE";

const QString sessionToken = QStringLiteral("ory_st_4f0a\u00e9-session");
const QByteArray memoryText = "a remembered sentence about the quarterly plan";
const QString userId = QStringLiteral("user-42");

bool isChild() { return !qEnvironmentVariableIsEmpty(childVariable); }

// The child proves it ran (a filter matching nothing also exits 0).
void markDone() {
    if (::testing::Test::HasFailure()) return;
    QFile done(qEnvironmentVariable(exchangeVariable) + QStringLiteral(".done"));
    ASSERT_TRUE(done.open(QIODevice::WriteOnly));
}

KeychainQuery query(const QString& account, std::optional<QString> group = {},
                    KeychainKind kind = KeychainKind::dataProtection) {
    return {.service = QStringLiteral("dev.tarnel.vesk.test"), .account = account, .accessGroup = std::move(group),
            .keychain = kind};
}

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        VESK_REQUIRE_TOOL("dbus-daemon");
        VESK_REQUIRE_TOOL("gnome-keyring-daemon");
        ASSERT_TRUE(bus.start()) << bus.error().toStdString();
    }

    bool childDone() const { return QFile::exists(exchange + QStringLiteral(".done")); }
    int runChild(const char* name) {
        QFile::remove(exchange + QStringLiteral(".done"));
        QProcessEnvironment env;
        env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        env.insert(QString::fromLatin1(exchangeVariable), exchange);
        return bus.runChild(QStringLiteral("SecretServiceChild.") + QString::fromLatin1(name), env);
    }

    PrivateSessionBus bus;
    QTemporaryDir dir; // created 0700
    QString exchange = dir.filePath(QStringLiteral("exchange"));
};

} // namespace

// ---- Children: each runs in a process of its own, on the test's bus. ----

TEST(SecretServiceChild, StatusesAndScope) {
    if (!isChild()) GTEST_SKIP() << "only runs as a child process";
    const auto keychain = SecretServiceKeychain::connect();
    ASSERT_TRUE(keychain);

    const KeychainAttributes first{.data = QByteArray("first\0bytes", 11)};
    const KeychainAttributes second{.data = "second", .accessibility = KeychainAccessibility::whenUnlocked};
    EXPECT_EQ(keychain->copyMatching(query(QStringLiteral("token"))).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain->list(KeychainKind::dataProtection, QStringLiteral("dev.tarnel.vesk.test")).status,
              KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain->add(query(QStringLiteral("token"), QStringLiteral("group.a")), first), KeychainStatus::success);
    EXPECT_EQ(keychain->add(query(QStringLiteral("token"), QStringLiteral("group.a")), second),
              KeychainStatus::duplicateItem);
    // The same account in another group, without a group, or in the other kind is another item.
    EXPECT_EQ(keychain->add(query(QStringLiteral("token"), QStringLiteral("group.b")), second), KeychainStatus::success);
    EXPECT_EQ(keychain->add(query(QStringLiteral("token"), std::nullopt, KeychainKind::legacyLogin), second),
              KeychainStatus::success);

    // Without a group the first added item of any group answers; binary data stays intact.
    const KeychainCopyResult any = keychain->copyMatching(query(QStringLiteral("token")));
    EXPECT_EQ(any.status, KeychainStatus::success);
    EXPECT_EQ(any.data, first.data);
    EXPECT_EQ(keychain->copyMatching(query(QStringLiteral("token"), QStringLiteral("group.b"))).data, second.data);
    EXPECT_EQ(keychain->copyMatching(query(QStringLiteral("token"), QStringLiteral("group.c"))).status,
              KeychainStatus::itemNotFound);

    const KeychainListResult listed = keychain->list(KeychainKind::dataProtection, QStringLiteral("dev.tarnel.vesk.test"));
    ASSERT_EQ(listed.status, KeychainStatus::success);
    ASSERT_EQ(listed.items.size(), 2u);
    EXPECT_EQ(listed.items[0].accessGroup, QStringLiteral("group.a"));
    EXPECT_EQ(listed.items[1].accessGroup, QStringLiteral("group.b"));
    EXPECT_EQ(listed.items[1].accessibility, KeychainAccessibility::whenUnlocked);
    EXPECT_EQ(keychain->list(KeychainKind::dataProtection, QStringLiteral("dev.tarnel.vesk.test"), QStringLiteral("group.b"))
                  .items.size(),
              1u);

    EXPECT_EQ(keychain->update(query(QStringLiteral("token")), {.data = "renewed"}), KeychainStatus::success);
    EXPECT_EQ(keychain->copyMatching(query(QStringLiteral("token"), QStringLiteral("group.b"))).data, QByteArray("renewed"));
    EXPECT_EQ(keychain->copyMatching(query(QStringLiteral("token"), std::nullopt, KeychainKind::legacyLogin)).data,
              second.data);
    EXPECT_EQ(keychain->update(query(QStringLiteral("other")), {.data = "x"}), KeychainStatus::itemNotFound);

    EXPECT_EQ(keychain->remove(query(QStringLiteral("token"), QStringLiteral("group.a"))), KeychainStatus::success);
    EXPECT_EQ(keychain->remove(query(QStringLiteral("token"), QStringLiteral("group.a"))), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain->remove(query(QStringLiteral("token"))), KeychainStatus::success);
    EXPECT_EQ(keychain->copyMatching(query(QStringLiteral("token"))).status, KeychainStatus::itemNotFound);

    // A locked keyring is reported to a read that may not prompt, not worked around.
    ASSERT_EQ(keychain->add(query(QStringLiteral("locked")), first), KeychainStatus::success);
    QDBusMessage lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(lock);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    KeychainQuery noPrompt = query(QStringLiteral("locked"));
    noPrompt.allowUserInteraction = false;
    const KeychainCopyResult locked = keychain->copyMatching(noPrompt);
    EXPECT_EQ(locked.status, KeychainStatus::interactionNotAllowed);
    EXPECT_FALSE(locked.data);
    markDone();
}

TEST(SecretServiceChild, SignsInAndSeals) {
    if (!isChild()) GTEST_SKIP() << "only runs as a child process";
    const auto keychain = SecretServiceKeychain::connect();
    ASSERT_TRUE(keychain);
    KeychainStore::installSharedKeychain(keychain);
    ASSERT_TRUE(KeychainStore::shared().setCredential(sessionToken, KeychainStore::Key::kratosSessionToken,
                                                      AppEventBus::shared()));
    EncryptedUserDataStore sealer(keychain, AppEventBus::shared(), KeychainTelemetry::shared());
    const std::optional<QByteArray> sealed = sealer.seal(memoryText, userId);
    ASSERT_TRUE(sealed);
    EXPECT_FALSE(sealed->contains(memoryText));
    QFile file(qEnvironmentVariable(exchangeVariable));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(*sealed);
    file.close();
    markDone();
}

TEST(SecretServiceChild, OpensAfterRestart) {
    if (!isChild()) GTEST_SKIP() << "only runs as a child process";
    const auto keychain = SecretServiceKeychain::connect();
    ASSERT_TRUE(keychain);
    KeychainStore::installSharedKeychain(keychain);
    EXPECT_EQ(KeychainStore::shared().string(KeychainStore::Key::kratosSessionToken), sessionToken);
    QFile file(qEnvironmentVariable(exchangeVariable));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EncryptedUserDataStore opener(keychain, AppEventBus::shared(), KeychainTelemetry::shared());
    EXPECT_EQ(opener.openSealed(file.readAll(), userId), memoryText);
    markDone();
}

TEST(SecretServiceChild, FindsNoService) {
    if (!isChild()) GTEST_SKIP() << "only runs as a child process";
    EXPECT_FALSE(SecretServiceKeychain::connect());
    markDone();
}

// ---- The tests proper. ----

TEST_F(SecretServiceKeychainTest, MapsStatusesAndTouchesOnlyItsOwnItems) {
    ASSERT_TRUE(bus.startKeyring()) << bus.error().toStdString();
    EXPECT_EQ(runChild("StatusesAndScope"), 0);
    EXPECT_TRUE(childDone());
}

TEST_F(SecretServiceKeychainTest, ACredentialAndASealingKeyOutliveTheProcess) {
    ASSERT_TRUE(bus.startKeyring()) << bus.error().toStdString();
    ASSERT_EQ(runChild("SignsInAndSeals"), 0);
    ASSERT_TRUE(childDone());
    EXPECT_EQ(runChild("OpensAfterRestart"), 0);
    EXPECT_TRUE(childDone());
}

TEST_F(SecretServiceKeychainTest, ABusWithoutASecretServiceGivesNoKeychain) {
    EXPECT_EQ(runChild("FindsNoService"), 0);
    EXPECT_TRUE(childDone());
}
