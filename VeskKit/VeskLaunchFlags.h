#pragma once

#include "Platform/LaunchEnvironment.h"

#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <optional>

namespace vesk {

// The framework's build-time switches for diagnostics, demos and optional
// features, as this build ships them, and the one switch read from the
// launch arguments. Paths guarded by a switch that is off here may be absent.
struct VeskLaunchFlags {
    static constexpr QLatin1String axProbeArgument{"-VeskAXProbe"};

    // The process was started with exactly "-VeskAXProbe" among its
    // arguments: it answers whether it is trusted for accessibility by its
    // exit status, then quits. Read once, from the process.
    static bool axProbe();
    // The same decision for a given launch.
    static bool axProbe(const platform::LaunchEnvironment& launch);

    static QStringList fileAudioPaths() { return {}; }
    static std::optional<QString> fileAudioPath() { return std::nullopt; }
    static constexpr bool forcePasteV2 = false;
    static constexpr bool e2eHarness = false;
    static std::optional<QString> e2eTelemetryPath() { return std::nullopt; }
    static std::optional<QString> storeRootOverride() { return std::nullopt; }
    static constexpr bool designGallery = false;
    static std::optional<QString> railDebugVariant() { return std::nullopt; }
    static constexpr bool pasteDiagnostics = false;
    static constexpr bool pasteForensics = false;
    static std::optional<QString> pasteDiagnosticsDirectory() { return std::nullopt; }
    static constexpr QLatin1String pasteDiagnosticsSource{"disabled_in_release"};
    static std::optional<QString> pasteSupportSessionID() { return std::nullopt; }
    static constexpr bool richSelectionDiagnostics = false;
    static constexpr bool demoLeaderboard = false;
    static constexpr bool editModeTargeting = true;
    static constexpr bool richFieldGuard = true;
    static constexpr bool releaseWholeFieldRichDefault = false;
    static constexpr bool wholeFieldRich = false;
    static constexpr bool releaseSlackTextyDefault = false;
    static constexpr bool slackTexty = false;
    static constexpr bool notionMarkdownPaste = false;
    static constexpr bool cursorFileTagPicker = false;
    static constexpr bool codeEditorEdits = false;
    static constexpr bool liveTranscriptInjection = false;
    static constexpr bool autoDictate = false;
    static constexpr int autoDictateHoldMs = 12000;
    static constexpr int autoVoiceStartDelayMs = 4000;
    static constexpr bool autoHeyVesk = false;
    static constexpr int autoHeyVeskTurnCount = 1;
    static constexpr int autoHeyVeskInterTurnDelayMs = 5000;
    static std::optional<QString> autoExternalAppBundleID() { return std::nullopt; }
    static std::optional<QString> demoDirectorScenarioPath() { return std::nullopt; }
    static std::optional<QString> demoFilmPath() { return std::nullopt; }
    static std::optional<QString> demoRecordPath() { return std::nullopt; }
    static std::optional<QString> demoCaptureSidecarPath() { return std::nullopt; }
    static constexpr bool demoLive = false;
    static std::optional<QString> demoOrbSize() { return std::nullopt; }
    static constexpr bool forceOnboarding = false;
};

} // namespace vesk
