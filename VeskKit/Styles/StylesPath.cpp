#include "VeskKit/Styles/StylesPath.h"

#include "VeskKit/Core/Json.h"

#include <QStringList>

#include <nlohmann/json.hpp>

namespace vesk {

namespace {
const QStringList& legacyRouteNames() {
    static const QStringList names{
        QStringLiteral("personas"),
        QStringLiteral("format-preferences"),
        QStringLiteral("persona-cosmetic-styles"),
        QStringLiteral("persona-app-style-overrides"),
        QStringLiteral("compile-custom-instructions"),
        QStringLiteral("format-preview"),
    };
    return names;
}

bool equalsOrBelow(const QString& path, const QString& prefix) {
    return path == prefix || path.startsWith(prefix + u'/');
}
} // namespace

StylesPath& StylesPath::shared() {
    static StylesPath instance;
    return instance;
}

bool StylesPath::isOn() {
    const StylesPath& path = shared();
    std::lock_guard lock(path.m_mutex);
    return path.m_owner.has_value();
}

std::optional<QString> StylesPath::styleScope(bool ownerApplied) {
    if (!ownerApplied) return std::nullopt;
    const StylesPath& path = shared();
    std::lock_guard lock(path.m_mutex);
    if (!path.m_owner || !path.m_platformEnabled || path.m_missing.contains(*path.m_owner)) return std::nullopt;
    return QStringLiteral("platform");
}

void StylesPath::applyOwner(const std::optional<QString>& ownerUserID) {
    std::lock_guard lock(m_mutex);
    m_owner = ownerUserID;
}

void StylesPath::setPlatformStylesEnabled(bool enabled) {
    std::lock_guard lock(m_mutex);
    m_platformEnabled = enabled;
}

bool StylesPath::isLegacyStylesPath(const QString& path) {
    if (!path.startsWith(QLatin1String("v1/"))) return false;
    const QString rest = path.mid(3);
    for (const auto& name : legacyRouteNames()) {
        if (equalsOrBelow(rest, name)) return true;
    }
    return false;
}

bool StylesPath::isStylesPath(const QString& path) {
    return equalsOrBelow(path, QStringLiteral("v2/persona-styles")) || isLegacyStylesPath(path);
}

std::optional<QString> StylesPath::platformRoute(const QString& path) const {
    if (!isStylesPath(path)) return std::nullopt;
    std::lock_guard lock(m_mutex);
    if (!m_owner || !m_platformEnabled || m_missing.contains(*m_owner)) return std::nullopt;
    return QStringLiteral("v3") + path.mid(2);
}

bool StylesPath::v3AnsweredThisLaunch() const {
    std::lock_guard lock(m_mutex);
    return m_owner && m_answered.contains(*m_owner);
}

void StylesPath::noteV3Answered() {
    std::lock_guard lock(m_mutex);
    if (m_owner) m_answered.insert(*m_owner);
}

void StylesPath::noteV3Missing() {
    std::lock_guard lock(m_mutex);
    if (m_owner) m_missing.insert(*m_owner);
}

bool StylesPath::isNotSplit(const QString& httpErrorBody) {
    const auto json = decodeJsonOrDiscarded(httpErrorBody.toUtf8());
    if (!json.is_object()) return false;
    auto it = json.find("error");
    return it != json.end() && it->is_string() && it->get<std::string>() == "styles_not_split";
}

} // namespace vesk
