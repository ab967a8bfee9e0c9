#include "VeskKit/Persistence/PersistenceEvents.h"

#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Sqlite.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Persistence/PersistenceHealth.h"

namespace vesk::persistence {

QString errorDetail(const std::exception& error) {
    if (auto repair = dynamic_cast<const PersistenceMigrationError*>(&error))
        return QStringLiteral("error=%1#%2").arg(PersistenceMigrationError::domain).arg(repair->code());
    if (auto sqlite = dynamic_cast<const SqliteError*>(&error))
        return QStringLiteral("error=SQLite#%1").arg(sqlite->extendedCode());
    if (auto file = dynamic_cast<const FileError*>(&error))
        return QStringLiteral("error=File#%1").arg(file->errorNumber());
    if (auto json = dynamic_cast<const JsonDecodeError*>(&error))
        return QStringLiteral("error=JSON#%1").arg(int(json->kind()));
    return QStringLiteral("error=Vesk#0");
}

void publish(AppEvent::Category category, AppEvent::Severity severity, const QString& label,
             const std::optional<QString>& detail) {
    AppEventBus::shared().publish(category, severity, label, detail);
}

} // namespace vesk::persistence
