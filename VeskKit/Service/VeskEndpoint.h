#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace vesk {

// The service environment the client talks to.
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

    // Parses a persisted form, exactly and case-sensitively. "production" is
    // an older spelling of qa, kept so that old settings still read.
    static std::optional<VeskEndpoint> fromStorageValue(QStringView storageValue);

    Kind kind() const { return m_kind; }
    // The custom environment's URL; empty for the named ones.
    const QUrl& customUrl() const { return m_url; }

    // "qa", "staging", "prod", "local" or "custom:" and the URL's absolute
    // form. Also an opaque key: other code only compares it for equality.
    QString storageValue() const;

    bool operator==(const VeskEndpoint&) const = default;

private:
    explicit VeskEndpoint(Kind kind, QUrl url = {}) : m_kind(kind), m_url(std::move(url)) {}

    Kind m_kind;
    QUrl m_url;
};

} // namespace vesk
