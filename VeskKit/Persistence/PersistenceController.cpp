#include "VeskKit/Persistence/PersistenceController.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Persistence/PersistenceHealth.h"

#include <QDir>
#include <QStandardPaths>

#include <mutex>

namespace vesk {

VESK_LOGGING_CATEGORY(lcPersistenceController, "Persistence")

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

PersistenceController& PersistenceController::shared() {
    static PersistenceController controller;
    return controller;
}

void PersistenceController::register_(std::shared_ptr<ModelContainer> container) {
    std::lock_guard lock(m_mutex);
    m_registered = std::move(container);
}

std::shared_ptr<ModelContainer> PersistenceController::container() {
    std::lock_guard lock(m_mutex);
    if (m_registered) return m_registered;
    qCCritical(lcPersistenceController)
        << "PersistenceController.container accessed before AppEnvironment registered the live container — falling back "
           "to a throwaway in-memory store; on-device memory/History operations this session will NOT touch the real store";
    try {
        m_registered = makeInMemoryContainer();
    } catch (const std::exception&) {
        try {
            m_registered = makeInMemoryContainer();
        } catch (const std::exception& error) {
            qFatal("the capture store schema is unusable: %s", error.what());
        }
    }
    return m_registered;
}

QString PersistenceController::storeURL() {
    return QDir(supportDirectoryURL()).filePath(CaptureStoreFile::storeFileName);
}

std::shared_ptr<ModelContainer> PersistenceController::makeContainer() {
    return makeContainer(storeURL());
}

std::shared_ptr<ModelContainer> PersistenceController::makeContainer(const QString& storePath) {
    return CaptureStoreFile::makeContainer(storePath);
}

std::shared_ptr<ModelContainer> PersistenceController::makeInMemoryContainer() {
    return CaptureStoreFile::makeInMemoryContainer();
}

QString PersistenceController::appScopedSupportDirectoryURL() {
    return QDir(supportDirectoryURL()).filePath(QStringLiteral("Vesk"));
}

} // namespace vesk
