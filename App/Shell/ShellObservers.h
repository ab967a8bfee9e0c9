#pragma once

#include "App/Shell/AppAppearance.h"
#include "Platform/Appearance.h"
#include "Platform/PowerEvents.h"
#include "Platform/URLSchemeEvents.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Auth/AuthController.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace vesk::app {

// Keeps the application in step with what happens outside it: the sign-in
// state and tenant of the auth controller, the application becoming active
// and the machine waking, the appearance, and links the desktop opens with
// the program. Main thread only.
class ShellObservers : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The orb's page style follows the appearance.
        std::function<void(PageStyle)> applyOrbPage;
        // Re-evaluates the orb's visibility and prepares capture.
        std::function<void()> readinessRefresh;
        std::function<void(bool signedIn)> handleSignInChange;
        std::function<void()> signedOutHideOrb;
        std::function<void(const std::optional<CaptureTenantScope>&)> handleTenantChange;
        // After a sign-in or tenant change: an open conversation comes back.
        std::function<void()> restoreConversation;
        // Activation and wake: permissions, the style catalog, history sync,
        // retryable audio (each neighbour's own refresh).
        std::function<void()> onActivation;
        std::function<void()> onWake;
    };

    ShellObservers(platform::UserDefaults& standardDefaults, platform::Appearance& appearance, AuthController* auth,
                   Hooks hooks, QObject* parent = nullptr);

    // Seeds the remembered sign-in and tenant (launch) and follows them.
    void observeAuth();
    // Revalidates the session when the application becomes active or the machine wakes.
    void installAuthValidation(platform::PowerEvents* power);
    // Links the desktop opens with the program go to the auth controller only.
    void installURLHandler(platform::URLSchemeEvents& urls);
    void observeAppearance();
    void stopObservingAppearance();

    // The page the orb should show now.
    PageStyle currentOrbPage() const;
    void applicationBecameActive();
    void systemWoke();

private:
    void signInChanged();
    void tenantChanged();
    void triggerAuthRefresh(KratosAuthService::RefreshTrigger trigger);
    void appearanceChanged();

    platform::UserDefaults& m_defaults;
    platform::Appearance& m_appearance;
    QPointer<AuthController> m_auth;
    Hooks m_hooks;
    std::optional<bool> m_lastKnownSignedIn;
    std::optional<CaptureTenantScope> m_lastKnownTenant;
    QMetaObject::Connection m_defaultsConnection;
    QMetaObject::Connection m_appearanceConnection;
};

} // namespace vesk::app
