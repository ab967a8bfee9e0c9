#pragma once

#include "Platform/Keychain.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vesk {

class KeychainTelemetry;

// Every credential and small secret kept between launches. Each item is
// written to both keychains (data-protection with the shared access group,
// and the legacy login keychain) and read from the first that answers; what
// was read or written is kept in memory. Failures are reported once each.
// Synchronous, callable from any thread, never throws; the keychain calls
// run outside the lock.
class KeychainStore {
public:
    // The raw value is the item's account name.
    enum class Key {
        supabaseAccessToken,
        supabaseRefreshToken,
        supabaseUserID,
        kratosSessionToken,
        orgServiceJWT,
        kratosUserID,
        kratosEmail,
        kratosDisplayName,
        launchCanary,
        memoryForestCacheEncryptionKey,
    };
    static const std::vector<Key>& allKeys();
    static QString rawValue(Key key);
    static std::optional<Key> keyFromRawValue(const QString& raw);

    enum class Backend { dataProtection, legacyLogin };
    static QString backendName(Backend backend);

    struct KeychainHealth {
        bool dataProtectionWorks = false;
        bool accessGroupHonored = false;
        bool sessionTokenPresent = false;
        std::int32_t accessGroupWriteStatus = 0;
        std::optional<std::int32_t> fallbackWriteStatus;
        std::optional<std::int32_t> readStatus;

        bool operator==(const KeychainHealth&) const = default;
    };

    static inline const QString accessGroup = QStringLiteral("dev.tarnel.ostrel.shared");
    // "dev.tarnel.vesk", or "dev.tarnel.vesk.review" for the review build.
    static const QString& service();
    // Where the earlier project kept its items; read and cleaned, never written.
    static const QString& legacyFallbackService();
    static QString serviceFor(const std::optional<QString>& bundleIdentifier);
    static QString legacyFallbackServiceFor(const QString& service);

    // The process's store, over the keychain the composition root installs
    // (an in-memory one until then, so nothing outlives the process).
    static KeychainStore& shared();
    static void installSharedKeychain(std::shared_ptr<platform::Keychain> keychain);
    // A keychain that forwards to whichever one is installed at each call,
    // for the other holders of the process's credentials.
    static std::shared_ptr<platform::Keychain> installedKeychain();

    KeychainStore(std::shared_ptr<platform::Keychain> keychain, AppEventBus& bus, KeychainTelemetry& telemetry,
                  QString service = KeychainStore::service(),
                  QString legacyService = KeychainStore::legacyFallbackService());

    std::optional<QByteArray> data(Key key);
    // Absent when missing or not valid UTF-8.
    std::optional<QString> string(Key key);
    // True when at least one keychain took the value.
    bool set(const QByteArray& value, Key key);
    bool set(const QString& value, Key key) { return set(value.toUtf8(), key); }
    // A sign-in credential: a refusal is logged and published on `bus` as
    // "auth.keychainWriteFailed" rather than dropped silently.
    bool setCredential(const QString& value, Key key, AppEventBus& bus);
    // Deletes the item everywhere; the statuses go back for telemetry.
    std::vector<std::int32_t> remove(Key key);
    // Deletes every listed key and reports one record for the whole clear.
    void removeAuthCredentials(const std::vector<Key>& keys, const QString& reason);
    void clearCache();

    KeychainHealth launchSelfCheck();
    std::optional<KeychainHealth> cachedLaunchSelfCheckHealth() const;

private:
    platform::KeychainQuery baseQuery(Key key, const QString& service, platform::KeychainKind kind) const;
    std::vector<QString> servicesFor(Key key) const;
    std::optional<QByteArray> readDataProtection(Key key, const QString& service);
    std::optional<QByteArray> readLegacy(Key key, const QString& service);
    bool writeDataProtection(Key key, const QByteArray& value);
    bool writeLegacy(Key key, const QByteArray& value);
    platform::KeychainStatus upsert(const platform::KeychainQuery& query, const platform::KeychainAttributes& attributes);
    void reportFailure(const QString& operation, Key key, std::int32_t status, Backend backend);

    std::shared_ptr<platform::Keychain> m_keychain;
    AppEventBus& m_bus;
    KeychainTelemetry& m_telemetry;
    QString m_service;
    QString m_legacyService;

    mutable std::mutex m_mutex;
    QSet<QString> m_publishedFailures;
    std::map<Key, QByteArray> m_cache;
    std::uint64_t m_cacheEpoch = 0;
    std::optional<KeychainHealth> m_cachedLaunchHealth;
};

} // namespace vesk
