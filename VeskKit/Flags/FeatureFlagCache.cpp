#include "VeskKit/Flags/FeatureFlagCache.h"

#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Time.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace vesk {

// MARK: Cache

QString FeatureFlagCache::identityDigest(const QString& identity) {
    return QString::fromLatin1(hexEncode(sha256(identity.toUtf8())));
}

nlohmann::json FeatureFlagCache::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["identity"] = identity;
    json["endpoint"] = endpoint;
    json["fetchedAt"] = formatIso8601(fetchedAt);
    json["set"] = set.toJson();
    return json;
}

FeatureFlagCache FeatureFlagCache::fromJson(const nlohmann::json& json) {
    FeatureFlagCache cache;
    cache.identity = requireString(json, "identity");
    cache.endpoint = requireString(json, "endpoint");
    const auto fetchedAt = parseIso8601(requireString(json, "fetchedAt"));
    if (!fetchedAt) throw JsonDecodeError(JsonDecodeError::Kind::invalidValue, "fetchedAt", "not an ISO 8601 date-time");
    cache.fetchedAt = *fetchedAt;
    cache.set = FeatureFlagSet::fromJson(requireObject(json, "set"));
    return cache;
}

// MARK: Store

FeatureFlagCacheStore::FeatureFlagCacheStore(std::optional<QString> directory) {
    const QString dir = directory ? *directory : defaultDirectory();
    try {
        ensurePrivateDirectory(dir);
    } catch (const FileError&) {
        // Shows later as a failed read or write, both of which are quiet.
    }
    m_filePath = QDir(dir).filePath(QStringLiteral("flags.json"));
}

QString FeatureFlagCacheStore::defaultDirectory() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = temporaryBaseDirectory();
    return QDir(base).filePath(QStringLiteral("Vesk/Flags"));
}

std::optional<FeatureFlagCache> FeatureFlagCacheStore::load(const QString& identity, const QString& endpoint) const {
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    try {
        auto cache = FeatureFlagCache::fromJson(decodeJson(bytes));
        if (cache.identity != FeatureFlagCache::identityDigest(identity) || cache.endpoint != endpoint) {
            return std::nullopt;
        }
        return cache;
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

void FeatureFlagCacheStore::save(const FeatureFlagSet& set, const QString& identity, const QString& endpoint,
                                 const QDateTime& now) const {
    const FeatureFlagCache cache{FeatureFlagCache::identityDigest(identity), endpoint, now, set};
    try {
        atomicWrite(m_filePath, encodeJson(cache.toJson()));
    } catch (const std::exception&) {
        // The previous file stays; the flags in force are unaffected.
    }
}

void FeatureFlagCacheStore::clear() const {
    QFile::remove(m_filePath);
}

} // namespace vesk
