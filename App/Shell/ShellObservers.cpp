#include "App/Shell/ShellObservers.h"

#include "VeskKit/Core/Async.h"

#include <QGuiApplication>
#include <QTimer>

namespace vesk::app {

ShellObservers::ShellObservers(platform::UserDefaults& standardDefaults, platform::Appearance& appearance,
                               AuthController* auth, Hooks hooks, QObject* parent)
    : QObject(parent), m_defaults(standardDefaults), m_appearance(appearance), m_auth(auth), m_hooks(std::move(hooks)) {}

void ShellObservers::observeAuth() {
    if (!m_auth) return;
    m_lastKnownSignedIn = m_auth->isSignedIn();
    m_lastKnownTenant = m_auth->authenticatedTenantScope();
    connect(m_auth, &AuthController::isSignedInChanged, this, &ShellObservers::signInChanged);
    connect(m_auth, &AuthController::authenticatedTenantScopeChanged, this, &ShellObservers::tenantChanged);
}

void ShellObservers::signInChanged() {
    if (!m_auth) return;
    const bool signedIn = m_auth->isSignedIn();
    const std::optional<bool> previous = std::exchange(m_lastKnownSignedIn, signedIn);
    if (previous == true && !signedIn) {
        m_hooks.handleSignInChange(false);
        m_hooks.signedOutHideOrb(); // at once, without the hide confirmation
        return;
    }
    m_hooks.readinessRefresh();
    if (signedIn) {
        m_hooks.handleSignInChange(true);
        m_hooks.restoreConversation();
    }
}

void ShellObservers::tenantChanged() {
    if (!m_auth) return;
    const auto scope = m_auth->authenticatedTenantScope();
    if (scope == m_lastKnownTenant) return;
    m_lastKnownTenant = scope;
    m_hooks.handleTenantChange(scope);
    m_hooks.readinessRefresh();
    m_hooks.restoreConversation();
}

void ShellObservers::installAuthValidation(platform::PowerEvents* power) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) applicationBecameActive();
    });
    if (power) connect(power, &platform::PowerEvents::didWake, this, &ShellObservers::systemWoke);
}

void ShellObservers::applicationBecameActive() {
    if (m_hooks.onActivation) m_hooks.onActivation();
    m_hooks.readinessRefresh();
    triggerAuthRefresh(KratosAuthService::RefreshTrigger::activation);
}

void ShellObservers::systemWoke() {
    if (m_hooks.onWake) m_hooks.onWake();
    m_hooks.readinessRefresh();
    triggerAuthRefresh(KratosAuthService::RefreshTrigger::wake);
}

void ShellObservers::triggerAuthRefresh(KratosAuthService::RefreshTrigger trigger) {
    if (!m_auth || !m_auth->isSignedIn()) return;
    spawn([auth = m_auth](CancellationToken) -> QCoro::Task<void> {
        if (auth) co_await auth->revalidateSession();
    });
    if (m_auth->needsAccessRemint())
        spawn([auth = m_auth, trigger](CancellationToken) -> QCoro::Task<void> {
            if (auth) co_await auth->refreshAccessNow(trigger);
        });
}

void ShellObservers::installURLHandler(platform::URLSchemeEvents& urls) {
    urls.setHandler([self = QPointer<ShellObservers>(this)](const QUrl& url) {
        // The controller checks every link against a flow it started itself.
        if (self && self->m_auth) self->m_auth->handleDeepLink(url);
    });
}

void ShellObservers::observeAppearance() {
    stopObservingAppearance();
    m_appearanceConnection = connect(&m_appearance, &platform::Appearance::changed, this, &ShellObservers::appearanceChanged);
    m_defaultsConnection = connect(&m_defaults, &platform::UserDefaults::changed, this, [this](const QString& key) {
        if (key == appAppearance::defaultsKey) appearanceChanged();
    });
}

void ShellObservers::stopObservingAppearance() {
    disconnect(m_appearanceConnection);
    disconnect(m_defaultsConnection);
}

PageStyle ShellObservers::currentOrbPage() const {
    return appAppearance::currentOrbPage(m_defaults, m_appearance.colorScheme());
}

void ShellObservers::appearanceChanged() {
    // On the next turn: a settings write may arrive from a binding mid-update.
    QTimer::singleShot(0, this, [this] { m_hooks.applyOrbPage(currentOrbPage()); });
}

} // namespace vesk::app
