#include "VeskKit/Auth/SupabaseConfig.h"

namespace vesk {

std::optional<SupabaseConfig> SupabaseConfig::fromInfoLookup(const InfoLookup& lookup) {
    auto urlText = infoText(lookup, urlKey);
    auto key = infoText(lookup, anonKeyKey);
    if (!urlText || !key) return std::nullopt;
    QUrl url(*urlText, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return SupabaseConfig{url, *key};
}

std::optional<SupabaseConfig> SupabaseConfig::fromBundle(const platform::BundleInfo& bundle) {
    return fromInfoLookup([&bundle](const QString& key) -> std::optional<QVariant> {
        if (auto value = bundle.value(key)) return QVariant(*value);
        return std::nullopt;
    });
}

QUrl SupabaseConfig::authURL(const QString& component) const {
    return appendingPathComponent(appendingPathComponent(url, QStringLiteral("auth/v1")), component);
}

} // namespace vesk
