#pragma once

#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vesk {

// What the transport presents to a host that asks for a client certificate.
struct ClientCredential {
    QSslCertificate certificate;
    QSslKey privateKey;
    QList<QSslCertificate> chain; // intermediates, the leaf left out
};

// The client identity for mutual TLS with the identity server's hosts. No
// identity ships inside the program: one comes, if at all, from a PKCS#12
// file named in the settings with its password in the keychain; without one
// requests go out without a certificate. Loaded once, in memory only.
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

    // `hosts` are the identity server's host names, compared in lower case.
    VeskClientIdentity(QSet<QString> hosts, Loader load);

    // No hosts and nothing to load, until the composition root wires one.
    static std::shared_ptr<VeskClientIdentity> none();

    // A loader over a PKCS#12 file; `password` is asked at load time.
    static Loader pkcs12FileLoader(QString path, std::function<std::optional<QByteArray>()> password);
    // The archive's identity and fingerprint; throws std::runtime_error.
    static std::pair<ClientCredential, QString> importPkcs12(const QByteArray& archive, const QByteArray& password);

    const QSet<QString>& hosts() const { return m_hosts; }
    bool isIdentityHost(const QString& host) const { return m_hosts.contains(host.toLower()); }

    Status status();
    // Loads first when needed, and only for an identity host.
    std::optional<ClientCredential> credential(const QString& host);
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
