#include "VeskKit/Paste/BasicSelectedReplacementAdmission.h"
#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Paste/PasteStructuralDocument.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"
#include "VeskKit/Paste/SurfaceProfile.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

HostFieldSignature signature(std::optional<std::int32_t> pid) {
    HostFieldSignature s;
    s.appBundleID = q("com.example.app");
    s.appName = q("App");
    s.role = q("AXTextArea");
    s.pid = pid;
    return s;
}

} // namespace

TEST(HostFieldSignature, RangesAndFingerprints) {
    EXPECT_TRUE((TextRange{0, 0}).isValid(QString()));
    EXPECT_FALSE((TextRange{1, 0}).isValid(QString()));
    EXPECT_TRUE((TextRange{2, 3}).isValid(q("abcde")));
    EXPECT_FALSE((TextRange{2, 4}).isValid(q("abcde")));
    EXPECT_FALSE((TextRange{-1, 1}).isValid(q("abcde")));
    EXPECT_TRUE((TextRange{0, 2}).isValid(q("\U0001F600")));
    EXPECT_FALSE((TextRange{0, 3}).isValid(q("\U0001F600")));
    EXPECT_FALSE((TextRange{-1, 3}).isSelection());

    const auto fp = StableTextFingerprint::make(q("a\r\nb"));
    EXPECT_EQ(StableTextFingerprint::make(q("a\rb")), fp);
    EXPECT_EQ(StableTextFingerprint::make(q("  a\nb\n")), fp);
    EXPECT_EQ(StableTextFingerprint::make(QString()), 14695981039346656037ull);
    EXPECT_EQ(StableTextFingerprint::make(q(" \t ")), 14695981039346656037ull);
    EXPECT_EQ(StableTextFingerprint::make(q("a")), 0xaf63dc4c8601ec8cull);
}

TEST(HostFieldSignature, IdentityTests) {
    auto a = signature(42);
    auto b = signature(std::nullopt);
    EXPECT_TRUE(a.matches(b));
    b.pid = 43;
    EXPECT_FALSE(a.matches(b));
    b.pid = 42;
    a.identifier = q(" id-1 ");
    b.identifier = q("id-1");
    EXPECT_TRUE(a.matches(b));
    b.identifier = q("id-2");
    a.title = b.title = q("Same");
    EXPECT_FALSE(a.matches(b));
    b.identifier.reset();
    b.title.reset();
    b.descriptionText = q("Same");
    b.pid = 99;
    EXPECT_TRUE(a.matches(b));

    auto c = signature(std::nullopt);
    auto d = signature(42);
    EXPECT_FALSE(c.matchesForContentBoundWrite(d));
    EXPECT_TRUE(c.isCompatibleTextSurface(d));
    auto zero = signature(0);
    EXPECT_FALSE(zero.matchesForContentBoundWrite(signature(0)));
    auto e = signature(42);
    auto f = signature(42);
    e.docURLPath = f.docURLPath = q("/doc");
    e.docURLHost = q("x.example");
    f.docURLHost = q("  ");
    EXPECT_FALSE(e.matchesForContentBoundWrite(f));
    e.docURLHost.reset();
    EXPECT_TRUE(e.matchesForContentBoundWrite(f));
    f.docURLPath.reset();
    f.docURLHost = q("y.example");
    EXPECT_TRUE(e.matchesForContentBoundWrite(f));
    f.subrole = q("AXSearchField");
    EXPECT_FALSE(e.isCompatibleTextSurface(f));
}

TEST(BasicSelectedReplacementAdmission, OnlyMarkdownFreeTextIsPlain) {
    EXPECT_EQ(BasicSelectedReplacementAdmission::basicPlainText(q("a\r\nb")), q("a\nb"));
    EXPECT_FALSE(BasicSelectedReplacementAdmission::basicPlainText(q("- a")));
    EXPECT_FALSE(BasicSelectedReplacementAdmission::basicPlainText(QString()));
}
