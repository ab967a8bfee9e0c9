#pragma once

#include "Platform/BundleInfo.h"

#include <QString>
#include <QStringView>

#include <map>
#include <optional>

namespace vesk {

using StringMetadata = std::map<QString, QString>;

// The process-wide facts that diagnostic uploads carry: an identifier of
// this launch, the build and distribution facts of the program and its
// code-signing facts. Each is made once, on first use, and then fixed for
// the process; all are safe to read from any thread.
class ClientTelemetryIdentity {
public:
    ClientTelemetryIdentity() = delete;

    // Where the update framework reads its feed address.
    static inline const QString updateFeedURLKey = QStringLiteral("SUFeedURL");

    // Upper-case canonical UUID text, new for every launch.
    static QString launchID();
    // "launch_id", "app_build", "app_version", "artifact_build_id",
    // "distribution_provenance", "release_channel" and "bundle_id".
    static const StringMetadata& cachedStringMetadata();
    // "signing_team_id", "signing_status" and, when a step failed,
    // "signing_info_os_status". Computed on first read; read it first off
    // the main thread.
    static const StringMetadata& terminalSigningMetadata();

    // The steps behind the values above.

    static StringMetadata stringMetadata(const platform::BundleInfo& bundle, const QString& launchID);
    // Not empty, at most 96 characters, only letters, marks, digits and
    // ".", "_" or "-".
    static bool isBoundedIdentifier(QStringView value);
    static QString releaseChannel(const QString& appVersion, const std::optional<QString>& feedAddress);

    // The outcome of each step of the signing check; a failing step carries
    // its platform status.
    struct SigningProbe {
        std::optional<int> staticCodeFailure{};
        int validityStatus = 0; // 0: the code is valid
        std::optional<int> signingInfoFailure{};
        std::optional<QString> teamID{};
    };
    static StringMetadata signingMetadata(const SigningProbe& probe);
    // This platform has no code-signing service: the first step fails with
    // the "unimplemented" status.
    static SigningProbe probeRunningProgram();
};

} // namespace vesk
