#pragma once

#include <QSet>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace vesk {

// The service environment the client talks to, and every address derived
// from it. A plain value: any thread may use any member.
class VeskEndpoint {
public:
    // In this order.
    enum class Kind { custom, qa, staging, prod, local };

    static VeskEndpoint custom(QUrl url) { return VeskEndpoint(Kind::custom, std::move(url)); }
    static VeskEndpoint qa() { return VeskEndpoint(Kind::qa); }
    static VeskEndpoint staging() { return VeskEndpoint(Kind::staging); }
    static VeskEndpoint prod() { return VeskEndpoint(Kind::prod); }
    static VeskEndpoint local() { return VeskEndpoint(Kind::local); }

    // Used when nothing is stored and the build locks no environment.
    static VeskEndpoint standard() { return qa(); }

    // Build constants. qa and staging have no reachable service: their host
    // sits under ".invalid", which never resolves.
    static inline const QString productionHost = QStringLiteral("vesk.tarnel.dev");
    static inline const QString placeholderHost = QStringLiteral("vesk-unconfigured.invalid");
    static inline const QString streamPath = QStringLiteral("/v1/dictate/stream");
    static constexpr int localPort = 8788;
    // "127.0.0.1", "localhost" and "::1".
    static const QSet<QString>& loopbackHosts();

    // Parses a persisted form, exactly and case-sensitively. "production" is
    // an older spelling of qa, kept so that old settings still read.
    static std::optional<VeskEndpoint> fromStorageValue(QStringView storageValue);

    // An endpoint from text a user typed: a bare host (with port) becomes a
    // stream URL, http/https map to ws/wss. Absent when it cannot be made
    // into a stream URL, and for a cleartext stream to a host that is not
    // loopback: the bearer token must never cross the network in clear.
    static std::optional<VeskEndpoint> normalize(QStringView text);

    Kind kind() const { return m_kind; }
    // The custom environment's URL; empty for the named ones.
    const QUrl& customUrl() const { return m_url; }

    // "qa", "staging", "prod", "local" or "custom:" and the URL's absolute
    // form. Also an opaque key: other code only compares it for equality.
    QString storageValue() const;

    QUrl webSocketURL() const;
    // The stream URL with ws→http (anything else →https) and no path, query
    // or fragment. Empty when a restored custom URL cannot be rebuilt.
    QUrl httpBaseURL() const;
    // The base with `path` appended after a single "/".
    QUrl restURL(const QString& path) const;
    std::optional<QUrl> authLandingURL() const;
    std::optional<QUrl> googleStartURL() const;
    QString telemetryEnvironment() const;
    // A custom URL never reaches telemetry, only "custom_redacted".
    QString telemetryHost() const;
    // Only a loopback service may be used without a signed-in user.
    bool allowsAnonymous() const;
    // Whether requests may carry credentials to it: TLS, or a loopback host.
    bool carriesCredentialsSafely() const;

    bool operator==(const VeskEndpoint&) const = default;

private:
    explicit VeskEndpoint(Kind kind, QUrl url = {}) : m_kind(kind), m_url(std::move(url)) {}

    Kind m_kind;
    QUrl m_url;
};

// A URL for a log line: scheme, host, port and path only, never user
// information, query or fragment.
QString urlForLog(const QUrl& url);

} // namespace vesk
