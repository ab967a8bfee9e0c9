#pragma once

#include "Platform/Clock.h"
#include "VeskKit/Auth/AuthToken.h"
#include "VeskKit/Auth/KeychainStore.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Service/HTTPTransport.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vesk {

// Turns the identity server's session token (from the keychain) into an
// organisation JWT with one call to the organisation service, caches it and
// lets concurrent callers share one mint. Failures throw TokenAuthError (or
// the transport's own error) and are recorded on the event bus like failed
// REST calls. Lives on the main thread: token() and invalidate() are called
// there; the provider may be called from any thread and hops there.
class TokenManagerLite : public std::enable_shared_from_this<TokenManagerLite> {
public:
    static constexpr int minValiditySeconds = 60;
    static constexpr int fallbackTTLSeconds = 900;
    static const QUrl& defaultOrgServiceURL();

    TokenManagerLite(QUrl orgServiceURL, KeychainStore& keychain, std::shared_ptr<HTTPPerforming> http,
                     AppEventBus& eventBus, const Clock& now = Clock::system());

    // No token when the keychain holds no session token.
    QCoro::Task<std::optional<AuthToken>> token();
    // Holds the manager (which must be owned by a shared_ptr); callable from
    // any thread with an event loop, it runs token() on the main thread.
    TokenProvider provider();
    QCoro::Task<void> invalidate();

    const std::optional<AuthToken>& cached() const { return m_cached; }
    bool isMinting() const { return m_inFlightMint != nullptr; }

private:
    struct MintState;
    static QCoro::Task<std::optional<AuthToken>> callToken(std::shared_ptr<TokenManagerLite> self);
    static QCoro::Task<void> runMint(std::shared_ptr<TokenManagerLite> self, std::shared_ptr<MintState> state);
    QCoro::Task<AuthToken> mint(QString sessionToken);
    void recordFailure(const QString& traceID, const std::exception_ptr& error, std::optional<int> status);

    QUrl m_orgServiceURL;
    KeychainStore& m_keychain;
    std::shared_ptr<HTTPPerforming> m_http;
    AppEventBus& m_bus;
    const Clock& m_now;
    std::optional<AuthToken> m_cached;
    std::shared_ptr<MintState> m_inFlightMint;
};

} // namespace vesk
