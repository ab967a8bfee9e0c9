#include "VeskKit/Persistence/PersistenceHealth.h"

#include "VeskKit/Core/BackupExclusion.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Persistence/PersistenceEvents.h"
#include "VeskKit/Persistence/VeskSchema.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace vesk {

VESK_LOGGING_CATEGORY(lcPersistence, "Persistence")

namespace {

[[noreturn]] void fail(int code, const QString& message) {
    throw PersistenceMigrationError(code, message);
}

} // namespace

void CaptureStoreFile::repairStatusColumn(const QString& storePath) {
    if (!QFile::exists(storePath)) return; // a new store needs no repair

    std::optional<SqliteDatabase> db;
    try {
        SqliteOpenOptions options;
        options.create = false;
        options.writeAheadLog = false;
        options.busyTimeout = std::chrono::milliseconds(5000);
        db.emplace(SqliteDatabase::open(storePath, options));
    } catch (const SqliteError& error) {
        fail(error.primaryCode(), QStringLiteral("couldn't inspect the existing Vesk store"));
    }
    keepCompanionFiles(*db);

    bool anyRow = false;
    bool hasStatus = false;
    try {
        auto info = [&] {
            try {
                return db->prepare(QStringLiteral("PRAGMA table_info(ZCAPTURE)"));
            } catch (const SqliteError& error) {
                fail(error.primaryCode(), QStringLiteral("couldn't inspect the Capture schema"));
            }
        }();
        while (info.step()) {
            anyRow = true;
            if (info.columnText(1).compare(QLatin1String("ZSTATUS"), Qt::CaseInsensitive) == 0) hasStatus = true;
        }
    } catch (const SqliteError& error) {
        fail(error.primaryCode(), QStringLiteral("couldn't read the Capture schema"));
    }
    if (!anyRow) return; // no capture table yet

    if (hasStatus) {
        bool needsRepair = false;
        try {
            auto probe = [&] {
                try {
                    return db->prepare(
                        QStringLiteral("SELECT 1 FROM ZCAPTURE WHERE ZSTATUS IS NULL OR ZSTATUS = '' LIMIT 1"));
                } catch (const SqliteError& error) {
                    fail(error.primaryCode(), QStringLiteral("couldn't inspect Capture status values"));
                }
            }();
            needsRepair = probe.step();
        } catch (const SqliteError& error) {
            fail(error.primaryCode(), QStringLiteral("couldn't read Capture status values"));
        }
        if (!needsRepair) return;
    }

    QStringList script{QStringLiteral("BEGIN IMMEDIATE;")};
    if (!hasStatus) script << QStringLiteral("ALTER TABLE ZCAPTURE ADD COLUMN ZSTATUS VARCHAR;");
    script << QStringLiteral("UPDATE ZCAPTURE") << QStringLiteral("SET ZSTATUS = 'complete'")
           << QStringLiteral("WHERE ZSTATUS IS NULL OR ZSTATUS = '';") << QStringLiteral("COMMIT;");
    char* message = nullptr;
    const int rc = sqlite3_exec(db->handle(), script.join(QLatin1Char('\n')).toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = message ? QString::fromUtf8(message) : QStringLiteral("couldn't add the Capture status column");
        sqlite3_free(message);
        sqlite3_exec(db->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        fail(rc, text);
    }
    qCInfo(lcPersistence) << "repaired missing Capture.status values in existing store";
}

std::shared_ptr<ModelContainer> CaptureStoreFile::makeContainer(const QString& storePath) {
    repairStatusColumn(storePath);
    auto container = ModelContainer::open(VeskMigrationPlan::plan(), {QStringLiteral("Vesk"), storePath});
    // The history stays on this machine, like the retained audio; a file
    // that cannot take the mark is still opened.
    for (const QString& path : {storePath, storePath + QStringLiteral("-wal"), storePath + QStringLiteral("-shm")})
        if (QFileInfo::exists(path)) excludeFromBackup(path);
    return container;
}

std::shared_ptr<ModelContainer> CaptureStoreFile::makeInMemoryContainer() {
    return ModelContainer::open(VeskMigrationPlan::plan(), {QStringLiteral("VeskInMemory"), QString()});
}

CaptureStoreFile::LaunchStore CaptureStoreFile::openAtLaunch(const QString& storePath) {
    LaunchStore launch;
    try {
        launch.container = makeContainer(storePath);
        persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::info, QStringLiteral("persistence.opened"));
        return launch;
    } catch (const std::exception& openError) {
        persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::error,
                             QStringLiteral("persistence.openFailed.inMemoryFallback"), persistence::errorDetail(openError));
        qCCritical(lcPersistence) << "store failed to open; running in memory:" << openError.what();
        launch.journalAllWrites = true;
        try {
            launch.container = makeInMemoryContainer();
            launch.health = {PersistenceHealth::Kind::degradedInMemory, QString::fromUtf8(openError.what())};
            return launch;
        } catch (const std::exception& memoryError) {
            persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::error,
                                 QStringLiteral("persistence.openFailed.total"), persistence::errorDetail(memoryError));
            launch.health = {PersistenceHealth::Kind::failed, QString::fromUtf8(memoryError.what())};
        }
    }
    try {
        launch.container = makeInMemoryContainer();
    } catch (const std::exception& error) {
        qFatal("the capture store schema is unusable: %s", error.what());
    }
    return launch;
}

} // namespace vesk
