#include "VeskKit/Telemetry/ClientTelemetryIdentity.h"

#include "VeskKit/Core/Text.h"

#include <QChar>
#include <QStringList>
#include <QUuid>

namespace vesk {

namespace {

constexpr qsizetype kMaxBoundedIdentifierLength = 96;
// The platform's status for a service that does not exist here.
constexpr int kUnimplementedStatus = -4;

QString valueOr(const std::optional<QString>& value, const QString& fallback) {
    return value ? *value : fallback;
}

} // namespace

QString ClientTelemetryIdentity::launchID() {
    static const QString id = uuidString(QUuid::createUuid());
    return id;
}

const StringMetadata& ClientTelemetryIdentity::cachedStringMetadata() {
    static const StringMetadata metadata = stringMetadata(platform::BundleInfo::forProgram(), launchID());
    return metadata;
}

const StringMetadata& ClientTelemetryIdentity::terminalSigningMetadata() {
    static const StringMetadata metadata = signingMetadata(probeRunningProgram());
    return metadata;
}

StringMetadata ClientTelemetryIdentity::stringMetadata(const platform::BundleInfo& bundle, const QString& launchID) {
    auto bounded = [&](const QString& key, const QString& fallback) {
        const auto value = bundle.value(key);
        return value && isBoundedIdentifier(*value) ? *value : fallback;
    };
    const QString appVersion = valueOr(bundle.shortVersion(), QStringLiteral("0.0.0-dev"));
    return {
        {QStringLiteral("launch_id"), launchID},
        {QStringLiteral("app_build"), valueOr(bundle.buildVersion(), QStringLiteral("unknown"))},
        {QStringLiteral("app_version"), appVersion},
        {QStringLiteral("artifact_build_id"),
         bounded(platform::BundleInfo::artifactBuildIDKey, QStringLiteral("unstamped"))},
        {QStringLiteral("distribution_provenance"),
         bounded(platform::BundleInfo::distributionProvenanceKey, QStringLiteral("development_unstamped"))},
        {QStringLiteral("release_channel"), releaseChannel(appVersion, bundle.value(updateFeedURLKey))},
        {QStringLiteral("bundle_id"), valueOr(bundle.identifier(), QStringLiteral("unknown"))},
    };
}

bool ClientTelemetryIdentity::isBoundedIdentifier(QStringView value) {
    if (value.isEmpty() || graphemeCount(value) > kMaxBoundedIdentifierLength) return false;
    for (const char32_t scalar : value.toUcs4()) {
        if (scalar == U'.' || scalar == U'_' || scalar == U'-') continue;
        switch (QChar::category(scalar)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            continue;
        default:
            return false;
        }
    }
    return true;
}

QString ClientTelemetryIdentity::releaseChannel(const QString& appVersion, const std::optional<QString>& feedAddress) {
    if (appVersion.contains(QLatin1String("alpha"), Qt::CaseInsensitive)) return QStringLiteral("alpha");
    if (!feedAddress) return QStringLiteral("release");
    if (feedAddress->contains(QLatin1String("/alpha/"), Qt::CaseInsensitive)) return QStringLiteral("alpha");
    static const QStringList known{QStringLiteral("stable"), QStringLiteral("qa"), QStringLiteral("staging"),
                                   QStringLiteral("beta")};
    for (const QString& piece : feedAddress->split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (known.contains(piece.toLower())) return piece;
    }
    return QStringLiteral("release");
}

ClientTelemetryIdentity::SigningProbe ClientTelemetryIdentity::probeRunningProgram() {
    return SigningProbe{.staticCodeFailure = kUnimplementedStatus};
}

StringMetadata ClientTelemetryIdentity::signingMetadata(const SigningProbe& probe) {
    const QString teamKey = QStringLiteral("signing_team_id");
    const QString statusKey = QStringLiteral("signing_status");
    const QString osStatusKey = QStringLiteral("signing_info_os_status");
    if (probe.staticCodeFailure) {
        return {{teamKey, QStringLiteral("unknown")},
                {statusKey, QStringLiteral("static_code_identity_unavailable")},
                {osStatusKey, QString::number(*probe.staticCodeFailure)}};
    }
    if (probe.signingInfoFailure) {
        return {{teamKey, QStringLiteral("unknown")},
                {statusKey, QStringLiteral("signing_info_unavailable")},
                {osStatusKey, QString::number(*probe.signingInfoFailure)}};
    }
    if (probe.validityStatus != 0) {
        return {{teamKey, valueOr(probe.teamID, QStringLiteral("unknown"))}, {statusKey, QStringLiteral("invalid")}};
    }
    return {{teamKey, valueOr(probe.teamID, QStringLiteral("none"))},
            {statusKey, probe.teamID ? QStringLiteral("team_signed") : QStringLiteral("signed_without_team")}};
}

} // namespace vesk
