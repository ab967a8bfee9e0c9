#include "VeskKit/Auth/EncryptedUserDataStore.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Telemetry/KeychainTelemetry.h"

namespace vesk {

VESK_LOGGING_CATEGORY(lcEncryptedStore, "EncryptedStore")

using platform::KeychainStatus;

namespace {

constexpr int kNotFound = platform::code(KeychainStatus::itemNotFound);

platform::KeychainQuery keyQuery(const QString& account, platform::KeychainKind kind) {
    platform::KeychainQuery query;
    query.service = EncryptedUserDataStore::keyService;
    query.account = account;
    query.keychain = kind;
    // The legacy keychain must never prompt for these keys; it fails instead.
    query.allowUserInteraction = kind == platform::KeychainKind::dataProtection;
    return query;
}

} // namespace

EncryptedUserDataStore::EncryptedUserDataStore(std::shared_ptr<platform::Keychain> keychain, AppEventBus& bus,
                                               KeychainTelemetry& telemetry)
    : m_keychain(std::move(keychain)), m_bus(bus), m_telemetry(telemetry) {}

QString EncryptedUserDataStore::account(const std::optional<QString>& userId) {
    if (userId && !userId->isEmpty()) return QStringLiteral("user-") + *userId;
    return masterAccount;
}

std::optional<SymmetricKey> EncryptedUserDataStore::cachedKey(const QString& account) {
    std::lock_guard lock(m_keyCacheLock);
    auto it = m_keyCache.find(account);
    if (it == m_keyCache.end()) return std::nullopt;
    return SymmetricKey(it->second);
}

std::shared_ptr<std::mutex> EncryptedUserDataStore::accountLock(const QString& account) {
    std::lock_guard lock(m_keyCacheLock);
    auto& slot = m_accountLocks[account];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

std::optional<SymmetricKey> EncryptedUserDataStore::symmetricKey(const std::optional<QString>& userId,
                                                                  bool createIfMissing) {
    const QString name = account(userId);
    if (auto key = cachedKey(name)) return key;

    auto serial = accountLock(name);
    std::lock_guard accountGuard(*serial);
    // Another caller may have loaded or created it while this one waited.
    if (auto key = cachedKey(name)) return key;

    QByteArray bytes;
    switch (loadKey(name, bytes)) {
    case Load::found: break;
    case Load::failed: return std::nullopt; // never replace a key we merely failed to read
    case Load::absent:
        if (!createIfMissing) return std::nullopt;
        try {
            bytes = randomBytes(SymmetricKey::byteCount);
        } catch (const CryptoError&) {
            qCCritical(lcEncryptedStore, "SecRandomCopyBytes failed: %d", -1);
            publishOnce(QStringLiteral("encryptedStore.randomGenerationFailed"), AppEvent::Severity::error,
                        QStringLiteral("store=security_framework operation=generate_key status=-1"));
            return std::nullopt;
        }
        if (!storeKey(name, bytes)) return std::nullopt;
        break;
    }
    if (bytes.size() != SymmetricKey::byteCount) return std::nullopt;
    std::lock_guard lock(m_keyCacheLock);
    m_keyCache.insert_or_assign(name, bytes);
    return SymmetricKey(bytes);
}

EncryptedUserDataStore::Load EncryptedUserDataStore::loadKey(const QString& account, QByteArray& bytes) {
    const auto modern = m_keychain->copyMatching(keyQuery(account, platform::KeychainKind::dataProtection));
    if (modern.status == KeychainStatus::success && modern.data) {
        bytes = *modern.data;
        return Load::found;
    }
    const auto legacy = m_keychain->copyMatching(keyQuery(account, platform::KeychainKind::legacyLogin));
    if (legacy.status == KeychainStatus::success && legacy.data) {
        bytes = *legacy.data;
        return Load::found;
    }
    const int s1 = platform::code(modern.status);
    const int s2 = platform::code(legacy.status);
    const bool silent = s2 == kNotFound && (s1 == kNotFound || s1 == platform::code(KeychainStatus::missingEntitlement) ||
                                            s1 == platform::code(KeychainStatus::param));
    if (silent) return Load::absent;
    const int reported = s2 == kNotFound ? s1 : s2;
    m_telemetry.recordKeychainOperation(QStringLiteral("encrypted_store_key_read"), QStringLiteral("failed"), reported);
    publishOnce(QStringLiteral("encryptedStore.keyLoadFailed"), AppEvent::Severity::error,
                QStringLiteral("store=legacy_login_keychain operation=load_key status=%1").arg(reported));
    return Load::failed;
}

bool EncryptedUserDataStore::storeKey(const QString& account, const QByteArray& bytes) {
    platform::KeychainAttributes attributes;
    attributes.data = bytes;
    attributes.accessibility = platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly;

    const auto modernQuery = keyQuery(account, platform::KeychainKind::dataProtection);
    const int modernDelete = platform::code(m_keychain->remove(modernQuery));
    const int modernAdd = platform::code(m_keychain->add(modernQuery, attributes));
    if (modernAdd == 0) {
        m_telemetry.recordEncryptedStoreKeyMutation(modernDelete, 0);
        return true;
    }
    const auto legacyQuery = keyQuery(account, platform::KeychainKind::legacyLogin);
    const int legacyDelete = platform::code(m_keychain->remove(legacyQuery));
    const int legacyAdd = platform::code(m_keychain->add(legacyQuery, attributes));
    m_telemetry.recordEncryptedStoreKeyMutation(legacyDelete, legacyAdd);
    if (legacyAdd == 0) return true;
    qCCritical(lcEncryptedStore, "store key failed: modern=%d legacy=%d", modernAdd, legacyAdd);
    publishOnce(QStringLiteral("encryptedStore.keyStoreFailed"), AppEvent::Severity::error,
                QStringLiteral("store=legacy_login_keychain operation=store_key status=%1").arg(legacyAdd));
    return false;
}

std::optional<QByteArray> EncryptedUserDataStore::seal(const QByteArray& plain, const std::optional<QString>& userId) {
    auto key = symmetricKey(userId, true);
    if (!key) {
        publishFallback("seal");
        return std::nullopt;
    }
    try {
        return aesGcmSeal(*key, plain);
    } catch (const CryptoError& e) {
        qCCritical(lcEncryptedStore, "seal failed: %s", e.what());
        publishFallback("seal");
        return std::nullopt;
    }
}

QByteArray EncryptedUserDataStore::open(const QByteArray& data, const std::optional<QString>& userId) {
    if (data.size() > kAesGcmNonceSize) {
        if (auto key = symmetricKey(userId, true)) {
            try {
                return aesGcmOpen(*key, data);
            } catch (const CryptoError&) {
            }
        }
    }
    publishFallback("open");
    return data;
}

std::optional<QByteArray> EncryptedUserDataStore::openSealed(const QByteArray& data,
                                                             const std::optional<QString>& userId) {
    if (data.size() <= kAesGcmNonceSize) return std::nullopt;
    auto key = symmetricKey(userId, false);
    if (!key) return std::nullopt;
    try {
        return aesGcmOpen(*key, data);
    } catch (const CryptoError&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> EncryptedUserDataStore::sealString(const QString& text,
                                                             const std::optional<QString>& userId) {
    return seal(text.toUtf8(), userId);
}

QString EncryptedUserDataStore::openString(const QByteArray& data, const std::optional<QString>& userId) {
    return QString::fromUtf8(open(data, userId));
}

void EncryptedUserDataStore::purgeKeyCache() {
    std::lock_guard lock(m_keyCacheLock);
    m_keyCache.clear();
}

void EncryptedUserDataStore::publishOnce(const QString& label, AppEvent::Severity severity, const QString& detail) {
    {
        std::lock_guard lock(m_diagnosticsLock);
        const QString dedupe = label + u'|' + detail;
        if (m_publishedDiagnostics.contains(dedupe)) return;
        m_publishedDiagnostics.insert(dedupe);
    }
    m_bus.publish(AppEvent::Category::persistence, severity, label, detail);
}

void EncryptedUserDataStore::publishFallback(const char* operation) {
    publishOnce(QStringLiteral("encryptedStore.plaintextFallback"), AppEvent::Severity::warning,
                QStringLiteral("store=encrypted_userdata operation=") + QLatin1String(operation));
}

} // namespace vesk
