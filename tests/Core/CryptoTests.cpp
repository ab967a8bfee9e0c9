#include "VeskKit/Core/Crypto.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace vesk;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

std::optional<CryptoError::Kind> cryptoErrorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const CryptoError& error) {
        return error.kind();
    }
    return std::nullopt;
}

} // namespace

// MARK: Hashes

TEST(CryptoSha256, KnownVectors) {
    const std::vector<std::pair<QByteArray, QByteArray>> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [input, digest] : cases) {
        EXPECT_EQ(hexEncode(sha256(input)), digest) << input.left(20).toStdString();
        // Fed in uneven pieces, the running hash gives the same digest.
        Sha256 running;
        for (qsizetype at = 0, step = 1; at < input.size(); at += step, step = step * 3 + 1)
            running.update(QByteArrayView(input).sliced(at, std::min(step, input.size() - at)));
        EXPECT_EQ(hexEncode(running.finalize()), digest);
    }
}

TEST(CryptoSha256, PeekingAndCopyingLeaveTheRunningHashIntact) {
    Sha256 running;
    running.update("ab");
    EXPECT_EQ(running.finalize(), sha256("ab"));
    EXPECT_EQ(running.finalize(), sha256("ab")); // peeking twice changes nothing

    Sha256 branch = running;
    branch.update("x");
    running.update("c");
    EXPECT_EQ(running.finalize(), sha256("abc"));
    EXPECT_EQ(branch.finalize(), sha256("abx"));

    branch = running;
    EXPECT_EQ(branch.finalize(), sha256("abc"));
}

