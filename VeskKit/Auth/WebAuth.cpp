#include "VeskKit/Auth/WebAuth.h"

#include "VeskKit/Core/Crypto.h"

#include <QDesktopServices>

#include <vector>

namespace vesk {

QString GoogleIDTokenProviding::randomURLSafe(int bytes) {
    return QString::fromLatin1(base64UrlEncode(randomBytes(bytes)));
}

// MARK: BrowserDeepLinkWebAuth

struct BrowserDeepLinkWebAuth::Pending {
    bool done = false;
    QUrl url;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
};

namespace {
struct PendingAwaiter {
    bool& done;
    std::coroutine_handle<>& waiter;
    bool await_ready() const noexcept { return done; }
    void await_suspend(std::coroutine_handle<> h) { waiter = h; }
    void await_resume() const noexcept {}
};
} // namespace

BrowserDeepLinkWebAuth::BrowserDeepLinkWebAuth(Opener openInBrowser) : m_openInBrowser(std::move(openInBrowser)) {
    if (!m_openInBrowser) m_openInBrowser = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

BrowserDeepLinkWebAuth::~BrowserDeepLinkWebAuth() { cancel(); }

void BrowserDeepLinkWebAuth::finish(std::exception_ptr error, QUrl url) {
    // Cleared in the same step as the resume, so no call completes twice.
    auto pending = std::move(m_pending);
    m_pending.reset();
    m_expectedScheme.reset();
    if (!pending) return;
    pending->done = true;
    pending->error = std::move(error);
    pending->url = std::move(url);
    if (auto waiter = std::exchange(pending->waiter, {})) waiter.resume();
}

QCoro::Task<QUrl> BrowserDeepLinkWebAuth::authenticate(QUrl url, QString callbackScheme) {
    if (m_pending) finish(std::make_exception_ptr(WebAuthError::cancelled()));
    auto pending = std::make_shared<Pending>();
    m_pending = pending;
    m_expectedScheme = callbackScheme.toLower();

    if (!m_openInBrowser(url)) {
        if (m_pending == pending) {
            m_pending.reset();
            m_expectedScheme.reset();
        }
        throw WebAuthError::failed(QStringLiteral("could not open the default browser"));
    }
    // Named: g++ 12 may destroy a temporary awaiter twice.
    PendingAwaiter callback{pending->done, pending->waiter};
    co_await callback;
    if (pending->error) std::rethrow_exception(pending->error);
    QUrl received = pending->url;
    co_return received;
}

void BrowserDeepLinkWebAuth::cancel() {
    if (m_pending) finish(std::make_exception_ptr(WebAuthError::cancelled()));
}

bool BrowserDeepLinkWebAuth::handleCallback(const QUrl& url) {
    if (!m_pending || !m_expectedScheme) return false;
    if (url.scheme().isEmpty() || url.scheme().toLower() != *m_expectedScheme) return false;
    finish(nullptr, url);
    return true;
}

} // namespace vesk
