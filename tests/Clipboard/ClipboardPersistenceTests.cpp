#include "VeskKit/Clipboard/ClipboardPersistence.h"
#include "VeskKit/Core/BackupExclusion.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace vesk {
namespace {

using Source = ClipboardEntry::Source;

// Counts the error lines the persistence writes while it lives.
class LogCounter {
public:
    LogCounter() { s_previous = qInstallMessageHandler(&LogCounter::handle); s_count = 0; }
    ~LogCounter() { qInstallMessageHandler(s_previous); }
    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type == QtCriticalMsg && QByteArray(context.category).endsWith("ClipboardPersistence")) ++s_count;
        else if (s_previous) s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline int s_count = 0;
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList folderEntries(const QString& path) {
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

std::vector<ClipboardEntry> makeEntries(int count) {
    std::vector<ClipboardEntry> entries;
    const QDateTime base = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 250), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        entries.push_back({QUuid::createUuid(), QStringLiteral("text %1 \u00e9\n\"/").arg(i),
                           i % 2 ? Source::vesk : Source::general, base.addSecs(-i)});
    }
    return entries;
}

TEST(ClipboardPersistence, SavesTheFirstFiftyEntriesOwnerOnlyAndLoadsThemBack) {
    PrivateTemporaryDirectory folder;
    const ClipboardPersistence persistence(folder.filePath("Application Support/Vesk"));
    const auto entries = makeEntries(70);
    persistence.save(entries); // the folder does not exist yet

    EXPECT_EQ(folderEntries(persistence.directory()), QStringList{"clipboard-history.json"});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(persistence.filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const QByteArray bytes = readAll(persistence.filePath());
    EXPECT_FALSE(bytes.contains('\n') || bytes.contains(": ")) << "not compact";
    EXPECT_FALSE(bytes.endsWith('\n'));
    const auto json = decodeJson(bytes);
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 50u);
    const QString id = QString::fromStdString(json[0]["id"].get<std::string>());
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(json[0]["source"], "general");
    EXPECT_DOUBLE_EQ(json[0]["createdAt"].get<double>(),
                     QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).msecsTo(entries[0].createdAt) / 1000.0);

    const auto loaded = persistence.load();
    EXPECT_EQ(loaded, std::vector<ClipboardEntry>(entries.begin(), entries.begin() + 50));

    char value[16] = {};
    const auto size = ::getxattr(QFile::encodeName(persistence.filePath()).constData(), backupExclusionAttribute,
                                 value, sizeof(value));
    if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) return; // no user attributes here
    EXPECT_EQ(QByteArray(value, int(std::max<ssize_t>(size, 0))), "false");
}

TEST(ClipboardPersistence, ReadsEitherCaseAndAnySourceButAMalformedElementEmptiesTheHistory) {
    PrivateTemporaryDirectory folder;
    const ClipboardPersistence persistence(folder.path());
    writeFile(persistence.filePath(),
              R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","text":"a","source":"other","createdAt":0},)"
              R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":"b","source":"vesk","createdAt":1.5}])");
    const auto loaded = persistence.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].id, QUuid(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")));
    EXPECT_EQ(loaded[0].source, Source::general);
    EXPECT_EQ(loaded[0].createdAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(loaded[1].source, Source::vesk);
    EXPECT_EQ(loaded[1].createdAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC));

    const QByteArray malformed[] = {
        R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","text":"a","source":"vesk"}])",
        R"([{"id":"nope","text":"a","source":"vesk","createdAt":0}])",
        R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","text":"a","source":"vesk","createdAt":true}])",
        R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","text":"a","source":"vesk","createdAt":1e300}])",
        R"({"entries":[]})",
        "\xff\xfe not json",
    };
    for (const auto& bytes : malformed) {
        writeFile(persistence.filePath(), bytes);
        LogCounter log;
        EXPECT_TRUE(persistence.load().empty()) << bytes.toStdString();
        EXPECT_EQ(log.count(), 1);
        EXPECT_TRUE(QFileInfo::exists(persistence.filePath()));
    }

    // A missing file is an empty history and nothing worth a log line.
    const ClipboardPersistence empty(folder.filePath("none"));
    LogCounter log;
    EXPECT_TRUE(empty.load().empty());
    EXPECT_EQ(log.count(), 0);
}

TEST(ClipboardPersistence, ClearReportsWhetherTheFileIsGone) {
    PrivateTemporaryDirectory folder;
    const ClipboardPersistence persistence(folder.path());
    EXPECT_TRUE(persistence.clearReportingSuccess()); // nothing there
    persistence.save(makeEntries(2));
    EXPECT_TRUE(persistence.clearReportingSuccess());
    EXPECT_FALSE(QFileInfo::exists(persistence.filePath()));

    // A folder in the file's place cannot be removed as a file.
    ASSERT_TRUE(QDir(folder.path()).mkpath(ClipboardPersistence::fileName + "/inside"));
    LogCounter log;
    EXPECT_FALSE(persistence.clearReportingSuccess());
    EXPECT_EQ(log.count(), 1);
}

TEST(ClipboardPersistence, AFailedAtomicWriteLeavesTheTargetAndNoTemporaryFile) {
    PrivateTemporaryDirectory folder;
    const QString target = folder.filePath("target");
    ASSERT_TRUE(QDir(folder.path()).mkpath("target/inside"));
    EXPECT_THROW(ClipboardPersistence::writeOwnerOnlyAtomically("new", target), FileError);
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_EQ(folderEntries(folder.path()), QStringList{"target"});

    // A save that cannot land logs once and keeps the old state.
    const ClipboardPersistence persistence(folder.path());
    ASSERT_TRUE(QDir(folder.path()).mkpath(ClipboardPersistence::fileName + "/inside"));
    LogCounter log;
    persistence.save(makeEntries(1));
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(folderEntries(folder.path()), (QStringList{"clipboard-history.json", "target"}));

    ClipboardPersistence::writeOwnerOnlyAtomically("fresh", folder.filePath("plain"));
    EXPECT_EQ(readAll(folder.filePath("plain")), "fresh");
}

} // namespace
} // namespace vesk
