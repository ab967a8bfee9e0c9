#pragma once

// The workspace: running applications and which one is frontmost,
// activation, on-screen windows and screens, opening URLs, and the
// notifications of the workspace and of the distributed centre.

#include <QImage>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vesk::platform {

enum class ActivationPolicy { regular, accessory, prohibited };

struct RunningApplication {
    std::int32_t pid = 0;
    std::optional<QString> bundleIdentifier;
    QString localizedName;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool terminated = false;
    QString bundlePath;     // the application bundle on disk; may be empty
    QString executablePath; // may be empty
    bool operator==(const RunningApplication&) const = default;
};

struct WindowInfo {
    std::int32_t ownerPid = 0;
    QString ownerName;
    std::int64_t number = 0;
    std::int32_t layer = 0; // 0: ordinary application windows
    QRectF bounds;          // global points, origin at the top left of the main screen
    bool onScreen = true;
    bool operator==(const WindowInfo&) const = default;
};

// Screen frames are in the same space as window bounds and accessibility
// frames: global points with the origin at the top left of the main screen
// (as QScreen::geometry), so callers compare them with either unconverted.
struct ScreenInfo {
    std::uint32_t number = 0;
    QRectF frame;
    QRectF visibleFrame;
    bool operator==(const ScreenInfo&) const = default;
};

enum class WorkspaceNotification {
    didActivateApplication,
    didLaunchApplication,
    didTerminateApplication,
    willSleep,
    didWake,
    screensDidSleep,
    screensDidWake,
};

// Names of distributed notifications the system listens for.
namespace distributedNotification {
inline constexpr const char* accessibilityApi = "com.apple.accessibility.api";
inline constexpr const char* screenIsLocked = "com.apple.screenIsLocked";
inline constexpr const char* screenIsUnlocked = "com.apple.screenIsUnlocked";
inline constexpr const char* interfaceThemeChanged = "AppleInterfaceThemeChangedNotification";
} // namespace distributedNotification

using WorkspaceObserverId = std::uint64_t;

class Workspace {
public:
    virtual ~Workspace() = default;

    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    virtual std::vector<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> application(std::int32_t pid) = 0;
    // Several instances of one application may run.
    virtual std::vector<RunningApplication> applications(const QString& bundleIdentifier) = 0;
    virtual std::int32_t ownPid() = 0;
    virtual std::optional<QString> ownBundleIdentifier() = 0;

    // A request; the application may refuse it (false) or come forward later.
    virtual bool activate(std::int32_t pid) = 0;
    virtual bool openUrl(const QUrl& url) = 0;
    virtual std::optional<QString> applicationPath(const QString& bundleIdentifier) = 0;
    // Opens (launches or brings forward) the application at the path. The
    // completion, on any thread, takes the opened process's pid or an error
    // text. A backend that cannot open other applications reports so.
    using OpenApplicationCompletion =
        std::function<void(std::optional<std::int32_t> pid, std::optional<QString> error)>;
    virtual void openApplication(const QString& /*applicationPath*/, OpenApplicationCompletion completion) {
        completion(std::nullopt, QStringLiteral("Opening other applications is not supported here."));
    }
    virtual QImage icon(const QString& applicationPath) = 0;

    // Front to back.
    virtual std::vector<WindowInfo> onScreenWindows() = 0;
    // The first screen is the main screen.
    virtual std::vector<ScreenInfo> screens() = 0;
    virtual bool isVoiceOverEnabled() = 0;

    // Handlers run on the main thread. For application notifications the
    // application is passed; otherwise it is none.
    virtual WorkspaceObserverId addObserver(
        WorkspaceNotification notification,
        std::function<void(WorkspaceNotification, const std::optional<RunningApplication>&)> handler) = 0;
    virtual WorkspaceObserverId addDistributedObserver(
        const QString& name, std::function<void(const QString& name, const QVariantMap& userInfo)> handler) = 0;
    virtual void removeObserver(WorkspaceObserverId observer) = 0;
};

} // namespace vesk::platform
