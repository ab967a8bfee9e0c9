#include "VeskKit/Core/Crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace vesk {

namespace {

constexpr int kDigestSize = 32;

[[noreturn]] void fail(CryptoError::Kind kind, const char* what) {
    std::string detail = what;
    if (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        detail += std::string(": ") + text;
    }
    ERR_clear_error();
    throw CryptoError(kind, detail);
}

void check(int result, const char* what) {
    if (result <= 0) fail(CryptoError::Kind::backendFailure, what);
}

const unsigned char* bytes(QByteArrayView data) { return reinterpret_cast<const unsigned char*>(data.data()); }
unsigned char* bytes(QByteArray& data) { return reinterpret_cast<unsigned char*>(data.data()); }

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Cipher updates take an int length, so large inputs go in pieces. With a
// null `out` the input is associated data.
void cipherUpdate(EVP_CIPHER_CTX* context, unsigned char* out, QByteArrayView in) {
    constexpr qsizetype chunk = 1 << 30;
    for (qsizetype at = 0; at < in.size(); at += chunk) {
        const int length = static_cast<int>(std::min(chunk, in.size() - at));
        int written = 0;
        check(EVP_CipherUpdate(context, out ? out + at : nullptr, &written, bytes(in) + at, length), "cipher update");
    }
}

CipherContext gcmContext(const SymmetricKey& key, const unsigned char* nonce, bool encrypt) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) fail(CryptoError::Kind::backendFailure, "cipher context");
    check(EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key.bytes()), nonce, encrypt ? 1 : 0),
          "AES-GCM init");
    return context;
}

int base64UrlValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

} // namespace

CryptoError::CryptoError(Kind kind, const std::string& detail) : std::runtime_error(detail), m_kind(kind) {}

SymmetricKey::SymmetricKey(QByteArray bytes) : m_bytes(std::move(bytes)) {
    if (m_bytes.size() != byteCount)
        throw CryptoError(CryptoError::Kind::invalidKeySize,
                          "an AES-256 key has 32 bytes, not " + std::to_string(m_bytes.size()));
}

SymmetricKey SymmetricKey::generate() { return SymmetricKey(randomBytes(byteCount)); }

// MARK: Hashes

QByteArray sha256(QByteArrayView data) {
    Sha256 hash;
    hash.update(data);
    return hash.finalize();
}

void Sha256::Free::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {
    if (!m_context) fail(CryptoError::Kind::backendFailure, "digest context");
    check(EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr), "SHA-256 init");
}

Sha256::Sha256(const Sha256& other) : m_context(EVP_MD_CTX_new()) {
    if (!m_context) fail(CryptoError::Kind::backendFailure, "digest context");
    check(EVP_MD_CTX_copy_ex(m_context.get(), other.m_context.get()), "SHA-256 copy");
}

Sha256& Sha256::operator=(const Sha256& other) {
    if (this != &other) check(EVP_MD_CTX_copy_ex(m_context.get(), other.m_context.get()), "SHA-256 copy");
    return *this;
}

Sha256::~Sha256() = default;

void Sha256::update(QByteArrayView data) {
    if (!data.isEmpty()) check(EVP_DigestUpdate(m_context.get(), data.data(), size_t(data.size())), "SHA-256 update");
}

QByteArray Sha256::finalize() const {
    // Finishing a copy keeps this one running.
    Sha256 copy(*this);
    QByteArray digest(kDigestSize, Qt::Uninitialized);
    check(EVP_DigestFinal_ex(copy.m_context.get(), bytes(digest), nullptr), "SHA-256 final");
    return digest;
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data) {
    if (key.size() > INT_MAX) fail(CryptoError::Kind::invalidKeySize, "HMAC key too long");
    // A null key pointer means "keep the previous key" to libcrypto; an empty
    // key must still be a real, empty key.
    static const unsigned char empty = 0;
    QByteArray mac(kDigestSize, Qt::Uninitialized);
    unsigned int length = 0;
    const unsigned char* keyBytes = key.isEmpty() ? &empty : bytes(key);
    const unsigned char* dataBytes = data.isEmpty() ? &empty : bytes(data);
    if (!HMAC(EVP_sha256(), keyBytes, int(key.size()), dataBytes, size_t(data.size()), bytes(mac), &length) ||
        length != kDigestSize)
        fail(CryptoError::Kind::backendFailure, "HMAC-SHA256");
    return mac;
}

// MARK: AES-256-GCM

QByteArray aesGcmSeal(const SymmetricKey& key, QByteArrayView plaintext, QByteArrayView associatedData) {
    QByteArray sealed = randomBytes(kAesGcmNonceSize);
    sealed.resize(kAesGcmNonceSize + plaintext.size() + kAesGcmTagSize);
    unsigned char* nonce = bytes(sealed);
    unsigned char* ciphertext = nonce + kAesGcmNonceSize;
    unsigned char* tag = ciphertext + plaintext.size();

    const CipherContext context = gcmContext(key, nonce, true);
    cipherUpdate(context.get(), nullptr, associatedData);
    cipherUpdate(context.get(), ciphertext, plaintext);
    int written = 0; // GCM is a stream mode: nothing is held back for the final call
    check(EVP_CipherFinal_ex(context.get(), tag, &written), "AES-GCM final");
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagSize, tag), "AES-GCM tag");
    return sealed;
}

QByteArray aesGcmOpen(const SymmetricKey& key, QByteArrayView sealed, QByteArrayView associatedData) {
    if (sealed.size() < kAesGcmNonceSize + kAesGcmTagSize)
        throw CryptoError(CryptoError::Kind::inputTooShort, "sealed data shorter than nonce and tag");
    const QByteArrayView nonce = sealed.first(kAesGcmNonceSize);
    const QByteArrayView ciphertext = sealed.sliced(kAesGcmNonceSize, sealed.size() - kAesGcmNonceSize - kAesGcmTagSize);
    QByteArray tag = sealed.last(kAesGcmTagSize).toByteArray(); // the ctrl call takes a mutable pointer

    const CipherContext context = gcmContext(key, bytes(nonce), false);
    cipherUpdate(context.get(), nullptr, associatedData);
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    cipherUpdate(context.get(), bytes(plaintext), ciphertext);
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagSize, tag.data()), "AES-GCM tag");
    int written = 0;
    if (EVP_CipherFinal_ex(context.get(), bytes(plaintext) + plaintext.size(), &written) <= 0)
        fail(CryptoError::Kind::authenticationFailed, "AES-GCM authentication failed");
    return plaintext;
}

// MARK: Randomness and text forms

QByteArray randomBytes(qsizetype count) {
    if (count < 0 || count > INT_MAX) fail(CryptoError::Kind::backendFailure, "random byte count out of range");
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(bytes(out), int(count)) != 1)
        fail(CryptoError::Kind::randomUnavailable, "RAND_bytes");
    return out;
}

QByteArray base64UrlEncode(QByteArrayView data) {
    return data.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> base64UrlDecode(QByteArrayView text) {
    if (text.size() % 4 == 1) return std::nullopt;
    QByteArray out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = base64UrlValue(c);
        if (value < 0) return std::nullopt;
        buffer = (buffer << 6) | std::uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((buffer >> bits) & 0xFF));
        }
    }
    // The bits left over only pad the last character; an encoder leaves them zero.
    if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

QByteArray hexEncode(QByteArrayView data) { return data.toByteArray().toHex(); }

} // namespace vesk
