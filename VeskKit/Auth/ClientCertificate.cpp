#include "VeskKit/Auth/ClientCertificate.h"

#include "Platform/Linux/SettingsUserDefaults.h"
#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Core/Log.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace vesk {

VESK_LOGGING_CATEGORY(lcClientIdentity, "ClientIdentity")

namespace {

// A sealed identity is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxSealedBytes = 1024 * 1024;

// Hexadecimal pieces from the settings; one unreadable entry makes the whole
// list unreadable, which unsealing then refuses as a key of the wrong shape.
QList<QByteArray> hexPieces(const std::optional<QStringList>& texts) {
    QList<QByteArray> pieces;
    if (!texts) return pieces;
    for (const QString& text : *texts) {
        const QByteArray latin = text.trimmed().toLatin1();
        const bool hex = latin.size() % 2 == 0 && std::all_of(latin.cbegin(), latin.cend(), [](char c) {
                             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                         });
        if (!hex) return {};
        pieces.append(QByteArray::fromHex(latin));
    }
    return pieces;
}

std::int32_t lastOpenSSLStatus() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    return code == 0 ? -1 : static_cast<std::int32_t>(code);
}

QByteArray derOf(X509* certificate) {
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) return {};
    QByteArray der(length, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(certificate, &out);
    return der;
}

std::optional<QSsl::KeyAlgorithm> pemAlgorithm(EVP_PKEY* key) {
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: return QSsl::Rsa;
    case EVP_PKEY_EC: return QSsl::Ec;
    case EVP_PKEY_DSA: return QSsl::Dsa;
    default: return std::nullopt;
    }
}

// The private key as Qt's TLS backend takes it: PEM for the kinds it reads,
// otherwise the OpenSSL key itself.
QSslKey sslKeyOf(EVP_PKEY* key) {
    if (auto algorithm = pemAlgorithm(key)) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        if (bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
            char* data = nullptr;
            const long length = BIO_get_mem_data(bio.get(), &data);
            QByteArray pem(data, static_cast<qsizetype>(length));
            QSslKey sslKey(pem, *algorithm, QSsl::Pem, QSsl::PrivateKey);
            OPENSSL_cleanse(pem.data(), static_cast<size_t>(pem.size()));
            if (!sslKey.isNull()) return sslKey;
        }
    }
    EVP_PKEY_up_ref(key);
    return QSslKey(reinterpret_cast<Qt::HANDLE>(key), QSsl::PrivateKey);
}

} // namespace

const char* VeskClientIdentity::UnsealError::what() const noexcept {
    switch (m_kind) {
    case Kind::keyShape: return "sealed identity: the key pieces and masks do not make a 32-byte key";
    case Kind::badMagic: return "sealed identity: the opened data does not begin with the format tag";
    case Kind::truncated: return "sealed identity: the opened data ends too early";
    case Kind::passwordEncoding: return "sealed identity: the password is not UTF-8";
    }
    return "sealed identity: unreadable";
}

VeskClientIdentity::ImportError::ImportError(Kind kind, std::int32_t status) : m_kind(kind), m_status(status) {
    m_what = kind == Kind::status ? "PKCS#12 import failed with status " + std::to_string(status)
                                  : std::string("the PKCS#12 archive holds no identity");
}

VeskClientIdentity::VeskClientIdentity(QSet<QString> hosts, Loader load) : m_load(std::move(load)) {
    for (const auto& host : hosts) m_hosts.insert(host.toLower());
}

const std::shared_ptr<VeskClientIdentity>& VeskClientIdentity::shared() {
    static const std::shared_ptr<VeskClientIdentity> identity =
        fromSettings(std::make_shared<platform::SettingsUserDefaults>(platform::SettingsUserDefaults::suitePath()));
    return identity;
}

std::shared_ptr<VeskClientIdentity> VeskClientIdentity::fromSettings(std::shared_ptr<platform::UserDefaults> defaults) {
    QSet<QString> hosts;
    for (const QString& host : defaults->stringArray(hostsKey).value_or(QStringList())) {
        if (!host.trimmed().isEmpty()) hosts.insert(host.trimmed());
    }
    auto load = [defaults]() -> LoadResult {
        const QString path = defaults->string(sealedPathKey).value_or(QString()).trimmed();
        if (path.isEmpty()) return {Status::notEmbedded(), {}};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {Status::failed(QStringLiteral("cannot read the sealed identity file")), {}};
        const QByteArray sealed = file.read(kMaxSealedBytes + 1);
        if (sealed.size() > kMaxSealedBytes)
            return {Status::failed(QStringLiteral("the sealed identity file is too large")), {}};
        try {
            Unsealed unsealed =
                unseal(sealed, hexPieces(defaults->stringArray(keyPartsKey)), hexPieces(defaults->stringArray(keyMasksKey)));
            auto [credential, fingerprint] = importMemoryOnly(unsealed.archive, unsealed.password);
            return {Status::loaded(fingerprint), credential};
        } catch (const std::exception& e) {
            return {Status::failed(QString::fromUtf8(e.what())), {}};
        }
    };
    return std::make_shared<VeskClientIdentity>(std::move(hosts), std::move(load));
}

