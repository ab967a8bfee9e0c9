#pragma once

// The workspace of the simulated desktop: its running hosts, activation by
// each host's rules, the window stack, screens and notifications.

#include "Platform/Workspace.h"

#include <map>
#include <vector>

namespace vesk::platform::sim {

class SimDesktop;

class SimWorkspace final : public Workspace {
public:
    explicit SimWorkspace(SimDesktop& desktop);

    std::optional<RunningApplication> frontmostApplication() override;
    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> application(std::int32_t pid) override;
    std::vector<RunningApplication> applications(const QString& bundleIdentifier) override;
    std::int32_t ownPid() override;
    std::optional<QString> ownBundleIdentifier() override;
    bool activate(std::int32_t pid) override;
    bool openUrl(const QUrl& url) override;
    std::optional<QString> applicationPath(const QString& bundleIdentifier) override;
    // A running application comes forward; an installed one is launched as
    // a plain host. The completion runs on the desktop's thread once the
    // application is active (after its activation delay).
    void openApplication(const QString& applicationPath, OpenApplicationCompletion completion) override;
    QImage icon(const QString& applicationPath) override;
    std::vector<WindowInfo> onScreenWindows() override;
    std::vector<ScreenInfo> screens() override;
    bool isVoiceOverEnabled() override;
    WorkspaceObserverId addObserver(
        WorkspaceNotification notification,
        std::function<void(WorkspaceNotification, const std::optional<RunningApplication>&)> handler) override;
    WorkspaceObserverId addDistributedObserver(
        const QString& name, std::function<void(const QString& name, const QVariantMap& userInfo)> handler) override;
    void removeObserver(WorkspaceObserverId observer) override;

    // Test options and events.
    void setVoiceOverEnabled(bool enabled);
    void setOpenUrlSucceeds(bool succeeds);
    std::vector<QUrl> openedUrls() const;
    // Applications known on disk that are not running.
    void installApplication(const QString& bundleIdentifier, const QString& path);
    // Delivered on the desktop's thread, after the current work.
    void post(WorkspaceNotification notification, std::optional<RunningApplication> application = std::nullopt);
    void postDistributed(const QString& name, const QVariantMap& userInfo = {});

private:
    using Handler = std::function<void(WorkspaceNotification, const std::optional<RunningApplication>&)>;
    using DistributedHandler = std::function<void(const QString&, const QVariantMap&)>;

    SimDesktop& m_desktop;
    WorkspaceObserverId m_nextId = 1;
    std::map<WorkspaceObserverId, std::pair<WorkspaceNotification, std::shared_ptr<Handler>>> m_observers;
    std::map<WorkspaceObserverId, std::pair<QString, std::shared_ptr<DistributedHandler>>> m_distributed;
    std::map<QString, QString> m_installed;
    std::vector<QUrl> m_opened;
    bool m_voiceOver = false;
    bool m_openUrlSucceeds = true;
};

} // namespace vesk::platform::sim
