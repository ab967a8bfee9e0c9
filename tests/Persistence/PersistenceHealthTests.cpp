#include "VeskKit/Core/BackupExclusion.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Models/Capture.h"
#include "VeskKit/Persistence/CaptureJournal.h"
#include "VeskKit/Persistence/PersistenceController.h"
#include "VeskKit/Persistence/PersistenceHealth.h"
#include "VeskKit/Persistence/TakeLedger.h"
#include "VeskKit/Persistence/VeskSchema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/xattr.h>
#include <sys/stat.h>

using namespace vesk;

namespace {

struct RepairFixture : ::testing::Test {
    PrivateTemporaryDirectory dir;
    QString path() const { return dir.filePath(QStringLiteral("Vesk.store")); }

    // A V1 store whose status values were left empty by an older build.
    void writeStoreWithStatuses(const std::vector<std::optional<QString>>& statuses, const char* statusColumn = "ZSTATUS") {
        {
            auto container = ModelContainer::open(VeskMigrationPlan::plan(), {QStringLiteral("Vesk"), path()}, 1);
            auto context = container->newContext();
            for (size_t i = 0; i < statuses.size(); ++i) {
                auto c = std::make_shared<VeskSchemaV1::Capture>();
                c->id = QUuid::createUuid();
                c->createdAt = c->updatedAt = QDateTime::currentDateTimeUtc();
                context->insert(c);
            }
            context->save();
        }
        auto db = SqliteDatabase::open(path());
        // The older build's store: status not enforced.
        db.exec(QStringLiteral("CREATE TABLE T AS SELECT * FROM ZCAPTURE"));
        db.exec(QStringLiteral("DROP TABLE ZCAPTURE"));
        db.exec(QStringLiteral("CREATE TABLE ZCAPTURE (Z_PK INTEGER PRIMARY KEY, ZID VARCHAR NOT NULL, ZRAWTEXT VARCHAR NOT NULL, "
                               "ZFORMATTEDTEXT VARCHAR NOT NULL, ZAPPBUNDLEID VARCHAR, ZLANGUAGEHINT VARCHAR, "
                               "ZDURATIONSECONDS REAL, ZMODE VARCHAR NOT NULL DEFAULT 'dictate', ZPINNED INTEGER NOT NULL, "
                               "ZARCHIVED INTEGER NOT NULL, ZCREATEDAT REAL NOT NULL, ZUPDATEDAT REAL NOT NULL, "
                               "ZREVISIONCOUNT INTEGER NOT NULL DEFAULT 0, %1 VARCHAR, ZUSERID VARCHAR, ZREMOTEID VARCHAR, "
                               "ZPENDINGSYNC INTEGER NOT NULL)")
                    .arg(QString::fromLatin1(statusColumn)));
        db.exec(QStringLiteral("INSERT INTO ZCAPTURE SELECT * FROM T"));
        db.exec(QStringLiteral("DROP TABLE T"));
        auto rows = db.prepare(QStringLiteral("SELECT Z_PK FROM ZCAPTURE ORDER BY Z_PK"));
        std::vector<qint64> keys;
        while (rows.step()) keys.push_back(rows.columnInt64(0));
        for (size_t i = 0; i < keys.size(); ++i) {
            auto set = db.prepare(QStringLiteral("UPDATE ZCAPTURE SET %1 = ? WHERE Z_PK = ?").arg(QString::fromLatin1(statusColumn)));
            set.bind(1, statuses[i]).bind(2, keys[i]).run();
        }
    }

    std::vector<QString> statuses() {
        auto db = SqliteDatabase::open(path());
        auto rows = db.prepare(QStringLiteral("SELECT ZSTATUS FROM ZCAPTURE ORDER BY Z_PK"));
        std::vector<QString> out;
        while (rows.step()) out.push_back(rows.columnText(0));
        return out;
    }
};

} // namespace

TEST_F(RepairFixture, EmptyAndMissingStatusesBecomeComplete) {
    writeStoreWithStatuses({std::nullopt, QStringLiteral(""), QStringLiteral("retried")}, "zstatus");
    CaptureStoreFile::repairStatusColumn(path());
    EXPECT_EQ(statuses(), (std::vector<QString>{QStringLiteral("complete"), QStringLiteral("complete"), QStringLiteral("retried")}));

    // Opening after the repair carries the store to the current version.
    auto container = CaptureStoreFile::makeContainer(path());
    EXPECT_EQ(container->newContext()->count(Capture::schema()), 3);
}

TEST_F(RepairFixture, AMissingStatusColumnIsAddedAndAHealthyStoreIsNotWritten) {
    writeStoreWithStatuses({QStringLiteral("x"), QStringLiteral("y")}, "ZOTHER");
    CaptureStoreFile::repairStatusColumn(path());
    EXPECT_EQ(statuses(), (std::vector<QString>{QStringLiteral("complete"), QStringLiteral("complete")}));

    // Nothing to repair: the file is not written.
    auto db = SqliteDatabase::open(path());
    auto version = [&] {
        auto v = db.prepare(QStringLiteral("PRAGMA data_version"));
        v.step();
        return v.columnInt64(0);
    };
    const qint64 first = version();
    CaptureStoreFile::repairStatusColumn(path());
    EXPECT_EQ(version(), first);
}

TEST_F(RepairFixture, NoFileOrNoTableNeedsNothing) {
    CaptureStoreFile::repairStatusColumn(path());
    EXPECT_FALSE(QFileInfo::exists(path()));
    { auto db = SqliteDatabase::open(path()); }
    EXPECT_NO_THROW(CaptureStoreFile::repairStatusColumn(path()));
}

