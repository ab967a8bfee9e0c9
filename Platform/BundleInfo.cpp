#include "Platform/BundleInfo.h"

#include <QCoreApplication>

namespace vesk::platform {

BundleInfo::BundleInfo(QHash<QString, QString> info) : m_info(std::move(info)) {}

BundleInfo BundleInfo::forProgram() {
    QHash<QString, QString> info{{identifierKey, programIdentifier}};
    const auto version = QCoreApplication::applicationVersion();
    if (!version.isEmpty()) {
        info.insert(shortVersionKey, version);
        info.insert(buildVersionKey, version);
    }
    return BundleInfo(std::move(info));
}

std::optional<QString> BundleInfo::value(const QString& key) const {
    const auto it = m_info.constFind(key);
    if (it == m_info.constEnd()) return std::nullopt;
    return *it;
}

} // namespace vesk::platform
