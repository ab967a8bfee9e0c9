#include "Platform/Sim/SimWorkspace.h"

#include "Platform/Sim/Desktop.h"

#include <QColor>

namespace vesk::platform::sim {

SimWorkspace::SimWorkspace(SimDesktop& desktop) : m_desktop(desktop) {}

std::optional<RunningApplication> SimWorkspace::frontmostApplication() {
    auto* host = m_desktop.frontmost();
    if (!host) return std::nullopt;
    return host->info();
}

std::vector<RunningApplication> SimWorkspace::runningApplications() {
    std::vector<RunningApplication> result;
    for (auto* host : m_desktop.hosts()) result.push_back(host->info());
    return result;
}

std::optional<RunningApplication> SimWorkspace::application(std::int32_t pid) {
    auto* host = m_desktop.host(pid);
    if (!host) return std::nullopt;
    return host->info();
}

std::vector<RunningApplication> SimWorkspace::applications(const QString& bundleIdentifier) {
    std::vector<RunningApplication> result;
    for (auto* host : m_desktop.hosts()) {
        if (host->bundleIdentifier() == bundleIdentifier) result.push_back(host->info());
    }
    return result;
}

std::int32_t SimWorkspace::ownPid() {
    return m_desktop.options().ownPid;
}

std::optional<QString> SimWorkspace::ownBundleIdentifier() {
    return m_desktop.options().ownBundleIdentifier;
}

bool SimWorkspace::activate(std::int32_t pid) {
    std::lock_guard lock(m_desktop.mutex());
    auto* host = m_desktop.host(pid);
    if (!host || host->spec().refusesActivation) return false;
    const auto delay = host->spec().activationDelay;
    if (delay <= Duration::zero()) {
        m_desktop.activate(*host);
    } else {
        m_desktop.after(delay, [this, instance = host->instance()] {
            std::lock_guard lock(m_desktop.mutex());
            if (auto* late = m_desktop.hostByInstance(instance)) m_desktop.activate(*late);
        });
    }
    return true;
}

bool SimWorkspace::openUrl(const QUrl& url) {
    std::lock_guard lock(m_desktop.mutex());
    m_opened.push_back(url);
    return m_openUrlSucceeds;
}

std::optional<QString> SimWorkspace::applicationPath(const QString& bundleIdentifier) {
    std::lock_guard lock(m_desktop.mutex());
    for (auto* host : m_desktop.hosts()) {
        if (host->bundleIdentifier() == bundleIdentifier && !host->spec().bundlePath.isEmpty()) {
            return host->spec().bundlePath;
        }
    }
    const auto it = m_installed.find(bundleIdentifier);
    if (it != m_installed.end()) return it->second;
    return std::nullopt;
}

void SimWorkspace::openApplication(const QString& applicationPath, OpenApplicationCompletion completion) {
    HostApp* target = nullptr;
    std::optional<QString> installed;
    {
        std::lock_guard lock(m_desktop.mutex());
        for (auto* host : m_desktop.hosts()) {
            if (host->spec().bundlePath == applicationPath) target = host;
        }
        for (const auto& [bundleIdentifier, path] : m_installed) {
            if (path == applicationPath) installed = bundleIdentifier;
        }
    }
    if (!target && installed) {
        auto spec = HostSpec::nativeApp(*installed);
        spec.bundlePath = applicationPath;
        target = &m_desktop.launch(std::move(spec));
    }
    if (!target) {
        m_desktop.after(Duration::zero(), [completion = std::move(completion)] {
            completion(std::nullopt, QStringLiteral("The application can't be opened."));
        });
        return;
    }
    if (!activate(target->pid())) {
        m_desktop.after(Duration::zero(), [completion = std::move(completion)] {
            completion(std::nullopt, QStringLiteral("The application refused to come forward."));
        });
        return;
    }
    m_desktop.after(target->spec().activationDelay, [completion = std::move(completion), pid = target->pid()] {
        completion(pid, std::nullopt);
    });
}

QImage SimWorkspace::icon(const QString& applicationPath) {
    // A plain tile whose colour follows the path, so icons differ by application.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv(int(qHash(applicationPath) % 360), 160, 200));
    return image;
}

std::vector<WindowInfo> SimWorkspace::onScreenWindows() {
    std::lock_guard lock(m_desktop.mutex());
    std::vector<WindowInfo> result;
    for (auto* window : m_desktop.windowStack()) {
        auto* host = window->host();
        if (!host || !host->isRunning() || !window->isVisible()) continue;
        result.push_back(WindowInfo{host->pid(), host->name(), window->number(), window->layer(), window->frame(), true});
    }
    return result;
}

std::vector<ScreenInfo> SimWorkspace::screens() {
    return m_desktop.options().screens;
}

bool SimWorkspace::isVoiceOverEnabled() {
    std::lock_guard lock(m_desktop.mutex());
    return m_voiceOver;
}

WorkspaceObserverId SimWorkspace::addObserver(WorkspaceNotification notification, Handler handler) {
    std::lock_guard lock(m_desktop.mutex());
    const auto id = m_nextId++;
    m_observers[id] = {notification, std::make_shared<Handler>(std::move(handler))};
    return id;
}

WorkspaceObserverId SimWorkspace::addDistributedObserver(const QString& name, DistributedHandler handler) {
    std::lock_guard lock(m_desktop.mutex());
    const auto id = m_nextId++;
    m_distributed[id] = {name, std::make_shared<DistributedHandler>(std::move(handler))};
    return id;
}

void SimWorkspace::removeObserver(WorkspaceObserverId observer) {
    std::lock_guard lock(m_desktop.mutex());
    m_observers.erase(observer);
    m_distributed.erase(observer);
}

void SimWorkspace::setVoiceOverEnabled(bool enabled) {
    std::lock_guard lock(m_desktop.mutex());
    m_voiceOver = enabled;
}

void SimWorkspace::setOpenUrlSucceeds(bool succeeds) {
    std::lock_guard lock(m_desktop.mutex());
    m_openUrlSucceeds = succeeds;
}

std::vector<QUrl> SimWorkspace::openedUrls() const {
    std::lock_guard lock(m_desktop.mutex());
    return m_opened;
}

void SimWorkspace::installApplication(const QString& bundleIdentifier, const QString& path) {
    std::lock_guard lock(m_desktop.mutex());
    m_installed[bundleIdentifier] = path;
}

// Observers are taken when the notification is posted: one added later
// does not hear it, one removed meanwhile hears nothing more.
void SimWorkspace::post(WorkspaceNotification notification, std::optional<RunningApplication> application) {
    std::vector<std::weak_ptr<Handler>> handlers;
    {
        std::lock_guard lock(m_desktop.mutex());
        for (const auto& [id, entry] : m_observers) {
            if (entry.first == notification) handlers.push_back(entry.second);
        }
    }
    m_desktop.after(Duration::zero(), [handlers, notification, application] {
        for (const auto& weak : handlers) {
            if (auto handler = weak.lock()) (*handler)(notification, application);
        }
    });
}

void SimWorkspace::postDistributed(const QString& name, const QVariantMap& userInfo) {
    std::vector<std::weak_ptr<DistributedHandler>> handlers;
    {
        std::lock_guard lock(m_desktop.mutex());
        for (const auto& [id, entry] : m_distributed) {
            if (entry.first == name) handlers.push_back(entry.second);
        }
    }
    m_desktop.after(Duration::zero(), [handlers, name, userInfo] {
        for (const auto& weak : handlers) {
            if (auto handler = weak.lock()) (*handler)(name, userInfo);
        }
    });
}

} // namespace vesk::platform::sim
