// The browser half of the legacy token service client: the service's Google
// sign-in, the callback it sends back, and the PKCE code exchange.

#include "VeskKit/Auth/GoogleSignIn.h"
#include "VeskKit/Auth/SupabaseAuthService.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

#include <map>

namespace vesk {

VESK_LOGGING_CATEGORY(lcSupabaseBrowser, "SupabaseAuth")

namespace {

bool isHex(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// One more round of percent-decoding; nothing when an escape is malformed or
// the bytes are not UTF-8.
std::optional<QString> percentDecoded(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') continue;
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        i += 2;
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(text.toUtf8());
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

std::map<QString, QString> fragmentPairs(const QString& fragment) {
    std::map<QString, QString> pairs;
    for (const QString& piece : fragment.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (eq <= 0 || eq == piece.size() - 1) continue;
        const QString key = piece.left(eq);
        const QString raw = piece.mid(eq + 1);
        pairs[key] = percentDecoded(raw).value_or(raw);
    }
    return pairs;
}

qint64 lifetimeSeconds(const std::optional<QString>& text, qint64 fallback) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!text || !decimal.match(*text).hasMatch()) return fallback;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    return ok ? value : fallback;
}

// The address without its query, fragment or user part, for a log line.
log::Private redacted(const QUrl& url) {
    return log::Private(url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo));
}

} // namespace

std::optional<QString> SupabaseAuthService::mismatch(const QUrl& url, const BrowserAttempt& attempt) {
    if (url.scheme().toLower() != attempt.scheme) return QStringLiteral("scheme");
    if (url.host().compare(callbackHost, Qt::CaseInsensitive) != 0) return QStringLiteral("host");
    if (QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != attempt.state)
        return QStringLiteral("state");
    return std::nullopt;
}

QCoro::Task<void> SupabaseAuthService::signIn(QString scheme) { co_await signInWithGoogle(std::move(scheme)); }

QCoro::Task<void> SupabaseAuthService::signInWithGoogle(QString scheme) {
    if (!m_webAuth) throw AuthError::notImplemented();
    auto attempt = std::make_shared<BrowserAttempt>();
    attempt->scheme = scheme.toLower();
    attempt->state = GoogleIDTokenProviding::randomURLSafe(16);
    attempt->codeVerifier = GoogleIDTokenProviding::randomURLSafe(32);
    m_browserAttempt = attempt;

    // The state rides in the callback address, which the service keeps when
    // it adds the code or the tokens, so a callback can be tied to this attempt.
    const QString redirect = scheme + QStringLiteral("://") + callbackHost + QStringLiteral("?state=") + attempt->state;
    const QUrl authorize =
        appendingQueryItems(m_config.authURL(QStringLiteral("authorize")),
                            {{QStringLiteral("provider"), QStringLiteral("google")},
                             {QStringLiteral("redirect_to"), redirect},
                             {QStringLiteral("code_challenge"), GoogleOAuthIDTokenProvider::codeChallenge(attempt->codeVerifier)},
                             {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}});

    QUrl callback;
    std::exception_ptr failure;
    try {
        callback = co_await m_webAuth->authenticate(authorize, scheme);
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_browserAttempt == attempt) m_browserAttempt.reset();

    if (attempt->takenByDeepLink) {
        // The callback came in through handleDeepLink(), which ended the
        // browser wait; its exchange, if any, decides the outcome.
        if (attempt->failure) std::rethrow_exception(attempt->failure);
        co_await attempt->exchange.finished();
        if (auto error = attempt->exchange.error()) std::rethrow_exception(error);
        co_return;
    }
    if (failure) std::rethrow_exception(failure);

    if (auto why = mismatch(callback, *attempt)) {
        qCWarning(lcSupabaseBrowser) << "sign-in callback refused:" << log::Public(*why) << redacted(callback);
        throw AuthError::transport(QStringLiteral("Sign-in callback did not match the sign-in in progress"));
    }
    CallbackOutcome outcome = ingestCallbackURL(callback);
    if (outcome.code) co_await exchangeCode(*outcome.code, attempt->codeVerifier);
}