TEST(CryptoHmac, Rfc4231AndEmptyKey) {
    const std::vector<std::tuple<QByteArray, QByteArray, QByteArray>> cases = {
        {QByteArray(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {QByteArray(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& [key, data, mac] : cases) EXPECT_EQ(hexEncode(hmacSha256(key, data)), mac) << data.toStdString();
}

// MARK: AES-256-GCM

TEST(CryptoAesGcm, OpensPublishedVectors) {
    // GCM specification test cases 13, 14 and 16 (256-bit key, 96-bit IV),
    // laid out as nonce || ciphertext || tag.
    struct Case {
        const char *key, *nonce, *aad, *plaintext, *ciphertext, *tag;
    };
    const std::vector<Case> cases = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
         "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const Case& c : cases) {
        const SymmetricKey key(hex(c.key));
        EXPECT_EQ(aesGcmOpen(key, hex(c.nonce) + hex(c.ciphertext) + hex(c.tag), hex(c.aad)), hex(c.plaintext)) << c.tag;
    }
}

TEST(CryptoAesGcm, RoundTripsInTheCombinedForm) {
    const SymmetricKey key = SymmetricKey::generate();
    for (const qsizetype size : {0, 1, 15, 16, 17, 4096}) {
        const QByteArray plaintext = randomBytes(size);
        for (const QByteArray& aad : {QByteArray(), QByteArray("user-42")}) {
            const QByteArray sealed = aesGcmSeal(key, plaintext, aad);
            EXPECT_EQ(sealed.size(), size + 28);
            EXPECT_EQ(aesGcmOpen(key, sealed, aad), plaintext) << size;
        }
    }
    // A fresh nonce each time: the same input never seals the same way twice.
    EXPECT_NE(aesGcmSeal(key, "same"), aesGcmSeal(key, "same"));
}

TEST(CryptoAesGcm, RefusesTamperingWrongKeyAndShortInput) {
    const SymmetricKey key = SymmetricKey::generate();
    const QByteArray sealed = aesGcmSeal(key, "attack at dawn", "header");
    const qsizetype ciphertextEnd = sealed.size() - kAesGcmTagSize;

    using K = CryptoError::Kind;
    const std::vector<std::pair<const char*, std::function<void()>>> authFailures = {
        {"nonce byte flipped", [&] { QByteArray s = sealed; s[0] = char(s[0] ^ 0x01); aesGcmOpen(key, s, "header"); }},
        {"nonce end flipped", [&] { QByteArray s = sealed; s[11] = char(s[11] ^ 0x80); aesGcmOpen(key, s, "header"); }},
        {"ciphertext flipped", [&] { QByteArray s = sealed; s[12] = char(s[12] ^ 0x01); aesGcmOpen(key, s, "header"); }},
        {"ciphertext end flipped",
         [&] { QByteArray s = sealed; s[ciphertextEnd - 1] = char(s[ciphertextEnd - 1] ^ 0x01); aesGcmOpen(key, s, "header"); }},
        {"tag flipped", [&] { QByteArray s = sealed; s[ciphertextEnd] = char(s[ciphertextEnd] ^ 0x01); aesGcmOpen(key, s, "header"); }},
        {"tag end flipped", [&] { QByteArray s = sealed; s[s.size() - 1] = char(s[s.size() - 1] ^ 0x01); aesGcmOpen(key, s, "header"); }},
        {"truncated tag", [&] { aesGcmOpen(key, sealed.chopped(1), "header"); }},
        {"wrong key", [&] { aesGcmOpen(SymmetricKey::generate(), sealed, "header"); }},
        {"wrong associated data", [&] { aesGcmOpen(key, sealed, "headeR"); }},
        {"missing associated data", [&] { aesGcmOpen(key, sealed); }},
    };
    for (const auto& [name, run] : authFailures) EXPECT_EQ(cryptoErrorOf(run), K::authenticationFailed) << name;

    for (const qsizetype size : {0, 1, 27})
        EXPECT_EQ(cryptoErrorOf([&] { aesGcmOpen(key, sealed.first(size)); }), K::inputTooShort) << size;
    EXPECT_EQ(aesGcmOpen(key, aesGcmSeal(key, "")), QByteArray()); // 28 bytes is the shortest sealed form
}

TEST(CryptoKey, MustBeThirtyTwoBytes) {
    for (const qsizetype size : {0, 16, 31, 33, 64})
        EXPECT_EQ(cryptoErrorOf([&] { SymmetricKey key(QByteArray(size, 'k')); }), CryptoError::Kind::invalidKeySize)
            << size;
    EXPECT_EQ(SymmetricKey(QByteArray(32, 'k')).bytes(), QByteArray(32, 'k'));
    EXPECT_EQ(SymmetricKey::generate().bytes().size(), 32);
    EXPECT_NE(SymmetricKey::generate().bytes(), SymmetricKey::generate().bytes());
}

// MARK: Randomness and text forms

TEST(CryptoRandom, ReturnsFreshBytesOfTheAskedLength) {
    for (const qsizetype size : {0, 1, 64}) EXPECT_EQ(randomBytes(size).size(), size);
    EXPECT_NE(randomBytes(32), randomBytes(32));
}

TEST(CryptoBase64Url, EncodesWithoutPaddingAndDecodesStrictly) {
    const std::vector<std::pair<QByteArray, QByteArray>> cases = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {hex("fbff"), "-_8"},
        {hex("fbefbe"), "----"},
        {hex("ffffff"), "____"},
        {hex("00"), "AA"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64UrlEncode(bytes), text);
        EXPECT_EQ(base64UrlDecode(text), bytes) << text.toStdString();
    }
    for (const QByteArray bad : {"Zg=", "Zg==", "Z", "Zm9vY", "Zh", "AB", "+/8", "Zm 9v", "Zm9v\n", "Zm9v!"})
        EXPECT_EQ(base64UrlDecode(bad), std::nullopt) << bad.toStdString();

    const QByteArray random = randomBytes(257);
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(random)), random);
}

TEST(CryptoHex, LowerCase) {
    EXPECT_EQ(hexEncode(hex("00abff7f")), "00abff7f");
    EXPECT_EQ(hexEncode(""), "");
}
