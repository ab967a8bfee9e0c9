#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vesk {

// The failure of a web-authentication sheet or an ID-token provider.
class WebAuthError : public std::exception {
public:
    enum class Kind { failed, cancelled };

    static WebAuthError failed(QString message) { return WebAuthError(Kind::failed, std::move(message)); }
    static WebAuthError cancelled() { return WebAuthError(Kind::cancelled, {}); }

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_kind == Kind::cancelled ? "cancelled" : "failed"; }

private:
    WebAuthError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    QString m_message;
};

// A browser sign-in sheet: opens `url` and returns the first address the
// sheet is sent to on `callbackScheme` (query included). On Linux the
// system-browser implementation is still to come; tests script this seam.
class WebAuthPerforming {
public:
    virtual ~WebAuthPerforming() = default;
    virtual QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme) = 0;
    // Ends the open sheet, if any; a pending authenticate() then throws.
    virtual void cancel() = 0;
};

// Opens the URL in the user's default browser and waits, without a time
// limit, until the program's URL-scheme handler passes the callback to
// handleCallback(). Main thread only. A newer authenticate() ends an older
// one with WebAuthError::cancelled().
class BrowserDeepLinkWebAuth final : public WebAuthPerforming {
public:
    // Yields whether the browser took the URL.
    using Opener = std::function<bool(const QUrl&)>;

    // No opener: the desktop's default browser.
    explicit BrowserDeepLinkWebAuth(Opener openInBrowser = {});
    ~BrowserDeepLinkWebAuth() override;

    QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme) override;
    void cancel() override;
    // True when the URL completed the pending call: its scheme must match
    // (any case); nothing else of it is examined here.
    bool handleCallback(const QUrl& url);
    bool isPending() const { return m_pending != nullptr; }

private:
    struct Pending;
    void finish(std::exception_ptr error, QUrl url = {});

    Opener m_openInBrowser;
    std::shared_ptr<Pending> m_pending;
    std::optional<QString> m_expectedScheme;
};

// In-app Google sign-in that yields a Google ID token issued for a nonce.
class GoogleIDTokenProviding {
public:
    virtual ~GoogleIDTokenProviding() = default;
    virtual QCoro::Task<QString> idToken(QString nonce) = 0;
    // Cancels the provider's own sheet; a pending idToken() throws
    // WebAuthError::cancelled().
    virtual void cancel() = 0;

    // `bytes` random bytes from the secure generator, base64url without
    // padding (43 characters for 32 bytes).
    static QString randomURLSafe(int bytes);
};

} // namespace vesk