SupabaseAuthService::CallbackOutcome SupabaseAuthService::ingestCallbackURL(const QUrl& url) {
    if (!url.isValid()) throw AuthError::transport(QStringLiteral("Malformed callback URL"));

    if (url.hasFragment()) {
        auto pairs = fragmentPairs(url.fragment(QUrl::FullyDecoded));
        auto access = pairs.find(QStringLiteral("access_token"));
        auto refreshToken = pairs.find(QStringLiteral("refresh_token"));
        if (access != pairs.end() && refreshToken != pairs.end()) {
            std::optional<QString> expires;
            if (auto it = pairs.find(QStringLiteral("expires_in")); it != pairs.end()) expires = it->second;
            // The account is the one the token names; a stored id may be a
            // previous account's.
            std::optional<QUuid> subject;
            if (auto sub = GoogleOAuthIDTokenProvider::claim(QStringLiteral("sub"), access->second))
                subject = parseUuid(*sub);
            if (!subject) throw AuthError::transport(QStringLiteral("Auth callback token names no account"));
            applySession(access->second, refreshToken->second, lifetimeSeconds(expires, defaultLifetimeSeconds),
                         std::nullopt, subject);
            return {};
        }
    }

    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (name != QLatin1String("code")) continue;
        if (!value.isEmpty()) return CallbackOutcome{value};
        break;
    }
    throw AuthError::transport(QStringLiteral("Auth callback contained no tokens"));
}

QCoro::Task<void> SupabaseAuthService::exchangeCode(QString code, QString codeVerifier) {
    QUrl url = appendingQueryItems(m_config.authURL(QStringLiteral("token")),
                                   {{QStringLiteral("grant_type"), QStringLiteral("pkce")}});
    co_await tokenExchange(std::move(url), goTrueCodeExchangeBody(code, codeVerifier));
}

QCoro::Task<void> SupabaseAuthService::runDeepLinkExchange(QPointer<SupabaseAuthService> self, QString code,
                                                           QString verifier) {
    std::exception_ptr failure;
    try {
        co_await self->exchangeCode(std::move(code), std::move(verifier));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (self) {
        try {
            std::rethrow_exception(failure);
        } catch (const AuthError& e) {
            self->setLastError(e);
        } catch (const std::exception& e) {
            self->setLastError(AuthError::transport(QString::fromUtf8(e.what())));
        } catch (...) {
            self->setLastError(AuthError::transport(QStringLiteral("unknown error")));
        }
    }
    std::rethrow_exception(failure);
}

void SupabaseAuthService::handleDeepLink(const QUrl& url) {
    auto attempt = m_browserAttempt;
    if (!attempt) {
        qCWarning(lcSupabaseBrowser) << "deep link ignored: no browser sign-in pending" << redacted(url);
        return;
    }
    if (auto why = mismatch(url, *attempt)) {
        qCWarning(lcSupabaseBrowser) << "deep link ignored:" << log::Public(*why) << redacted(url);
        return;
    }
    m_browserAttempt.reset();
    attempt->takenByDeepLink = true;
    try {
        CallbackOutcome outcome = ingestCallbackURL(url);
        if (outcome.code) {
            QPointer<SupabaseAuthService> self(this);
            QString code = *outcome.code;
            QString verifier = attempt->codeVerifier;
            m_codeExchange =
                spawn([self, code, verifier](CancellationToken) { return runDeepLinkExchange(self, code, verifier); });
            attempt->exchange = m_codeExchange;
        }
    } catch (const AuthError& e) {
        attempt->failure = std::current_exception();
        setLastError(e);
    } catch (const std::exception& e) {
        attempt->failure = std::current_exception();
        setLastError(AuthError::transport(QString::fromUtf8(e.what())));
    }
    // Ends the browser wait of the sign-in this callback belonged to.
    if (m_webAuth) m_webAuth->cancel();
}

} // namespace vesk
