#pragma once

#include "Platform/Keychain.h"
#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Models/LocalMemoryObject.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vesk {

class KeychainTelemetry;

// Seals small pieces of user data under a per-user AES-256 key kept in the
// keychain (its own service, no access group), in AES-GCM combined form:
// nonce(12) || ciphertext || tag(16). Opening is tolerant: bytes that do not
// open come back unchanged, as legacy plaintext. Synchronous, callable from
// any thread, never throws. Each distinct diagnostic is published once.
class EncryptedUserDataStore final : public SealedDataProviding {
public:
    static inline const QString keyService = QStringLiteral("dev.tarnel.vesk.userdata");
    static inline const QString masterAccount = QStringLiteral("master-v1");

    EncryptedUserDataStore(std::shared_ptr<platform::Keychain> keychain, AppEventBus& bus,
                           KeychainTelemetry& telemetry);

    // Nothing when no key can be had or sealing failed. No or an empty user
    // id selects the shared master key.
    std::optional<QByteArray> seal(const QByteArray& plain, const std::optional<QString>& userId) override;
    QByteArray open(const QByteArray& data, const std::optional<QString>& userId) override;
    // Strict: nothing unless the bytes open; never creates a key, publishes nothing.
    std::optional<QByteArray> openSealed(const QByteArray& data, const std::optional<QString>& userId);
    std::optional<QByteArray> sealString(const QString& text, const std::optional<QString>& userId);
    // Invalid UTF-8 becomes replacement characters.
    QString openString(const QByteArray& data, const std::optional<QString>& userId);
    // Forgets loaded keys (sign-out); the keychain keeps them.
    void purgeKeyCache();

    static QString account(const std::optional<QString>& userId);

private:
    enum class Load { found, absent, failed };
    std::optional<SymmetricKey> symmetricKey(const std::optional<QString>& userId, bool createIfMissing);
    std::optional<SymmetricKey> cachedKey(const QString& account);
    Load loadKey(const QString& account, QByteArray& bytes);
    bool storeKey(const QString& account, const QByteArray& bytes);
    std::shared_ptr<std::mutex> accountLock(const QString& account);
    void publishOnce(const QString& label, AppEvent::Severity severity, const QString& detail);
    void publishFallback(const char* operation);

    std::shared_ptr<platform::Keychain> m_keychain;
    AppEventBus& m_bus;
    KeychainTelemetry& m_telemetry;

    std::mutex m_keyCacheLock;
    std::map<QString, QByteArray> m_keyCache;
    // Serialises load-or-create per account, so two first uses cannot each
    // make a key and seal under the one that lost the store.
    std::map<QString, std::shared_ptr<std::mutex>> m_accountLocks;
    std::mutex m_diagnosticsLock;
    QSet<QString> m_publishedDiagnostics;
};

} // namespace vesk
