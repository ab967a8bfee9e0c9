#pragma once

#include "VeskKit/Service/ClientFormatPrefsWire.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace vesk {

// The user's style preferences as the take start reads them: a prepared
// in-memory cache of personas and per-application assignments. Empty until
// the styles store fills it.
class StyleCatalog {
public:
    struct PreparedCache {
        QMap<QString, ClientFormatPrefsWire> personas{};
        // Application bundle identifier to persona slug.
        QMap<QString, QString> assignments{};
    };

    // What a take in one application sends.
    struct TakeFormatPrefs {
        QMap<QString, ClientFormatPrefsWire> personas{};
        std::optional<QString> cachedRulesPersonaSlug{};
        std::optional<QString> everywhereRulesCompiled{};
        std::optional<QString> appRulesCompiled{};
        std::optional<QStringList> excludedRuleIDs{};
    };

    // A copy of the cache, read under its lock.
    PreparedCache preparedCache() const;
    void setPreparedCache(PreparedCache cache);

    TakeFormatPrefs clientFormatPrefs(const std::optional<QString>& bundleID) const;
    std::optional<QString> personaSlug(const std::optional<QString>& bundleID) const;

private:
    mutable std::mutex m_mutex;
    PreparedCache m_cache;
};

} // namespace vesk
