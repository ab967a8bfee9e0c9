#include "Platform/Sim/SimKeychain.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vesk::platform;

namespace {

const QString service = QStringLiteral("dev.tarnel.vesk");
const QString group = QStringLiteral("dev.tarnel.ostrel.shared");

KeychainQuery query(const QString& account, std::optional<QString> accessGroup = {},
                    KeychainKind keychain = KeychainKind::dataProtection) {
    return KeychainQuery{service, account, std::move(accessGroup), keychain};
}

KeychainAttributes value(const char* text,
                         KeychainAccessibility accessibility = KeychainAccessibility::afterFirstUnlock) {
    return KeychainAttributes{QByteArray(text), accessibility};
}

} // namespace

TEST(SimKeychain, ItemsRoundTripThroughAddUpdateCopyListAndRemove) {
    SimKeychain keychain;
    EXPECT_EQ(keychain.copyMatching(query("token")).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.update(query("token"), value("x")), KeychainStatus::itemNotFound);

    ASSERT_EQ(keychain.add(query("token", group), value("first")), KeychainStatus::success);
    EXPECT_EQ(keychain.add(query("token", group), value("again")), KeychainStatus::duplicateItem);
    auto copied = keychain.copyMatching(query("token", group));
    EXPECT_EQ(copied.status, KeychainStatus::success);
    EXPECT_EQ(copied.data, QByteArray("first"));

    ASSERT_EQ(keychain.update(query("token", group),
                              value("second", KeychainAccessibility::afterFirstUnlockThisDeviceOnly)),
              KeychainStatus::success);
    const auto listed = keychain.list(KeychainKind::dataProtection, service);
    ASSERT_EQ(listed.status, KeychainStatus::success);
    ASSERT_EQ(listed.items.size(), 1u);
    EXPECT_EQ(listed.items[0], (KeychainItem{service, "token", group, KeychainKind::dataProtection, "second",
                                             KeychainAccessibility::afterFirstUnlockThisDeviceOnly}));

    EXPECT_EQ(keychain.remove(query("token")), KeychainStatus::success);
    EXPECT_EQ(keychain.remove(query("token")), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.copyMatching(query("token", group)).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.list(KeychainKind::dataProtection, service).status, KeychainStatus::itemNotFound);
}

TEST(SimKeychain, AccessGroupsAndKeychainsAddressItemsApart) {
    SimKeychain keychain;
    keychain.setEntitledAccessGroups(std::set<QString>{group});
    ASSERT_EQ(keychain.add(query("token", group), value("grouped")), KeychainStatus::success);
    ASSERT_EQ(keychain.add(query("token"), value("ungrouped")), KeychainStatus::success);
    ASSERT_EQ(keychain.add(query("token", {}, KeychainKind::legacyLogin), value("legacy")), KeychainStatus::success);

    // A query without a group sees any group; a named group sees only its own.
    EXPECT_EQ(keychain.copyMatching(query("token")).data, QByteArray("grouped"));
    EXPECT_EQ(keychain.copyMatching(query("token", {}, KeychainKind::legacyLogin)).data, QByteArray("legacy"));
    EXPECT_EQ(keychain.copyMatching(query("token", "other.group")).status, KeychainStatus::missingEntitlement);
    EXPECT_EQ(keychain.add(query("token", "other.group"), value("x")), KeychainStatus::missingEntitlement);
    EXPECT_EQ(keychain.list(KeychainKind::dataProtection, service, group).items.size(), 1u);

    EXPECT_EQ(keychain.add(query(""), value("x")), KeychainStatus::param);
    EXPECT_EQ(keychain.copyMatching(KeychainQuery{"", "token", {}}).status, KeychainStatus::param);

    // Removing without a group clears every group of that keychain only.
    EXPECT_EQ(keychain.remove(query("token")), KeychainStatus::success);
    ASSERT_EQ(keychain.items().size(), 1u);
    EXPECT_EQ(keychain.items()[0].keychain, KeychainKind::legacyLogin);
}

TEST(SimKeychain, InjectedStatusesFailTheNextCallsOfOneOperationAndChangeNothing) {
    SimKeychain keychain;
    keychain.failNext(KeychainOperation::add, KeychainStatus::missingEntitlement, 1, KeychainKind::dataProtection);
    keychain.failNext(KeychainOperation::copyMatching, KeychainStatus::interactionNotAllowed, 2);

    EXPECT_EQ(keychain.add(query("token", {}, KeychainKind::legacyLogin), value("legacy")), KeychainStatus::success);
    EXPECT_EQ(keychain.add(query("token", group), value("dp")), KeychainStatus::missingEntitlement);
    EXPECT_EQ(keychain.items().size(), 1u); // the refused add stored nothing
    EXPECT_EQ(keychain.add(query("token", group), value("dp")), KeychainStatus::success);

    const auto legacy = query("token", {}, KeychainKind::legacyLogin);
    EXPECT_EQ(keychain.copyMatching(legacy).status, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain.copyMatching(legacy).status, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain.copyMatching(legacy).data, QByteArray("legacy"));

    const auto calls = keychain.calls();
    std::vector<std::pair<KeychainOperation, KeychainStatus>> seen;
    for (const auto& call : calls) seen.emplace_back(call.operation, call.status);
    const std::vector<std::pair<KeychainOperation, KeychainStatus>> expected{
        {KeychainOperation::add, KeychainStatus::success},
        {KeychainOperation::add, KeychainStatus::missingEntitlement},
        {KeychainOperation::add, KeychainStatus::success},
        {KeychainOperation::copyMatching, KeychainStatus::interactionNotAllowed},
        {KeychainOperation::copyMatching, KeychainStatus::interactionNotAllowed},
        {KeychainOperation::copyMatching, KeychainStatus::success},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(calls[1].query.accessGroup, group);
    EXPECT_EQ(calls[1].attributes->data, QByteArray("dp"));
}

TEST(SimKeychain, ConcurrentWritersLoseNoItem) {
    SimKeychain keychain;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const auto account = QStringLiteral("a%1-%2").arg(t).arg(i);
                keychain.add(query(account), value("v"));
                keychain.update(query(account), value("w"));
                keychain.copyMatching(query(account));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(keychain.calls().size(), 1200u);
    EXPECT_EQ(keychain.list(KeychainKind::dataProtection, service).items.size(), 400u);
}

TEST(KeychainStatus, DescribesKnownAndUnknownCodes) {
    EXPECT_EQ(describe(KeychainStatus::itemNotFound), QStringLiteral("itemNotFound (-25300)"));
    EXPECT_EQ(describe(static_cast<KeychainStatus>(-61)), QStringLiteral("status (-61)"));
}
