#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vesk::platform {

// The platform's numeric statuses, kept as numbers because they travel into
// telemetry and failure journals as they are. Any other int may arrive too:
// cast it, never assume the list is closed.
enum class KeychainStatus : int {
    success = 0,
    unimplemented = -4,
    param = -50,
    allocate = -108,
    notAvailable = -25291,
    readOnly = -25292,
    authFailed = -25293,
    noSuchKeychain = -25294,
    duplicateItem = -25299,
    itemNotFound = -25300,
    interactionNotAllowed = -25308,
    decode = -26275,
    missingEntitlement = -34018,
};

constexpr int code(KeychainStatus status) { return static_cast<int>(status); }
// "itemNotFound (-25300)"; unknown codes print as "status (-N)".
QString describe(KeychainStatus status);

// Which store an item lives in. The credential store writes both and reads
// whichever answers, so the two are kept apart here.
enum class KeychainKind { dataProtection, legacyLogin };

// When the item may be read; recorded on the item, checked by real backends.
enum class KeychainAccessibility {
    whenUnlocked,
    whenUnlockedThisDeviceOnly,
    afterFirstUnlock,
    afterFirstUnlockThisDeviceOnly,
};

// Addresses generic-password items. A query without an access group matches
// the item in any group; with one, only the item in that group.
struct KeychainQuery {
    QString service;
    QString account;
    std::optional<QString> accessGroup;
    KeychainKind keychain = KeychainKind::dataProtection;
    // False for reads that must never show an unlock or access prompt; a
    // backend that would need one answers interactionNotAllowed instead.
    bool allowUserInteraction = true;

    bool operator==(const KeychainQuery&) const = default;
};

struct KeychainAttributes {
    QByteArray data;
    KeychainAccessibility accessibility = KeychainAccessibility::afterFirstUnlock;

    bool operator==(const KeychainAttributes&) const = default;
};

struct KeychainItem {
    QString service;
    QString account;
    std::optional<QString> accessGroup;
    KeychainKind keychain = KeychainKind::dataProtection;
    QByteArray data;
    KeychainAccessibility accessibility = KeychainAccessibility::afterFirstUnlock;

    bool operator==(const KeychainItem&) const = default;
};

struct KeychainCopyResult {
    KeychainStatus status = KeychainStatus::itemNotFound;
    std::optional<QByteArray> data; // present only with success
};

struct KeychainListResult {
    KeychainStatus status = KeychainStatus::itemNotFound;
    std::vector<KeychainItem> items; // in the order they were added
};

// The few calls the credential store is built on. Synchronous, callable from
// any thread, never throwing: every outcome is a status.
class Keychain {
public:
    virtual ~Keychain() = default;

    // The data of the first item matching the query.
    virtual KeychainCopyResult copyMatching(const KeychainQuery& query) = 0;
    // Replaces data and accessibility of every matching item; itemNotFound when none.
    virtual KeychainStatus update(const KeychainQuery& query, const KeychainAttributes& attributes) = 0;
    // Creates the item named by the query (its access group as given);
    // duplicateItem when that exact item exists.
    virtual KeychainStatus add(const KeychainQuery& query, const KeychainAttributes& attributes) = 0;
    // Deletes every matching item; itemNotFound when none.
    virtual KeychainStatus remove(const KeychainQuery& query) = 0;
    // Every item of a service (optionally of one group); itemNotFound when none.
    virtual KeychainListResult list(KeychainKind keychain, const QString& service,
                                    const std::optional<QString>& accessGroup = {}) = 0;
};

} // namespace vesk::platform
