#pragma once

// The workspace over Qt: screens, URL opening and this process's own
// windows and activation. Linux offers no portable view of other
// applications, so only this process is listed as running; activation of
// another process is refused. Sleep, wake and screen lock reach observers
// once `followSession` ties the workspace to the session's signals; the
// appearance notification is never posted.

#include "Platform/Workspace.h"

#include "Platform/Linux/SessionSignals.h"

#include <QObject>

#include <map>
#include <memory>
#include <mutex>

namespace vesk::platform {

class QtWorkspace final : public Workspace {
public:
    explicit QtWorkspace(QString ownBundleIdentifier = QStringLiteral("dev.tarnel.vesk"));
    ~QtWorkspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> application(std::int32_t pid) override;
    std::vector<RunningApplication> applications(const QString& bundleIdentifier) override;
    std::int32_t ownPid() override;
    std::optional<QString> ownBundleIdentifier() override;
    bool activate(std::int32_t pid) override;
    bool openUrl(const QUrl& url) override;
    std::optional<QString> applicationPath(const QString& bundleIdentifier) override;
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

    // Posts willSleep and didWake, and the screen lock and unlock
    // notifications, as the session announces them. Both must outlive this.
    void followSession(PowerEvents& power, ScreenLockEvents& lock);

private:
    using Handler = std::function<void(WorkspaceNotification, const std::optional<RunningApplication>&)>;
    RunningApplication own() const;
    void notify(WorkspaceNotification notification);
    void postDistributed(const QString& name);

    QString m_bundleIdentifier;
    std::unique_ptr<QObject> m_context;
    std::mutex m_mutex;
    WorkspaceObserverId m_nextId = 1;
    std::map<WorkspaceObserverId, std::pair<WorkspaceNotification, std::shared_ptr<Handler>>> m_observers;
    using DistributedHandler = std::function<void(const QString&, const QVariantMap&)>;
    std::map<WorkspaceObserverId, std::pair<QString, std::shared_ptr<DistributedHandler>>> m_distributed;
};

} // namespace vesk::platform
