#pragma once

#include "Platform/Keychain.h"

#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace vesk::platform {

enum class KeychainOperation { copyMatching, update, add, remove, list };

// One call as the keychain saw it, with the status it answered.
struct KeychainCall {
    KeychainOperation operation;
    KeychainQuery query; // for list: service, access group and keychain only
    std::optional<KeychainAttributes> attributes;
    KeychainStatus status;
};

// An in-memory keychain for tests and the demo. Thread-safe. Rules beyond
// plain storage, so that the credential store's fallbacks can be exercised:
// an empty service or account is a param error, and a query naming an access
// group outside the entitled set answers missingEntitlement.
class SimKeychain final : public Keychain {
public:
    SimKeychain() = default;

    KeychainCopyResult copyMatching(const KeychainQuery& query) override;
    KeychainStatus update(const KeychainQuery& query, const KeychainAttributes& attributes) override;
    KeychainStatus add(const KeychainQuery& query, const KeychainAttributes& attributes) override;
    KeychainStatus remove(const KeychainQuery& query) override;
    KeychainListResult list(KeychainKind keychain, const QString& service,
                            const std::optional<QString>& accessGroup = {}) override;

    // The next `count` calls of `operation` (on `keychain` only, when given)
    // answer `status` and change nothing. Injections queue in order.
    void failNext(KeychainOperation operation, KeychainStatus status, int count = 1,
                  std::optional<KeychainKind> keychain = {});
    // Absent (the default): every group is entitled.
    void setEntitledAccessGroups(std::optional<std::set<QString>> groups);

    std::vector<KeychainItem> items() const;
    std::vector<KeychainCall> calls() const;
    void clearCalls();

private:
    struct Injection {
        KeychainOperation operation;
        std::optional<KeychainKind> keychain;
        KeychainStatus status;
        int remaining;
    };

    std::optional<KeychainStatus> takeInjectionLocked(KeychainOperation operation, KeychainKind keychain);
    std::optional<KeychainStatus> refusalLocked(KeychainOperation operation, const KeychainQuery& query);
    KeychainStatus recordLocked(KeychainOperation operation, const KeychainQuery& query,
                                std::optional<KeychainAttributes> attributes, KeychainStatus status);

    mutable std::mutex m_mutex;
    std::vector<KeychainItem> m_items;
    std::vector<Injection> m_injections;
    std::optional<std::set<QString>> m_entitledGroups;
    std::vector<KeychainCall> m_calls;
};

} // namespace vesk::platform
