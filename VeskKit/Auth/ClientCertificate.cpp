#include "VeskKit/Auth/ClientCertificate.h"

#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Core/Log.h"

#include <QBuffer>
#include <QFile>

#include <stdexcept>

namespace vesk {

VESK_LOGGING_CATEGORY(lcClientIdentity, "ClientIdentity")

VeskClientIdentity::VeskClientIdentity(QSet<QString> hosts, Loader load) : m_load(std::move(load)) {
    for (const auto& host : hosts) m_hosts.insert(host.toLower());
}

std::shared_ptr<VeskClientIdentity> VeskClientIdentity::none() {
    return std::make_shared<VeskClientIdentity>(QSet<QString>{}, [] { return LoadResult{Status::notEmbedded(), {}}; });
}

std::pair<ClientCredential, QString> VeskClientIdentity::importPkcs12(const QByteArray& archive,
                                                                      const QByteArray& password) {
    QBuffer buffer;
    buffer.setData(archive);
    buffer.open(QIODevice::ReadOnly);
    ClientCredential credential;
    QList<QSslCertificate> chain;
    if (!QSslCertificate::importPkcs12(&buffer, &credential.privateKey, &credential.certificate, &chain, password))
        throw std::runtime_error("the PKCS#12 archive holds no readable identity");
    for (const auto& certificate : chain) {
        if (certificate.toDer() != credential.certificate.toDer()) credential.chain.append(certificate);
    }
    const QString fingerprint = credential.certificate.isNull()
                                    ? QStringLiteral("unknown")
                                    : QString::fromLatin1(hexEncode(sha256(credential.certificate.toDer())));
    return {credential, fingerprint};
}

VeskClientIdentity::Loader VeskClientIdentity::pkcs12FileLoader(QString path,
                                                                std::function<std::optional<QByteArray>()> password) {
    return [path = std::move(path), password = std::move(password)]() -> LoadResult {
        if (path.isEmpty()) return {Status::notEmbedded(), {}};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {Status::failed(QStringLiteral("cannot open the PKCS#12 file")), {}};
        try {
            auto [credential, fingerprint] = importPkcs12(file.readAll(), password ? password().value_or(QByteArray()) : QByteArray());
            return {Status::loaded(fingerprint), credential};
        } catch (const std::exception& e) {
            return {Status::failed(QString::fromUtf8(e.what())), {}};
        }
    };
}

VeskClientIdentity::LoadResult VeskClientIdentity::resolve() {
    std::lock_guard lock(m_mutex);
    if (!m_loaded) {
        auto [status, credential] = m_load ? m_load() : LoadResult{Status::notEmbedded(), {}};
        m_status = status;
        m_credential = credential;
        m_loaded = true;
        switch (status.kind) {
        case Status::Kind::loaded:
            qCInfo(lcClientIdentity).noquote() << "mTLS client identity loaded sha256=" + status.text;
            break;
        case Status::Kind::failed:
            qCCritical(lcClientIdentity).noquote() << "mTLS client identity failed to load: " + status.text;
            break;
        case Status::Kind::notEmbedded:
            qCInfo(lcClientIdentity) << "mTLS client identity not configured";
            break;
        case Status::Kind::unsupportedOS:
            qCInfo(lcClientIdentity) << "mTLS client identity skipped: unsupported system";
            break;
        }
    }
    return {m_status, m_credential};
}

VeskClientIdentity::Status VeskClientIdentity::status() {
    return resolve().first;
}

std::optional<ClientCredential> VeskClientIdentity::credential(const QString& host) {
    if (!isIdentityHost(host)) return std::nullopt;
    return resolve().second;
}

void VeskClientIdentity::warmUp() {
    resolve();
}

} // namespace vesk
