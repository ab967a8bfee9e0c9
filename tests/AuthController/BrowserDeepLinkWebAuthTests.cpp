#include "VeskKit/Auth/WebAuth.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

struct Outcome {
    std::optional<QUrl> url;
    std::optional<WebAuthError::Kind> error;
    QString message;
    bool done = false;
};

QCoro::Task<void> collect(BrowserDeepLinkWebAuth& auth, QUrl url, QString scheme, Outcome& outcome) {
    try {
        outcome.url = co_await auth.authenticate(url, scheme);
    } catch (const WebAuthError& e) {
        outcome.error = e.kind();
        outcome.message = e.message();
    }
    outcome.done = true;
}

class BrowserDeepLinkWebAuthTest : public ::testing::Test {
protected:
    std::vector<QUrl> opened;
    bool browserWorks = true;
    BrowserDeepLinkWebAuth auth{[this](const QUrl& url) {
        opened.push_back(url);
        return browserWorks;
    }};
    const QUrl start{QStringLiteral("https://id.example.test/authorize?state=s")};
};

TEST_F(BrowserDeepLinkWebAuthTest, AcceptsOnlyTheExpectedSchemeInAnyCase) {
    EXPECT_FALSE(auth.handleCallback(QUrl(QStringLiteral("vesk://auth-callback?code=1"))));

    Outcome outcome;
    collect(auth, start, QStringLiteral("Vesk"), outcome);
    ASSERT_EQ(opened, std::vector<QUrl>{start});
    EXPECT_FALSE(outcome.done);

    EXPECT_FALSE(auth.handleCallback(QUrl(QStringLiteral("other://auth-callback?code=1"))));
    EXPECT_FALSE(auth.handleCallback(QUrl(QStringLiteral("auth-callback?code=1"))));
    EXPECT_FALSE(outcome.done);

    const QUrl callback(QStringLiteral("VeSk://auth-callback?code=abc&state=s"));
    EXPECT_TRUE(auth.handleCallback(callback));
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.url, callback);
    EXPECT_FALSE(auth.isPending());
    EXPECT_FALSE(auth.handleCallback(callback));
}

TEST_F(BrowserDeepLinkWebAuthTest, NewerCallAndCancelEndTheWaitWithCancelled) {
    auth.cancel(); // nothing pending: nothing happens
    Outcome first, second;
    collect(auth, start, QStringLiteral("vesk"), first);
    collect(auth, start, QStringLiteral("vesk"), second);
    ASSERT_TRUE(first.done);
    EXPECT_EQ(first.error, WebAuthError::Kind::cancelled);
    EXPECT_FALSE(second.done);
    auth.cancel();
    ASSERT_TRUE(second.done);
    EXPECT_EQ(second.error, WebAuthError::Kind::cancelled);
    EXPECT_FALSE(auth.isPending());
}

TEST_F(BrowserDeepLinkWebAuthTest, ABrowserThatDoesNotOpenFailsAtOnce) {
    browserWorks = false;
    Outcome outcome;
    collect(auth, start, QStringLiteral("vesk"), outcome);
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.error, WebAuthError::Kind::failed);
    EXPECT_EQ(outcome.message, "could not open the default browser");
    EXPECT_FALSE(auth.isPending());
    EXPECT_FALSE(auth.handleCallback(QUrl(QStringLiteral("vesk://auth-callback"))));
}

} // namespace
