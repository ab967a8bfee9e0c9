#pragma once

#include "Platform/BundleInfo.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

namespace vesk {

// A read of the program's information dictionary: the value under a key, of
// whatever type the dictionary holds, or nothing.
using InfoLookup = std::function<std::optional<QVariant>(const QString&)>;

// The text under `key`, trimmed at both ends; a value of any other type is
// absent, and so is text that is empty after trimming.
std::optional<QString> infoText(const InfoLookup& lookup, const QString& key);

// `base` with `component` appended to its path, one "/" between them; the
// slashes inside `component` separate path segments.
QUrl appendingPathComponent(QUrl base, const QString& component);

// `url` with `items` appended to its query, each name and value
// percent-encoded whole ("&", "=" and "+" included, which QUrlQuery leaves
// as they are). Invalid when no valid URL results.
QUrl appendingQueryItems(QUrl url, const QList<std::pair<QString, QString>>& items);

// Where the identity server and the organisation service live; every
// identity-server path is appended to kratosURL, the token mint's to
// orgServiceURL. Both come from the build's information dictionary, with no
// defaults: a build without them has no identity-server sign-in.
struct OrgServiceConfig {
    static inline const QString kratosURLKey = QStringLiteral("KratosURL");
    static inline const QString orgServiceURLKey = QStringLiteral("OrgServiceURL");

    QUrl kratosURL;
    QUrl orgServiceURL;

    bool operator==(const OrgServiceConfig&) const = default;

    // Absent when either entry is missing, not text, blank or not a URL.
    static std::optional<OrgServiceConfig> fromInfoLookup(const InfoLookup& lookup);
    static std::optional<OrgServiceConfig> fromBundle(const platform::BundleInfo& bundle);

    // kratosURL + "self-service/<flow>/api".
    QUrl kratosFlowURL(const QString& flow) const;
    // orgServiceURL + "api/v2/auth/jwt", the organisation-token mint.
    QUrl jwtMintURL() const;
    // kratosURL + "sessions".
    QUrl kratosSessionsURL() const;
};

} // namespace vesk
