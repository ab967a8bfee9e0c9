#pragma once

#include "VeskKit/Auth/ClientCertificate.h"
#include "VeskKit/Core/Crypto.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace vesk::test {

// A self-signed certificate and its key, made fresh by a test.
struct TestIdentity {
    QSslCertificate certificate;
    QSslKey key;
    QByteArray pkcs12; // the pair as a PKCS#12 archive under `password`
    QString password;
};

namespace detail {

inline QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

} // namespace detail

// An EC P-256 certificate for `commonName`, valid for "localhost" and
// 127.0.0.1 from an hour ago for a day.
inline TestIdentity makeTestIdentity(const QString& commonName, const QString& password = QStringLiteral("p12 secret")) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) throw std::runtime_error("test identity: no key");
    static long serial = 1;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                     std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("test identity: not signed");

    TestIdentity identity;
    identity.password = password;
    std::unique_ptr<BIO, decltype(&BIO_free)> certPem(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(certPem.get(), cert.get());
    identity.certificate = QSslCertificate(detail::bioBytes(certPem.get()), QSsl::Pem);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyPem(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    identity.key = QSslKey(detail::bioBytes(keyPem.get()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);

    const QByteArray pass = password.toUtf8();
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        PKCS12_create(pass.constData(), "vesk test", key.get(), cert.get(), nullptr, 0, 0, 0, 0, 0), PKCS12_free);
    if (!p12) throw std::runtime_error("test identity: no PKCS#12");
    std::unique_ptr<BIO, decltype(&BIO_free)> p12Bytes(BIO_new(BIO_s_mem()), BIO_free);
    i2d_PKCS12_bio(p12Bytes.get(), p12.get());
    identity.pkcs12 = detail::bioBytes(p12Bytes.get());
    return identity;
}

// The sealed form of an identity and the settings text that opens it.
struct SealedTestIdentity {
    QByteArray sealed;
    QStringList keyParts; // hexadecimal
    QStringList keyMasks;
};

// Seals `archive` and `password` behind `plaintextPrefix` (the format tag
// and the length bytes unless a test wants them wrong), under a fresh key
// kept as four masked pieces.
inline SealedTestIdentity sealTestIdentity(const QByteArray& archive, const QString& password,
                                           std::optional<QByteArray> plaintextOverride = std::nullopt) {
    const QByteArray secret = password.toUtf8();
    QByteArray plain = VeskClientIdentity::magic;
    plain.append(static_cast<char>((secret.size() >> 8) & 0xff));
    plain.append(static_cast<char>(secret.size() & 0xff));
    plain += secret + archive;
    const SymmetricKey key = SymmetricKey::generate();
    SealedTestIdentity out;
    out.sealed = aesGcmSeal(key, plaintextOverride.value_or(plain));
    for (int i = 0; i < 4; ++i) {
        const QByteArray mask = randomBytes(8);
        QByteArray part = key.bytes().mid(i * 8, 8);
        for (int j = 0; j < part.size(); ++j) part[j] = static_cast<char>(part[j] ^ mask[j]);
        out.keyParts << QString::fromLatin1(part.toHex());
        out.keyMasks << QString::fromLatin1(mask.toHex());
    }
    return out;
}

} // namespace vesk::test
