#include "VeskKit/Auth/ClientCertificate.h"
#include "VeskKit/Core/Crypto.h"
#include "support/TestIdentity.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vesk;
using UnsealKind = VeskClientIdentity::UnsealError::Kind;

namespace {

QList<QByteArray> fromHex(const QStringList& texts) {
    QList<QByteArray> out;
    for (const auto& text : texts) out << QByteArray::fromHex(text.toLatin1());
    return out;
}

std::optional<UnsealKind> unsealRefusal(const QByteArray& sealed, const QList<QByteArray>& parts,
                                        const QList<QByteArray>& masks) {
    try {
        VeskClientIdentity::unseal(sealed, parts, masks);
    } catch (const VeskClientIdentity::UnsealError& e) {
        return e.kind();
    }
    return std::nullopt;
}

} // namespace

TEST(ClientCertificateTest, UnsealsAnArchiveAndItsPasswordFromMaskedKeyPieces) {
    const auto sealed = test::sealTestIdentity(QByteArray("archive bytes"), QStringLiteral("pässword"));
    const auto opened = VeskClientIdentity::unseal(sealed.sealed, fromHex(sealed.keyParts), fromHex(sealed.keyMasks));
    EXPECT_EQ(opened.archive, "archive bytes");
    EXPECT_EQ(opened.password, QStringLiteral("pässword"));
}

TEST(ClientCertificateTest, UnsealRefusesEachMalformedInputInTurn) {
    const auto good = test::sealTestIdentity(QByteArray("p12"), QStringLiteral("pw"));
    const auto parts = fromHex(good.keyParts);
    const auto masks = fromHex(good.keyMasks);
    auto sealedPlain = [&](const QByteArray& plain) { return test::sealTestIdentity({}, {}, plain); };
    const QByteArray tag = VeskClientIdentity::magic;

    struct Case {
        const char* name;
        QByteArray sealed;
        QList<QByteArray> parts;
        QList<QByteArray> masks;
        UnsealKind expected;
    };
    const auto truncatedAfterPassword = sealedPlain(tag + QByteArray("\x00\x02pw", 4));
    const auto truncatedLength = sealedPlain(tag + QByteArray("\x00", 1));
    const auto badTag = sealedPlain(QByteArray("NOTTAG\x00\x02pwX", 11));
    const auto notUtf8 = sealedPlain(tag + QByteArray("\x00\x02\xff\xfeX", 5));
    std::vector<Case> cases{
        {"no pieces", good.sealed, {}, {}, UnsealKind::keyShape},
        {"fewer masks", good.sealed, parts, masks.mid(1), UnsealKind::keyShape},
        {"piece longer than its mask", good.sealed, {parts[0] + "x", parts[1], parts[2], parts[3]},
         {masks[0] + "", masks[1], masks[2], masks[3]}, UnsealKind::keyShape},
        {"key of 24 bytes", good.sealed, parts.mid(1), masks.mid(1), UnsealKind::keyShape},
        {"wrong tag", badTag.sealed, fromHex(badTag.keyParts), fromHex(badTag.keyMasks), UnsealKind::badMagic},
        {"no length bytes", truncatedLength.sealed, fromHex(truncatedLength.keyParts),
         fromHex(truncatedLength.keyMasks), UnsealKind::truncated},
        {"no archive byte", truncatedAfterPassword.sealed, fromHex(truncatedAfterPassword.keyParts),
         fromHex(truncatedAfterPassword.keyMasks), UnsealKind::truncated},
        {"password not UTF-8", notUtf8.sealed, fromHex(notUtf8.keyParts), fromHex(notUtf8.keyMasks),
         UnsealKind::passwordEncoding},
    };
    for (const auto& c : cases) EXPECT_EQ(unsealRefusal(c.sealed, c.parts, c.masks), c.expected) << c.name;

    // The cipher's own refusals pass through as they are.
    QByteArray tampered = good.sealed;
    tampered[20] = static_cast<char>(tampered[20] ^ 1);
    EXPECT_THROW(VeskClientIdentity::unseal(tampered, parts, masks), CryptoError);
    EXPECT_THROW(VeskClientIdentity::unseal(QByteArray(10, 'x'), parts, masks), CryptoError);
}

TEST(ClientCertificateTest, ImportsTheIdentityInMemoryWithItsFingerprint) {
    const auto identity = test::makeTestIdentity(QStringLiteral("vesk test client"));
    const auto [credential, fingerprint] = VeskClientIdentity::importMemoryOnly(identity.pkcs12, identity.password);
    EXPECT_EQ(credential.certificate, identity.certificate);
    EXPECT_EQ(credential.privateKey.toPem(), identity.key.toPem());
    EXPECT_TRUE(credential.chain.isEmpty()); // the leaf is never its own chain
    EXPECT_EQ(fingerprint, QString::fromLatin1(hexEncode(sha256(identity.certificate.toDer()))));

    try {
        VeskClientIdentity::importMemoryOnly(identity.pkcs12, QStringLiteral("wrong"));
        ADD_FAILURE() << "a wrong password imported";
    } catch (const VeskClientIdentity::ImportError& e) {
        EXPECT_EQ(e.kind(), VeskClientIdentity::ImportError::Kind::status);
        EXPECT_NE(e.status(), 0);
    }
    EXPECT_THROW(VeskClientIdentity::importMemoryOnly(QByteArray("not an archive"), QString()),
                 VeskClientIdentity::ImportError);
}

TEST(ClientCertificateTest, SettingsNameTheSealedIdentityAndItsHosts) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const auto identity = test::makeTestIdentity(QStringLiteral("vesk test client"));
    const auto sealed = test::sealTestIdentity(identity.pkcs12, identity.password);
    const QString path = directory.filePath(QStringLiteral("identity.sealed"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(sealed.sealed);
    file.close();

    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    // Nothing named: no identity, no hosts.
    EXPECT_EQ(VeskClientIdentity::fromSettings(defaults)->status(), VeskClientIdentity::Status::notEmbedded());

    defaults->setStringArray(VeskClientIdentity::hostsKey, {QStringLiteral("Login.Example.com"), QStringLiteral("auth.example.com")});
    defaults->setString(VeskClientIdentity::sealedPathKey, path);
    defaults->setStringArray(VeskClientIdentity::keyPartsKey, sealed.keyParts);
    defaults->setStringArray(VeskClientIdentity::keyMasksKey, sealed.keyMasks);
    auto configured = VeskClientIdentity::fromSettings(defaults);
    EXPECT_FALSE(configured->credential(QStringLiteral("other.example.com")));
    const auto credential = configured->credential(QStringLiteral("LOGIN.example.com"));
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->certificate, identity.certificate);
    EXPECT_EQ(configured->status(),
              VeskClientIdentity::Status::loaded(QString::fromLatin1(hexEncode(sha256(identity.certificate.toDer())))));

    // A mask that is not hexadecimal text makes the key unreadable; the
    // failure is kept, not retried.
    QStringList badMasks = sealed.keyMasks;
    badMasks[2] = QStringLiteral("zz");
    defaults->setStringArray(VeskClientIdentity::keyMasksKey, badMasks);
    auto unreadable = VeskClientIdentity::fromSettings(defaults);
    unreadable->warmUp();
    EXPECT_EQ(unreadable->status().kind, VeskClientIdentity::Status::Kind::failed);
    EXPECT_TRUE(unreadable->status().text.contains(QLatin1String("32-byte key")));
    defaults->setStringArray(VeskClientIdentity::keyMasksKey, sealed.keyMasks);
    EXPECT_FALSE(unreadable->credential(QStringLiteral("login.example.com")));
}
