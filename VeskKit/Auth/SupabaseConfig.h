#pragma once

#include "Platform/BundleInfo.h"
#include "VeskKit/Auth/OrgServiceConfig.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace vesk {

// Where the legacy token service lives and the public API key it wants on
// every request. Both come from the build's information dictionary; the key
// is a build setting, never written into the code and never logged.
struct SupabaseConfig {
    static inline const QString urlKey = QStringLiteral("SupabaseURL");
    static inline const QString anonKeyKey = QStringLiteral("SupabaseAnonKey");

    QUrl url;
    QString anonKey;

    bool operator==(const SupabaseConfig&) const = default;

    // Absent when either entry is missing, not text, blank, or the address
    // is not a URL. Nothing else is checked.
    static std::optional<SupabaseConfig> fromInfoLookup(const InfoLookup& lookup);
    static std::optional<SupabaseConfig> fromBundle(const platform::BundleInfo& bundle);

    // url + "auth/v1" + component.
    QUrl authURL(const QString& component) const;
};

} // namespace vesk
