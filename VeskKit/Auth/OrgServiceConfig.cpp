#include "VeskKit/Auth/OrgServiceConfig.h"

namespace vesk {

std::optional<QString> infoText(const InfoLookup& lookup, const QString& key) {
    if (!lookup) return std::nullopt;
    std::optional<QVariant> value = lookup(key);
    if (!value || value->typeId() != QMetaType::QString) return std::nullopt;
    QString text = value->toString().trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QUrl appendingPathComponent(QUrl base, const QString& component) {
    QString path = base.path();
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    base.setPath(path + component);
    return base;
}

QUrl appendingQueryItems(QUrl url, const QList<std::pair<QString, QString>>& items) {
    QString query = url.query(QUrl::FullyEncoded);
    for (const auto& [name, value] : items) {
        if (!query.isEmpty()) query += QLatin1Char('&');
        query += QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=') +
                 QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

namespace {

std::optional<QUrl> parsedURL(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

} // namespace

std::optional<OrgServiceConfig> OrgServiceConfig::fromInfoLookup(const InfoLookup& lookup) {
    auto kratosText = infoText(lookup, kratosURLKey);
    auto orgText = infoText(lookup, orgServiceURLKey);
    if (!kratosText || !orgText) return std::nullopt;
    auto kratos = parsedURL(*kratosText);
    if (!kratos) return std::nullopt;
    auto org = parsedURL(*orgText);
    if (!org) return std::nullopt;
    return OrgServiceConfig{*kratos, *org};
}

std::optional<OrgServiceConfig> OrgServiceConfig::fromBundle(const platform::BundleInfo& bundle) {
    return fromInfoLookup([&bundle](const QString& key) -> std::optional<QVariant> {
        if (auto value = bundle.value(key)) return QVariant(*value);
        return std::nullopt;
    });
}

QUrl OrgServiceConfig::kratosFlowURL(const QString& flow) const {
    return appendingPathComponent(kratosURL, QStringLiteral("self-service/") + flow + QStringLiteral("/api"));
}

QUrl OrgServiceConfig::jwtMintURL() const {
    return appendingPathComponent(orgServiceURL, QStringLiteral("api/v2/auth/jwt"));
}

QUrl OrgServiceConfig::kratosSessionsURL() const {
    return appendingPathComponent(kratosURL, QStringLiteral("sessions"));
}

} // namespace vesk