TEST_F(RepairFixture, AnUnreadableStoreFallsBackToMemoryAndReportsIt) {
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    EXPECT_THROW(CaptureStoreFile::makeContainer(path()), PersistenceMigrationError);

    auto launch = CaptureStoreFile::openAtLaunch(path());
    ASSERT_TRUE(launch.container);
    EXPECT_TRUE(launch.container->isInMemory());
    EXPECT_EQ(launch.health.kind, PersistenceHealth::Kind::degradedInMemory);
    EXPECT_FALSE(launch.health.reason.isEmpty());
    EXPECT_TRUE(launch.journalAllWrites);
    const auto events = AppEventBus::shared().recent(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, QStringLiteral("persistence.openFailed.inMemoryFallback"));
    EXPECT_TRUE(events[0].detail->startsWith(QStringLiteral("error=VeskPersistenceMigration#")));

    // The in-memory store works like the file: contexts share it.
    auto a = launch.container->newContext();
    auto c = Capture::make(QUuid::createUuid(), QStringLiteral("r"), QStringLiteral("f"), std::nullopt, std::nullopt,
                           std::nullopt, CaptureMode::dictate, false, false, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, true, QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc(), 0,
                           QStringLiteral("complete"));
    a->insert(c);
    a->save();
    EXPECT_EQ(launch.container->newContext()->count(Capture::schema()), 1);
}

TEST_F(RepairFixture, AHealthyOpenIsPublished) {
    auto launch = CaptureStoreFile::openAtLaunch(path());
    EXPECT_EQ(launch.health, PersistenceHealth::healthy());
    EXPECT_FALSE(launch.journalAllWrites);
    EXPECT_FALSE(launch.container->isInMemory());
    EXPECT_EQ(AppEventBus::shared().recent(1).at(0).label, QStringLiteral("persistence.opened"));
}

TEST_F(RepairFixture, TheStoreAndItsCompanionFilesAreKeptOutOfBackups) {
    auto container = CaptureStoreFile::makeContainer(path());
    for (const QString& file : {path(), path() + "-wal", path() + "-shm"}) {
        ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        char value[16] = {};
        const auto size = ::getxattr(QFile::encodeName(file).constData(), backupExclusionAttribute, value, sizeof(value));
        if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) GTEST_SKIP() << "no user attributes here";
        ASSERT_EQ(size, 5) << file.toStdString();
        EXPECT_EQ(QByteArray(value, int(size)), "false");
    }
}

TEST(PersistenceController, HandsOutOneThrowawayStoreUntilOneIsRegistered) {
    auto& controller = PersistenceController::shared();
    auto first = controller.container();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isInMemory());
    EXPECT_EQ(controller.container(), first);

    PrivateTemporaryDirectory dir;
    auto live = PersistenceController::makeContainer(dir.filePath(QStringLiteral("Vesk.store")));
    controller.register_(live);
    EXPECT_EQ(controller.container(), live);
    controller.register_(nullptr);
    EXPECT_TRUE(PersistenceController::appScopedSupportDirectoryURL().endsWith(QStringLiteral("/Vesk")));
}

TEST(PersistenceController, TheCaptureStoreLivesInTheProgramsPrivateFolder) {
    const QStringList legacy{QStringLiteral("Vesk.store"), QStringLiteral("Vesk.store-wal"),
                             QStringLiteral("Vesk-pending-captures.jsonl"), QStringLiteral("TakeLedgers/a.jsonl")};
    const auto write = [](const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    const auto contentOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("absent");
    };

    // An earlier version's files directly in the shared folder move in, names kept.
    PrivateTemporaryDirectory upgraded;
    for (const QString& name : legacy) write(upgraded.filePath(name), name.toUtf8());
    PersistenceController::setSupportDirectoryOverride(upgraded.path());
    const QString folder = PersistenceController::captureStoreDirectoryURL();
    EXPECT_EQ(folder, QDir(upgraded.path()).filePath(QStringLiteral("Vesk")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(PersistenceController::storeURL(), QDir(folder).filePath(QStringLiteral("Vesk.store")));
    EXPECT_EQ(TakeLedger::directoryURL(), QDir(folder).filePath(QStringLiteral("TakeLedgers")));
    EXPECT_TRUE(CaptureJournal().hasEntries());
    for (const QString& name : legacy) {
        EXPECT_EQ(contentOf(QDir(folder).filePath(name)), name.toUtf8()) << name.toStdString();
        EXPECT_FALSE(QFileInfo::exists(upgraded.filePath(name))) << name.toStdString();
    }

    // A folder that already holds a store keeps it; the old one is not mixed in.
    PrivateTemporaryDirectory both;
    for (const QString& name : legacy) write(both.filePath(name), "old");
    write(both.filePath(QStringLiteral("Vesk/Vesk.store")), "new");
    PersistenceController::setSupportDirectoryOverride(both.path());
    EXPECT_EQ(contentOf(PersistenceController::storeURL()), "new");
    EXPECT_EQ(contentOf(both.filePath(QStringLiteral("Vesk/Vesk.store-wal"))), "absent");
    EXPECT_EQ(contentOf(both.filePath(QStringLiteral("Vesk.store-wal"))), "old");
    EXPECT_EQ(contentOf(both.filePath(QStringLiteral("Vesk/TakeLedgers/a.jsonl"))), "old");
    PersistenceController::setSupportDirectoryOverride(std::nullopt);
}