std::shared_ptr<VeskClientIdentity> VeskClientIdentity::none() {
    return std::make_shared<VeskClientIdentity>(QSet<QString>{}, [] { return LoadResult{Status::notEmbedded(), {}}; });
}

VeskClientIdentity::Unsealed VeskClientIdentity::unseal(const QByteArray& sealed, const QList<QByteArray>& keyParts,
                                                        const QList<QByteArray>& keyMasks) {
    using Kind = UnsealError::Kind;
    if (keyParts.isEmpty() || keyParts.size() != keyMasks.size()) throw UnsealError(Kind::keyShape);
    QByteArray key;
    for (qsizetype i = 0; i < keyParts.size(); ++i) {
        const QByteArray& part = keyParts[i];
        const QByteArray& mask = keyMasks[i];
        if (part.size() != mask.size()) throw UnsealError(Kind::keyShape);
        for (qsizetype j = 0; j < part.size(); ++j) key.append(static_cast<char>(part[j] ^ mask[j]));
    }
    if (key.size() != SymmetricKey::byteCount) throw UnsealError(Kind::keyShape);
    const SymmetricKey symmetric(key);
    OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));

    QByteArray plain = aesGcmOpen(symmetric, sealed);
    if (!plain.startsWith(magic)) throw UnsealError(Kind::badMagic);
    const qsizetype header = magic.size() + 2;
    if (plain.size() < header) throw UnsealError(Kind::truncated);
    const qsizetype passwordLength =
        (static_cast<unsigned char>(plain[magic.size()]) << 8) | static_cast<unsigned char>(plain[magic.size() + 1]);
    if (!(header + passwordLength < plain.size())) throw UnsealError(Kind::truncated);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    Unsealed unsealed;
    unsealed.password = decoder.decode(QByteArrayView(plain).sliced(header, passwordLength));
    if (decoder.hasError()) throw UnsealError(Kind::passwordEncoding);
    unsealed.archive = plain.sliced(header + passwordLength);
    OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
    return unsealed;
}

std::pair<ClientCredential, QString> VeskClientIdentity::importMemoryOnly(const QByteArray& archive,
                                                                          const QString& password) {
    ERR_clear_error();
    const auto* input = reinterpret_cast<const unsigned char*>(archive.constData());
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &input, archive.size()), PKCS12_free);
    if (!p12) throw ImportError::withStatus(lastOpenSSLStatus());

    EVP_PKEY* rawKey = nullptr;
    X509* rawLeaf = nullptr;
    STACK_OF(X509)* rawChain = nullptr;
    QByteArray secret = password.toUtf8();
    const int parsed = PKCS12_parse(p12.get(), secret.constData(), &rawKey, &rawLeaf, &rawChain);
    OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(rawKey, EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> leaf(rawLeaf, X509_free);
    auto freeChain = [](STACK_OF(X509) * chain) { sk_X509_pop_free(chain, X509_free); };
    std::unique_ptr<STACK_OF(X509), decltype(freeChain)> chain(rawChain, freeChain);
    if (parsed != 1) throw ImportError::withStatus(lastOpenSSLStatus());
    if (!key || !leaf) throw ImportError::noIdentity();

    ClientCredential credential;
    const QByteArray leafDer = derOf(leaf.get());
    credential.certificate = QSslCertificate(leafDer, QSsl::Der);
    credential.privateKey = sslKeyOf(key.get());
    for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i) {
        const QByteArray der = derOf(sk_X509_value(chain.get(), i));
        if (!der.isEmpty() && der != leafDer) credential.chain.append(QSslCertificate(der, QSsl::Der));
    }
    const QString fingerprint =
        leafDer.isEmpty() ? QStringLiteral("unknown") : QString::fromLatin1(hexEncode(sha256(leafDer)));
    return {credential, fingerprint};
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
            qCInfo(lcClientIdentity) << "mTLS client identity not embedded in this build";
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
