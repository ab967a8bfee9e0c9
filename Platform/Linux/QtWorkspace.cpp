#include "Platform/Linux/QtWorkspace.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <algorithm>

namespace vesk::platform {

namespace {

// Qt's GUI objects belong to the main thread.
template <typename F>
auto onMainThread(F fn) -> decltype(fn()) {
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return fn();
    decltype(fn()) result{};
    QMetaObject::invokeMethod(app, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
    return result;
}

bool isGuiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

QtWorkspace::QtWorkspace(QString ownBundleIdentifier)
    : m_bundleIdentifier(std::move(ownBundleIdentifier)), m_context(std::make_unique<QObject>()) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::applicationStateChanged, m_context.get(),
                         [this](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive) notify(WorkspaceNotification::didActivateApplication);
                         });
    }
}

QtWorkspace::~QtWorkspace() = default;

RunningApplication QtWorkspace::own() const {
    RunningApplication app;
    app.pid = std::int32_t(QCoreApplication::applicationPid());
    app.bundleIdentifier = m_bundleIdentifier;
    app.localizedName = QCoreApplication::applicationName();
    app.activationPolicy = ActivationPolicy::accessory;
    app.bundlePath = QCoreApplication::applicationDirPath();
    app.executablePath = QCoreApplication::applicationFilePath();
    return app;
}

std::optional<RunningApplication> QtWorkspace::frontmostApplication() {
    const bool active = onMainThread([] {
        return isGuiApplication() && QGuiApplication::applicationState() == Qt::ApplicationActive;
    });
    if (!active) return std::nullopt;
    return own();
}

std::vector<RunningApplication> QtWorkspace::runningApplications() {
    return {own()};
}

std::optional<RunningApplication> QtWorkspace::application(std::int32_t pid) {
    if (pid != ownPid()) return std::nullopt;
    return own();
}

std::vector<RunningApplication> QtWorkspace::applications(const QString& bundleIdentifier) {
    if (bundleIdentifier != m_bundleIdentifier) return {};
    return {own()};
}

std::int32_t QtWorkspace::ownPid() {
    return std::int32_t(QCoreApplication::applicationPid());
}

std::optional<QString> QtWorkspace::ownBundleIdentifier() {
    return m_bundleIdentifier;
}

bool QtWorkspace::activate(std::int32_t pid) {
    if (pid != ownPid()) return false;
    return onMainThread([] {
        if (!isGuiApplication()) return false;
        for (auto* window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible()) {
                window->requestActivate();
                return true;
            }
        }
        return false;
    });
}

bool QtWorkspace::openUrl(const QUrl& url) {
    return onMainThread([&] { return QDesktopServices::openUrl(url); });
}

std::optional<QString> QtWorkspace::applicationPath(const QString& bundleIdentifier) {
    if (bundleIdentifier != m_bundleIdentifier) return std::nullopt;
    return QCoreApplication::applicationDirPath();
}

QImage QtWorkspace::icon(const QString&) {
    return onMainThread([] {
        if (!isGuiApplication()) return QImage();
        const auto icon = QGuiApplication::windowIcon();
        return icon.isNull() ? QImage() : icon.pixmap(64, 64).toImage();
    });
}

std::vector<WindowInfo> QtWorkspace::onScreenWindows() {
    return onMainThread([this] {
        std::vector<WindowInfo> result;
        if (!isGuiApplication()) return result;
        const auto name = QCoreApplication::applicationName();
        for (auto* window : QGuiApplication::topLevelWindows()) {
            if (!window->isVisible()) continue;
            result.push_back(WindowInfo{ownPid(), name, std::int64_t(window->winId()), 0,
                                        QRectF(window->geometry()), true});
        }
        return result;
    });
}

std::vector<ScreenInfo> QtWorkspace::screens() {
    return onMainThread([] {
        std::vector<ScreenInfo> result;
        if (!isGuiApplication()) return result;
        auto all = QGuiApplication::screens();
        // The primary screen comes first, as the main screen.
        std::stable_partition(all.begin(), all.end(), [](QScreen* s) { return s == QGuiApplication::primaryScreen(); });
        std::uint32_t number = 1;
        for (auto* screen : all) {
            result.push_back(ScreenInfo{number++, QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
        }
        return result;
    });
}

bool QtWorkspace::isVoiceOverEnabled() {
    return false;
}

WorkspaceObserverId QtWorkspace::addObserver(WorkspaceNotification notification, Handler handler) {
    std::lock_guard lock(m_mutex);
    const auto id = m_nextId++;
    m_observers[id] = {notification, std::make_shared<Handler>(std::move(handler))};
    return id;
}

WorkspaceObserverId QtWorkspace::addDistributedObserver(const QString& name, DistributedHandler handler) {
    std::lock_guard lock(m_mutex);
    const auto id = m_nextId++;
    m_distributed[id] = {name, std::make_shared<DistributedHandler>(std::move(handler))};
    return id;
}

void QtWorkspace::followSession(PowerEvents& power, ScreenLockEvents& lock) {
    QObject::connect(&power, &PowerEvents::willSleep, m_context.get(), [this] { notify(WorkspaceNotification::willSleep); });
    QObject::connect(&power, &PowerEvents::didWake, m_context.get(), [this] { notify(WorkspaceNotification::didWake); });
    QObject::connect(&lock, &ScreenLockEvents::screenLocked, m_context.get(),
                     [this] { postDistributed(QString::fromLatin1(distributedNotification::screenIsLocked)); });
    QObject::connect(&lock, &ScreenLockEvents::screenUnlocked, m_context.get(),
                     [this] { postDistributed(QString::fromLatin1(distributedNotification::screenIsUnlocked)); });
}

void QtWorkspace::postDistributed(const QString& name) {
    std::vector<std::shared_ptr<DistributedHandler>> handlers;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, entry] : m_distributed) {
            if (entry.first == name) handlers.push_back(entry.second);
        }
    }
    for (const auto& handler : handlers) (*handler)(name, {});
}

void QtWorkspace::removeObserver(WorkspaceObserverId observer) {
    std::lock_guard lock(m_mutex);
    m_observers.erase(observer);
    m_distributed.erase(observer);
}

void QtWorkspace::notify(WorkspaceNotification notification) {
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, entry] : m_observers) {
            if (entry.first == notification) handlers.push_back(entry.second);
        }
    }
    const bool aboutAnApplication = notification == WorkspaceNotification::didActivateApplication ||
                                    notification == WorkspaceNotification::didLaunchApplication ||
                                    notification == WorkspaceNotification::didTerminateApplication;
    const auto app = aboutAnApplication ? std::optional<RunningApplication>(own()) : std::nullopt;
    for (const auto& handler : handlers) (*handler)(notification, app);
}

} // namespace vesk::platform
