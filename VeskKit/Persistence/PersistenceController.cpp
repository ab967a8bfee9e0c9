#include "VeskKit/Persistence/PersistenceController.h"

#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Persistence/CaptureJournal.h"
#include "VeskKit/Persistence/PersistenceHealth.h"
#include "VeskKit/Persistence/TakeLedger.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>
#include <set>

namespace vesk {

VESK_LOGGING_CATEGORY(lcPersistenceController, "Persistence")

namespace {
std::mutex overrideMutex;
std::optional<QString> overridePath;

std::mutex movedMutex;
std::set<QString> movedSupportFolders;

// Earlier versions kept the store, its journal and the ledgers directly in
// the shared support folder. The store moves with its WAL companions, and
// only when the private folder has none of its own, so nothing is mixed.
void moveLegacyCaptureFiles(const QDir& from, const QDir& to) {
    const QString store = CaptureStoreFile::storeFileName;
    const QStringList groups[] = {
        {store, store + QStringLiteral("-wal"), store + QStringLiteral("-shm")},
        {CaptureJournal::fileName},
        {QStringLiteral("TakeLedgers")},
    };
    for (const QStringList& names : groups) {
        if (!QFileInfo::exists(from.filePath(names.first()))) continue;
        const bool occupied = std::any_of(names.begin(), names.end(),
                                          [&](const QString& name) { return QFileInfo::exists(to.filePath(name)); });
        if (occupied) continue;
        for (const QString& name : names) {
            if (QFileInfo::exists(from.filePath(name)) && !QDir().rename(from.filePath(name), to.filePath(name)))
                qCWarning(lcPersistenceController) << "could not move" << name << "into" << to.path();
        }
    }
}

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
    return QDir(captureStoreDirectoryURL()).filePath(CaptureStoreFile::storeFileName);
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

QString PersistenceController::captureStoreDirectoryURL() {
    const QString support = supportDirectoryURL();
    const QString folder = appScopedSupportDirectoryURL();
    try {
        ensurePrivateDirectory(folder);
    } catch (const FileError& error) {
        qCWarning(lcPersistenceController) << "capture store stays in the support folder:" << error.what();
        return support;
    }
    std::lock_guard lock(movedMutex);
    if (movedSupportFolders.insert(support).second) moveLegacyCaptureFiles(QDir(support), QDir(folder));
    return folder;
}

} // namespace vesk
