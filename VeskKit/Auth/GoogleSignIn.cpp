#include "VeskKit/Auth/GoogleSignIn.h"

#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Core/Json.h"

#include <QUrlQuery>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vesk {

namespace {

const QString kClientIDSuffix = QStringLiteral(".apps.googleusercontent.com");

std::optional<QString> projectPart(const QString& id) {
    for (const auto& piece : id.split(u'-', Qt::SkipEmptyParts)) return piece;
    return std::nullopt;
}

std::optional<QString> firstItem(const QUrlQuery& query, const QString& name) {
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        // An item without a value (or an empty one) counts as absent.
        if (key == name) return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }
    return std::nullopt;
}

} // namespace

QString NativeGoogleConfig::redirectScheme() const {
    auto labels = clientID.split(u'.');
    std::reverse(labels.begin(), labels.end());
    return labels.join(u'.');
}

QString NativeGoogleConfig::redirectURI() const { return redirectScheme() + QStringLiteral(":/oauth2redirect"); }

bool NativeGoogleConfig::sharesProjectWithServerClient() const {
    auto client = projectPart(clientID);
    auto server = projectPart(serverClientID);
    return client && server && *client == *server;
}

std::optional<NativeGoogleConfig> NativeGoogleConfig::fromInfoLookup(
    const std::function<std::optional<QString>(const QString&)>& lookup) {
    auto read = [&](const QString& key) -> std::optional<QString> {
        auto value = lookup(key);
        if (!value) return std::nullopt;
        QString trimmed = value->trimmed();
        if (trimmed.isEmpty() || !trimmed.endsWith(kClientIDSuffix)) return std::nullopt;
        return trimmed;
    };
    auto client = read(clientIDKey);
    auto server = read(serverClientIDKey);
    if (!client || !server) return std::nullopt;
    return NativeGoogleConfig{*client, *server};
}

std::optional<NativeGoogleConfig> NativeGoogleConfig::fromBundle(const platform::BundleInfo& bundle) {
    return fromInfoLookup([&](const QString& key) { return bundle.value(key); });
}

const QUrl& GoogleOAuthIDTokenProvider::authorizeURL() {
    static const QUrl url(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
    return url;
}

const QUrl& GoogleOAuthIDTokenProvider::tokenURL() {
    static const QUrl url(QStringLiteral("https://oauth2.googleapis.com/token"));
    return url;
}

GoogleOAuthIDTokenProvider::GoogleOAuthIDTokenProvider(NativeGoogleConfig config,
                                                       std::shared_ptr<WebAuthPerforming> webAuth,
                                                       std::shared_ptr<HTTPPerforming> http)
    : m_config(std::move(config)), m_webAuth(std::move(webAuth)), m_http(std::move(http)) {}

QString GoogleOAuthIDTokenProvider::makeNonce() { return randomURLSafe(32); }

QString GoogleOAuthIDTokenProvider::codeChallenge(const QString& verifier) {
    return QString::fromLatin1(base64UrlEncode(sha256(verifier.toUtf8())));
}

QString GoogleOAuthIDTokenProvider::code(const QUrl& callback, const QString& expectedState) {
    if (!callback.isValid() || !callback.hasQuery()) throw NativeGoogleError::badCallback();
    const QUrlQuery query(callback);
    if (auto error = firstItem(query, QStringLiteral("error"))) throw NativeGoogleError::googleError(*error);
    auto state = firstItem(query, QStringLiteral("state"));
    if (!state || *state != expectedState) throw NativeGoogleError::stateMismatch();
    auto code = firstItem(query, QStringLiteral("code"));
    if (!code || code->isEmpty()) throw NativeGoogleError::badCallback();
    return *code;
}

QByteArray GoogleOAuthIDTokenProvider::formBody(std::vector<std::pair<QString, QString>> fields) {
    std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QByteArrayList parts;
    for (const auto& [key, value] : fields) parts << key.toUtf8() + '=' + value.toUtf8().toPercentEncoding("-._~");
    return parts.join('&');
}

std::optional<QString> GoogleOAuthIDTokenProvider::claim(const QString& name, const QString& jwt) {
    const auto pieces = jwt.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() < 2) return std::nullopt;
    QByteArray payload = pieces[1].toLatin1().replace('-', '+').replace('_', '/');
    while (payload.size() % 4 != 0) payload.append('=');
    auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const QByteArray bytes = decoded.decoded;
    const auto json = decodeJsonOrDiscarded(bytes);
    if (!json.is_object()) return std::nullopt;
    auto it = json.find(name.toStdString());
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->template get<std::string>());
}

QCoro::Task<QString> GoogleOAuthIDTokenProvider::idToken(QString nonce) {
    const QString verifier = randomURLSafe(32);
    const QString state = randomURLSafe(16);

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), m_config.clientID);
    query.addQueryItem(QStringLiteral("redirect_uri"), m_config.redirectURI());
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid email profile"));
    query.addQueryItem(QStringLiteral("code_challenge"), codeChallenge(verifier));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("state"), state);
    query.addQueryItem(QStringLiteral("nonce"), nonce);
    query.addQueryItem(QStringLiteral("prompt"), QStringLiteral("select_account"));
    if (m_config.sharesProjectWithServerClient()) query.addQueryItem(QStringLiteral("audience"), m_config.serverClientID);
    QUrl url = authorizeURL();
    url.setQuery(query);

    const QUrl callback = co_await m_webAuth->authenticate(url, m_config.redirectScheme());
    const QString received = code(callback, state);
    const QString token = co_await exchange(received, verifier);
    if (claim(QStringLiteral("nonce"), token) != nonce) throw NativeGoogleError::nonceMismatch();
    co_return token;
}

QCoro::Task<QString> GoogleOAuthIDTokenProvider::exchange(QString code, QString verifier) {
    HTTPRequest request;
    request.url = tokenURL();
    request.method = "POST";
    request.timeout = std::chrono::seconds(60);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setHeader("Accept", "application/json");
    request.body = formBody({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                             {QStringLiteral("code"), code},
                             {QStringLiteral("client_id"), m_config.clientID},
                             {QStringLiteral("redirect_uri"), m_config.redirectURI()},
                             {QStringLiteral("code_verifier"), verifier}});
    const HTTPResult result = co_await m_http->perform(std::move(request));
    if (result.response.statusCode != 200) throw NativeGoogleError::tokenExchange(result.response.statusCode);
    const auto json = decodeJsonOrDiscarded(result.data);
    if (!json.is_object() || !json.contains("id_token") || !json["id_token"].is_string() ||
        json["id_token"].get<std::string>().empty()) {
        throw NativeGoogleError::noIDToken();
    }
    QString token = QString::fromStdString(json["id_token"].get<std::string>());
    co_return token;
}

void GoogleOAuthIDTokenProvider::cancel() { m_webAuth->cancel(); }

} // namespace vesk
