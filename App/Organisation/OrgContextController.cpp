#include "App/Organisation/OrgContextController.h"

#include "VeskKit/Core/NotificationCenter.h"

namespace vesk::app {

bool OrgContextController::adoptAuthenticatedTenantScope(const std::optional<CaptureTenantScope>& scope) {
    if (scope == m_active) return false;
    m_active = scope;
    emit activeTenantScopeChanged();
    NotificationCenter::default_().post(didChangeNotification);
    return true;
}

} // namespace vesk::app
