#include "App/Shell/MainWindowLaunchPolicy.h"

#include "VeskKit/Core/Time.h"

#include <QGuiApplication>

namespace vesk::app {

namespace MainWindowLaunchPolicy {

QString name(Decision decision) {
    switch (decision) {
    case Decision::present: return QStringLiteral("present");
    case Decision::suppress: return QStringLiteral("suppress");
    case Decision::awaitSignIn: return QStringLiteral("awaitSignIn");
    }
    return {};
}

bool launchedAsLoginItem(const platform::LaunchEnvironment& launch) { return launch.hasArgument(loginItemArgument); }

bool consumeUpdateRelaunch(platform::UserDefaults& defaults, const QDateTime& now) {
    const auto stored = defaults.doubleValue(updateRelaunchKey);
    if (!stored) return false;
    defaults.remove(updateRelaunchKey);
    const double age = fromReferenceSeconds(*stored).msecsTo(now) / 1000.0;
    return age >= 0 && age <= 120;
}

} // namespace MainWindowLaunchPolicy

bool QtApplicationActivation::isActive() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void QtApplicationActivation::activateIgnoringOtherApps() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible()) window->requestActivate();
}

using MainWindowLaunchPolicy::Decision;

QuietLaunch::QuietLaunch(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

QuietLaunch::~QuietLaunch() = default;

void QuietLaunch::after(Duration delay, std::function<void()> fn) {
    m_deps.clock.schedule(delay, [alive = std::weak_ptr<bool>(m_alive), fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

void QuietLaunch::arm(bool launchedAsLoginItem, bool updateRelaunch, bool permissionRelaunch) {
    m_launchedAsLoginItem = m_launchedAsLoginItem || launchedAsLoginItem;
    m_updateRelaunch = updateRelaunch;
    m_permissionRelaunch = permissionRelaunch;
    m_state = State::pending;
    after(pendingLimit, [this] {
        if (m_state == State::pending) m_state = State::idle; // the window never came
    });
}

Decision QuietLaunch::decision() const {
    const bool granted = m_deps.permissionsGranted();
    Decision candidate = Decision::suppress;
    if (const auto route = m_deps.route()) {
        switch (*route) {
        case AuthController::Route::restoring: candidate = Decision::awaitSignIn; break;
        case AuthController::Route::signedIn: candidate = Decision::suppress; break;
        case AuthController::Route::signedOut: candidate = Decision::present; break;
        }
    }
    const bool quietKind = m_launchedAsLoginItem || m_updateRelaunch;
    if (quietKind && m_deps.onboarded() && granted && !m_permissionRelaunch) return candidate;
    return Decision::present;
}

bool QuietLaunch::hideMainWindowForQuietLaunch(QWindow* window) {
    if (m_state != State::pending) return false;
    m_state = State::idle;
    if (!m_launchedAsLoginItem && !m_updateRelaunch) return false;
    const Decision decided = decision();
    auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    m_deps.bus.publish(AppEvent::Category::app, AppEvent::Severity::info, QStringLiteral("app.launchWindow"),
                       QStringLiteral("decision=") + MainWindowLaunchPolicy::name(decided) +
                           QStringLiteral(" login_item=") + flag(m_launchedAsLoginItem) +
                           QStringLiteral(" update_relaunch=") + flag(m_updateRelaunch));
    if (decided == Decision::present || !window) return false;

    m_window = window;
    if (!m_deps.openMainWindow())
        m_deps.installOpenMainWindow([alive = std::weak_ptr<bool>(m_alive), this] {
            if (alive.lock()) setMainWindowActive(true);
        });
    window->setOpacity(0);
    window->hide();
    after(Duration::zero(), [this, target = QPointer<QWindow>(window)] {
        if (target && target == m_window) target->hide();
    });
    m_deps.windowChanged(false);
    if (m_deps.activation.policy() != ActivationPolicy::accessory) m_deps.activation.setPolicy(ActivationPolicy::accessory);

    if (decided == Decision::suppress) {
        settle();
        return true;
    }
    m_state = State::awaitingSignIn;
    awaitSignIn();
    after(signInWait, [this] {
        if (m_state == State::awaitingSignIn) setMainWindowActive(true);
    });
    return true;
}

void QuietLaunch::awaitSignIn() {
    if (m_state != State::awaitingSignIn) return;
    switch (decision()) {
    case Decision::present: setMainWindowActive(true); break;
    case Decision::suppress: settle(); break;
    case Decision::awaitSignIn:
        if (!m_deps.route()) setMainWindowActive(true);
        break; // routeChanged() runs this step again
    }
}

void QuietLaunch::settle() {
    m_state = State::settled;
    m_sessionWatchDeadline = m_deps.clock.uptime() + sessionWatch;
    observeSession();
    if (m_deps.activation.isActive()) {
        if (const auto previous = m_deps.lastExternalApp(); previous && !previous->terminated)
            m_deps.workspace.activate(previous->pid);
    }
    after(closeDelay, [this] {
        if (m_state != State::settled || !m_deps.mainWindowOpenActionCaptured() || !m_window) return;
        QPointer<QWindow> window = m_window;
        m_window.clear();
        window->hide();
        window->setOpacity(1);
        window->close();
    });
}

void QuietLaunch::observeSession() {
    if (!m_sessionWatchDeadline || m_deps.clock.uptime() >= *m_sessionWatchDeadline) return;
    const auto route = m_deps.route();
    if (!route) return;
    if (*route != AuthController::Route::signedOut) return; // routeChanged() looks again
    m_sessionWatchDeadline.reset();
    m_deps.pendingWindowSource(QStringLiteral("signIn"));
    if (auto open = m_deps.openMainWindow())
        open();
    else
        setMainWindowActive(true);
}

void QuietLaunch::routeChanged() {
    if (m_state == State::awaitingSignIn) awaitSignIn();
    else observeSession();
}

void QuietLaunch::setMainWindowActive(bool open) {
    m_deps.windowChanged(open);
    if (!open) {
        if (m_deps.activation.policy() != ActivationPolicy::accessory)
            m_deps.activation.setPolicy(ActivationPolicy::accessory);
        return;
    }
    m_state = State::idle;
    if (QPointer<QWindow> window = m_window) {
        m_window.clear();
        window->setOpacity(1);
        if (!window->isVisible()) {
            window->show();
            window->requestActivate();
        }
    }
    if (m_deps.activation.policy() != ActivationPolicy::regular) m_deps.activation.setPolicy(ActivationPolicy::regular);
    m_deps.activation.activateIgnoringOtherApps();
}

bool QuietLaunch::handleReopen() {
    m_deps.pendingWindowSource(QStringLiteral("dock"));
    if (auto open = m_deps.openMainWindow()) open();
    return true;
}

} // namespace vesk::app
