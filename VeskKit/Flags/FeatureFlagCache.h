#pragma once

#include "VeskKit/Flags/FeatureFlag.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vesk {

// The last flag set fetched for one account on one service environment, as
// kept in "flags.json". The account is stored only as a digest.
struct FeatureFlagCache {
    QString identity; // identityDigest() of the account
    QString endpoint; // the environment's storage value
    QDateTime fetchedAt;
    FeatureFlagSet set;

    bool operator==(const FeatureFlagCache&) const = default;

    // SHA-256 of the identity's UTF-8 bytes, 64 lower-case hex digits.
    static QString identityDigest(const QString& identity);

    // "fetchedAt" is written in whole seconds.
    nlohmann::json toJson() const;
    // Every member is required; throws JsonDecodeError.
    static FeatureFlagCache fromJson(const nlohmann::json& json);
};

// The one cache file. Operations are synchronous file I/O and never throw:
// a file that cannot be read or decoded, or that belongs to another account
// or environment, loads as nothing; a failed write or delete leaves the file
// as it was. The file is written atomically and readable by its owner only.
class FeatureFlagCacheStore {
public:
    // "flags.json" in `directory`, or in the default directory when none is
    // given. The directory is created (private to the user) if missing.
    explicit FeatureFlagCacheStore(std::optional<QString> directory = {});

    // "Vesk/Flags" under the user's application data folder, else under the
    // process's temporary folder.
    static QString defaultDirectory();

    const QString& filePath() const { return m_filePath; }

    std::optional<FeatureFlagCache> load(const QString& identity, const QString& endpoint) const;
    void save(const FeatureFlagSet& set, const QString& identity, const QString& endpoint, const QDateTime& now) const;
    void clear() const;

private:
    QString m_filePath;
};

} // namespace vesk
