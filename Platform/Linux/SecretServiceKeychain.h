#pragma once

#include "Platform/Keychain.h"

#include <memory>
#include <mutex>

namespace vesk::platform {

// The keychain over the desktop's Secret Service (GNOME Keyring, KWallet's
// bridge, KeePassXC) through libsecret. Items carry our own schema and the
// service, account, group and kind as attributes, so a search only ever
// touches this program's items. Calls are synchronous D-Bus round trips:
// make them from workers, never from the main thread. A locked keyring is
// reported (interactionNotAllowed), never worked around.
class SecretServiceKeychain final : public Keychain {
public:
    // The keychain when a Secret Service answers on the session bus; none
    // otherwise (no bus, no service, no session could be opened).
    static std::shared_ptr<SecretServiceKeychain> connect();

    KeychainCopyResult copyMatching(const KeychainQuery& query) override;
    KeychainStatus update(const KeychainQuery& query, const KeychainAttributes& attributes) override;
    KeychainStatus add(const KeychainQuery& query, const KeychainAttributes& attributes) override;
    KeychainStatus remove(const KeychainQuery& query) override;
    KeychainListResult list(KeychainKind keychain, const QString& service,
                            const std::optional<QString>& accessGroup = {}) override;

private:
    SecretServiceKeychain() = default;

    // A read-then-write (add's duplicate check) must not interleave with
    // another thread's write of the same item.
    std::mutex m_mutex;
};

} // namespace vesk::platform
