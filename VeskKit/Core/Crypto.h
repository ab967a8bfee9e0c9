#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <openssl/types.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vesk {

class CryptoError : public std::runtime_error {
public:
    enum class Kind {
        invalidKeySize,       // a key that is not exactly SymmetricKey::byteCount bytes
        inputTooShort,        // sealed data shorter than nonce + tag
        authenticationFailed, // tampered data, wrong key or wrong associated data
        randomUnavailable,    // the system's random source failed
        backendFailure,       // libcrypto refused an ordinary call
    };
    CryptoError(Kind kind, const std::string& detail);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// An AES-256 key: always 32 bytes, checked where it is made.
class SymmetricKey {
public:
    static constexpr qsizetype byteCount = 32;
    explicit SymmetricKey(QByteArray bytes); // throws invalidKeySize
    static SymmetricKey generate();
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// MARK: Hashes

QByteArray sha256(QByteArrayView data); // 32 bytes

// A running SHA-256. finalize() leaves the running state untouched, so a
// hash can be peeked and then fed more; copies run on independently.
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256& other);
    Sha256& operator=(const Sha256& other);
    ~Sha256();

    void update(QByteArrayView data);
    QByteArray finalize() const;

private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const;
    };
    std::unique_ptr<EVP_MD_CTX, Free> m_context;
};

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data); // 32 bytes

// MARK: AES-256-GCM

inline constexpr qsizetype kAesGcmNonceSize = 12;
inline constexpr qsizetype kAesGcmTagSize = 16;

// nonce(12) || ciphertext || tag(16) with a fresh random nonce.
QByteArray aesGcmSeal(const SymmetricKey& key, QByteArrayView plaintext, QByteArrayView associatedData = {});
// Opens the combined form; throws inputTooShort or authenticationFailed.
QByteArray aesGcmOpen(const SymmetricKey& key, QByteArrayView sealed, QByteArrayView associatedData = {});

// MARK: Randomness and text forms

QByteArray randomBytes(qsizetype count); // throws randomUnavailable

// RFC 4648 §5 alphabet ('-', '_'), no padding.
QByteArray base64UrlEncode(QByteArrayView data);
// Strict: only the URL alphabet, no '=' padding, no whitespace, no length
// that cannot occur, no stray bits in the last character.
std::optional<QByteArray> base64UrlDecode(QByteArrayView text);

QByteArray hexEncode(QByteArrayView data); // lower case

} // namespace vesk
