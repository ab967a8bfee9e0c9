#pragma once

#include <QHash>
#include <QLatin1String>
#include <QString>

#include <optional>

namespace vesk::platform {

// The program's information dictionary: identifier, versions and the build
// stamps and client identifiers that packaging writes in. Values are text.
class BundleInfo {
public:
    static constexpr QLatin1String identifierKey{"CFBundleIdentifier"};
    static constexpr QLatin1String shortVersionKey{"CFBundleShortVersionString"};
    static constexpr QLatin1String buildVersionKey{"CFBundleVersion"};
    static constexpr QLatin1String googleClientIDKey{"VeskGoogleClientID"};
    static constexpr QLatin1String googleServerClientIDKey{"VeskGoogleServerClientID"};
    static constexpr QLatin1String artifactBuildIDKey{"VeskArtifactBuildID"};
    static constexpr QLatin1String distributionProvenanceKey{"VeskDistributionProvenance"};

    static constexpr QLatin1String programIdentifier{"dev.tarnel.vesk"};

    // No dictionary at all: every lookup is absent.
    BundleInfo() = default;
    explicit BundleInfo(QHash<QString, QString> info);

    // This program: its identifier, and the application version (set by the
    // program from the build's project version) as both versions when known.
    // Build stamps and client identifiers are absent, as in an unstamped build.
    static BundleInfo forProgram();

    std::optional<QString> value(const QString& key) const;
    std::optional<QString> identifier() const { return value(identifierKey); }
    std::optional<QString> shortVersion() const { return value(shortVersionKey); }
    std::optional<QString> buildVersion() const { return value(buildVersionKey); }
    const QHash<QString, QString>& infoDictionary() const { return m_info; }

private:
    QHash<QString, QString> m_info;
};

} // namespace vesk::platform
