#pragma once

#include "VeskKit/Contracts/CaptureTenantScope.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vesk::app {

// The active organisation and workspace. The organisation service client
// that lists and switches workspaces comes with its own pages; until then
// the context follows the signed-in account's tenant scope.
class OrgContextController : public QObject {
    Q_OBJECT
public:
    static inline const QString didChangeNotification = QStringLiteral("dev.tarnel.vesk.orgContextDidChange");

    explicit OrgContextController(QObject* parent = nullptr) : QObject(parent) {}

    const std::optional<CaptureTenantScope>& activeTenantScope() const { return m_active; }
    // The account's personal workspace; the active one until workspaces can be listed.
    const std::optional<CaptureTenantScope>& defaultPersonalTenantScope() const { return m_active; }

    // True when the context changed.
    bool adoptAuthenticatedTenantScope(const std::optional<CaptureTenantScope>& scope);
    void reset() { adoptAuthenticatedTenantScope(std::nullopt); }
    QCoro::Task<void> refresh() { co_return; }

signals:
    void activeTenantScopeChanged();

private:
    std::optional<CaptureTenantScope> m_active;
};

} // namespace vesk::app
