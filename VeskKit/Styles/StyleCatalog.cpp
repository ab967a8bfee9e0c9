#include "VeskKit/Styles/StyleCatalog.h"

namespace vesk {

StyleCatalog::PreparedCache StyleCatalog::preparedCache() const {
    std::lock_guard lock(m_mutex);
    return m_cache;
}

void StyleCatalog::setPreparedCache(PreparedCache cache) {
    std::lock_guard lock(m_mutex);
    m_cache = std::move(cache);
}

StyleCatalog::TakeFormatPrefs StyleCatalog::clientFormatPrefs(const std::optional<QString>& bundleID) const {
    std::lock_guard lock(m_mutex);
    TakeFormatPrefs prefs;
    prefs.personas = m_cache.personas;
    if (bundleID) {
        const auto slug = m_cache.assignments.constFind(*bundleID);
        if (slug != m_cache.assignments.constEnd()) prefs.cachedRulesPersonaSlug = *slug;
    }
    return prefs;
}

std::optional<QString> StyleCatalog::personaSlug(const std::optional<QString>& bundleID) const {
    if (!bundleID) return std::nullopt;
    std::lock_guard lock(m_mutex);
    const auto slug = m_cache.assignments.constFind(*bundleID);
    if (slug == m_cache.assignments.constEnd()) return std::nullopt;
    return *slug;
}

} // namespace vesk
