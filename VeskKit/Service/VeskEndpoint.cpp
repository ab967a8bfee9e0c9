#include "VeskKit/Service/VeskEndpoint.h"

namespace vesk {

namespace {
constexpr QLatin1String kCustomPrefix("custom:");

QString loopbackCandidate(QString host) {
    host = host.toLower();
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    return host;
}

bool isLoopbackHost(const QString& host) {
    return !host.isEmpty() && VeskEndpoint::loopbackHosts().contains(loopbackCandidate(host));
}

// A host text optionally followed by ":port"; an unbracketed IPv6 loopback
// is not recognised (its first piece is "").
bool isLoopbackHostPort(const QString& text) {
    QString host;
    if (text.startsWith(u'[') && text.contains(u']')) {
        host = text.mid(1, text.indexOf(u']') - 1);
    } else {
        const QStringList pieces = text.split(u':', Qt::SkipEmptyParts);
        host = pieces.isEmpty() ? text : pieces.first();
    }
    return VeskEndpoint::loopbackHosts().contains(host.toLower());
}

QUrl streamUrl(const QString& scheme, const QString& host, int port = -1) {
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(port);
    url.setPath(VeskEndpoint::streamPath);
    return url;
}

QUrl appended(QUrl base, const QString& path) {
    QString joined = base.path();
    if (!joined.endsWith(u'/')) joined += u'/';
    QString rest = path;
    while (rest.startsWith(u'/')) rest.remove(0, 1);
    base.setPath(joined + rest);
    return base;
}
} // namespace

const QSet<QString>& VeskEndpoint::loopbackHosts() {
    static const QSet<QString> hosts{QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("::1")};
    return hosts;
}

std::optional<VeskEndpoint> VeskEndpoint::fromStorageValue(QStringView storageValue) {
    if (storageValue == u"qa" || storageValue == u"production") return qa();
    if (storageValue == u"staging") return staging();
    if (storageValue == u"prod") return prod();
    if (storageValue == u"local") return local();
    if (storageValue.startsWith(kCustomPrefix)) {
        const QStringView rest = storageValue.mid(kCustomPrefix.size());
        if (rest.isEmpty()) return std::nullopt;
        QUrl url(rest.toString(), QUrl::StrictMode);
        if (!url.isValid()) return std::nullopt;
        return custom(std::move(url));
    }
    return std::nullopt;
}

std::optional<VeskEndpoint> VeskEndpoint::normalize(QStringView typed) {
    QString text = typed.trimmed().toString();
    if (text.isEmpty()) return std::nullopt;
    if (!text.contains(QLatin1String("://"))) {
        const QStringList pieces = text.split(u'/', Qt::SkipEmptyParts);
        const QString hostPort = pieces.isEmpty() ? text : pieces.first();
        text.prepend(isLoopbackHostPort(hostPort) ? QStringLiteral("ws://") : QStringLiteral("wss://"));
    }
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.scheme().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme == u"http" || scheme == u"ws") {
        url.setScheme(QStringLiteral("ws"));
    } else if (scheme == u"https" || scheme == u"wss") {
        url.setScheme(QStringLiteral("wss"));
    } else {
        return std::nullopt;
    }
    if (url.scheme() == u"ws" && !isLoopbackHost(url.host())) return std::nullopt;
    url.setPath(streamPath);
    url.setQuery(QString());
    url.setFragment(QString());
    if (!url.isValid()) return std::nullopt;
    if (url == prod().webSocketURL()) return prod();
    if (url == local().webSocketURL()) return local();
    return custom(std::move(url));
}

QString VeskEndpoint::storageValue() const {
    switch (m_kind) {
    case Kind::custom:
        return kCustomPrefix + QString::fromUtf8(m_url.toEncoded());
    case Kind::qa:
        return QStringLiteral("qa");
    case Kind::staging:
        return QStringLiteral("staging");
    case Kind::prod:
        return QStringLiteral("prod");
    case Kind::local:
        return QStringLiteral("local");
    }
    return {};
}

QUrl VeskEndpoint::webSocketURL() const {
    switch (m_kind) {
    case Kind::custom:
        return m_url;
    case Kind::qa:
    case Kind::staging:
        return streamUrl(QStringLiteral("wss"), placeholderHost);
    case Kind::prod:
        return streamUrl(QStringLiteral("wss"), productionHost);
    case Kind::local:
        return streamUrl(QStringLiteral("ws"), QStringLiteral("127.0.0.1"), localPort);
    }
    return {};
}

QUrl VeskEndpoint::httpBaseURL() const {
    QUrl url = webSocketURL();
    if (!url.isValid()) return {};
    url.setScheme(url.scheme() == u"ws" ? QStringLiteral("http") : QStringLiteral("https"));
    url.setPath(QString());
    url.setQuery(QString());
    url.setFragment(QString());
    return url.isValid() ? url : QUrl();
}

QUrl VeskEndpoint::restURL(const QString& path) const {
    const QUrl base = httpBaseURL();
    return base.isEmpty() ? QUrl() : appended(base, path);
}

std::optional<QUrl> VeskEndpoint::authLandingURL() const {
    if (m_kind == Kind::qa || m_kind == Kind::staging || m_kind == Kind::prod) return restURL(QStringLiteral("auth/done"));
    return std::nullopt;
}

std::optional<QUrl> VeskEndpoint::googleStartURL() const {
    if (m_kind == Kind::prod) return restURL(QStringLiteral("auth/google/start"));
    return std::nullopt;
}

QString VeskEndpoint::telemetryEnvironment() const {
    switch (m_kind) {
    case Kind::custom:
        return QStringLiteral("custom");
    case Kind::qa:
        return QStringLiteral("qa");
    case Kind::staging:
        return QStringLiteral("staging");
    case Kind::prod:
        return QStringLiteral("production");
    case Kind::local:
        return QStringLiteral("local");
    }
    return {};
}

QString VeskEndpoint::telemetryHost() const {
    switch (m_kind) {
    case Kind::custom:
        return QStringLiteral("custom_redacted");
    case Kind::qa:
    case Kind::staging:
        return placeholderHost;
    case Kind::prod:
        return productionHost;
    case Kind::local:
        return QStringLiteral("loopback");
    }
    return {};
}

bool VeskEndpoint::allowsAnonymous() const {
    const QUrl url = webSocketURL();
    return url.isValid() && isLoopbackHost(url.host());
}

bool VeskEndpoint::carriesCredentialsSafely() const {
    const QUrl base = httpBaseURL();
    if (!base.isValid() || base.host().isEmpty()) return false;
    return base.scheme() == u"https" || isLoopbackHost(base.host());
}

QString urlForLog(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

} // namespace vesk
