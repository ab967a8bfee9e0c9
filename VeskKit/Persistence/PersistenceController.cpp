#include "VeskKit/Persistence/PersistenceController.h"

#include <QDir>
#include <QStandardPaths>

#include <mutex>

namespace vesk {

namespace {
std::mutex overrideMutex;
std::optional<QString> overridePath;
} // namespace

QString PersistenceController::supportDirectoryURL() {
    std::optional<QString> base;
    {
        std::lock_guard lock(overrideMutex);
        base = overridePath;
    }
    if (!base) base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!base->isEmpty() && QDir().mkpath(*base)) return QDir::cleanPath(*base);
    return QDir::cleanPath(QDir::tempPath());
}

void PersistenceController::setSupportDirectoryOverride(std::optional<QString> path) {
    std::lock_guard lock(overrideMutex);
    overridePath = std::move(path);
}

} // namespace vesk
