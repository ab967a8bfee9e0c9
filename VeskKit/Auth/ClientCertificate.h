#pragma once

#include "Platform/UserDefaults.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vesk {

// What the transport presents to a host that asks for a client certificate.
struct ClientCredential {
    QSslCertificate certificate;
    QSslKey privateKey;
    QList<QSslCertificate> chain; // intermediates, the leaf left out
};

// The client identity for mutual TLS with the identity server's hosts. The
// identity travels sealed: a PKCS#12 archive and its password under AES-GCM,
// with the key kept as masked pieces. Nothing of it is built into the
// program: the settings name the sealed file, the key pieces, their masks
// and the hosts; without them requests go out without a certificate.
// Unsealed and imported once, in memory only.
class VeskClientIdentity {
public:
    struct Status {
        enum class Kind { loaded, failed, notEmbedded, unsupportedOS };
        Kind kind = Kind::notEmbedded;
        // loaded: lower-case hex SHA-256 of the leaf's DER ("unknown" without
        // a leaf); failed: what went wrong.
        QString text;

        static Status loaded(QString fingerprintSHA256) { return {Kind::loaded, std::move(fingerprintSHA256)}; }
        static Status failed(QString description) { return {Kind::failed, std::move(description)}; }
        static Status notEmbedded() { return {Kind::notEmbedded, {}}; }
        bool operator==(const Status&) const = default;
    };
    using LoadResult = std::pair<Status, std::optional<ClientCredential>>;
    using Loader = std::function<LoadResult()>;

    // Why a sealed identity could not be opened, in the order checked.
    class UnsealError : public std::exception {
    public:
        enum class Kind { keyShape, badMagic, truncated, passwordEncoding };
        explicit UnsealError(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        const char* what() const noexcept override;

    private:
        Kind m_kind;
    };

    class ImportError : public std::exception {
    public:
        enum class Kind { status, noIdentity };
        // The PKCS#12 reader's own failure code.
        static ImportError withStatus(std::int32_t status) { return ImportError(Kind::status, status); }
        static ImportError noIdentity() { return ImportError(Kind::noIdentity, 0); }
        Kind kind() const { return m_kind; }
        std::int32_t status() const { return m_status; }
        const char* what() const noexcept override { return m_what.c_str(); }

    private:
        ImportError(Kind kind, std::int32_t status);
        Kind m_kind;
        std::int32_t m_status;
        std::string m_what;
    };

    struct Unsealed {
        QByteArray archive;
        QString password;
    };

    // The first six bytes of every opened identity.
    static inline const QByteArray magic = QByteArrayLiteral("VESKID");

    // Settings of the identity (user defaults): the sealed file's path, the
    // key pieces and their masks (hexadecimal text, as many masks as
    // pieces) and the host names that get the certificate.
    static inline const QString sealedPathKey = QStringLiteral("vesk.clientIdentity.sealedPath");
    static inline const QString keyPartsKey = QStringLiteral("vesk.clientIdentity.keyParts");
    static inline const QString keyMasksKey = QStringLiteral("vesk.clientIdentity.keyMasks");
    static inline const QString hostsKey = QStringLiteral("vesk.clientIdentity.hosts");

    // `hosts` are the identity server's host names, compared in lower case.
    VeskClientIdentity(QSet<QString> hosts, Loader load);

    // The process-wide identity, over the program's settings.
    static const std::shared_ptr<VeskClientIdentity>& shared();
    // Hosts from `defaults` now; the sealed file, pieces and masks at load.
    static std::shared_ptr<VeskClientIdentity> fromSettings(std::shared_ptr<platform::UserDefaults> defaults);
    // No hosts and nothing to load.
    static std::shared_ptr<VeskClientIdentity> none();

    // The key is the concatenation of each piece XOR its mask. Throws
    // UnsealError, or CryptoError when the box does not open.
    static Unsealed unseal(const QByteArray& sealed, const QList<QByteArray>& keyParts,
                           const QList<QByteArray>& keyMasks);
    // The archive's first identity and the leaf's fingerprint; throws
    // ImportError.
    static std::pair<ClientCredential, QString> importMemoryOnly(const QByteArray& archive, const QString& password);

    const QSet<QString>& hosts() const { return m_hosts; }
    bool isIdentityHost(const QString& host) const { return m_hosts.contains(host.toLower()); }

    Status status();
    // Loads first when needed, and only for an identity host.
    std::optional<ClientCredential> credential(const QString& host);
    // Pays the unsealing and import before the first sign-in request.
    void warmUp();

private:
    LoadResult resolve();

    QSet<QString> m_hosts;
    Loader m_load;
    std::mutex m_mutex;
    bool m_loaded = false;
    Status m_status;
    std::optional<ClientCredential> m_credential;
};

} // namespace vesk
