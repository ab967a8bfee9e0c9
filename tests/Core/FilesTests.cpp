#include "VeskKit/Core/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

using namespace vesk;
using nlohmann::json;

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

QByteArray contentOf(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

class FilesTest : public ::testing::Test {
protected:
    PrivateTemporaryDirectory dir{QStringLiteral("vesk-files-test")};
};

} // namespace

TEST_F(FilesTest, AtomicWriteReplacesContentOwnerOnlyAndLeavesNoTemporary) {
    const QString target = dir.filePath(QStringLiteral("store.json"));
    writeRaw(target, "old content that is longer than the new one");
    ::chmod(QFile::encodeName(target).constData(), 0644);

    atomicWrite(target, "new");
    EXPECT_EQ(contentOf(target), QByteArray("new"));
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("store.json")});

    atomicWrite(target, QByteArray());
    EXPECT_EQ(contentOf(target), QByteArray());
}

TEST_F(FilesTest, AtomicWriteFailureKeepsTargetAndCleansUp) {
    // The target's name is taken by a non-empty directory: the rename fails
    // after the temporary was written.
    const QString target = dir.filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/inner")));
    try {
        atomicWrite(target, "data");
        FAIL() << "expected a FileError";
    } catch (const FileError& error) {
        EXPECT_EQ(error.kind(), FileError::Kind::Rename);
        EXPECT_NE(error.errorNumber(), 0);
        EXPECT_FALSE(error.reason().isEmpty());
    }
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("blocked")});

    // A missing folder fails at the temporary and creates nothing.
    EXPECT_THROW(atomicWrite(dir.filePath(QStringLiteral("missing/file")), "x"), FileError);
}

TEST_F(FilesTest, EnsurePrivateDirectoryCreatesAndTightens) {
    const QString nested = dir.filePath(QStringLiteral("a/b/c"));
    ensurePrivateDirectory(nested);
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("a"))), 0700u);

    const QString loose = dir.filePath(QStringLiteral("loose"));
    ASSERT_EQ(::mkdir(QFile::encodeName(loose).constData(), 0755), 0);
    ::chmod(QFile::encodeName(loose).constData(), 0777);
    ensurePrivateDirectory(loose);
    EXPECT_EQ(modeOf(loose), 0700u);

    const QString file = dir.filePath(QStringLiteral("plain"));
    writeRaw(file, "x");
    try {
        ensurePrivateDirectory(file);
        FAIL() << "expected a FileError";
    } catch (const FileError& error) {
        EXPECT_EQ(error.kind(), FileError::Kind::NotADirectory);
    }
}

TEST(PrivateTemporaryDirectory, IsPrivateUniqueAndRemoved) {
    QString first;
    {
        PrivateTemporaryDirectory a;
        PrivateTemporaryDirectory b;
        first = a.path();
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(modeOf(a.path()), 0700u);
        EXPECT_TRUE(a.path().startsWith(temporaryBaseDirectory()));
        writeRaw(a.filePath(QStringLiteral("f")), "x");
    }
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_EQ(&PrivateTemporaryDirectory::forProcess(), &PrivateTemporaryDirectory::forProcess());
    EXPECT_EQ(modeOf(PrivateTemporaryDirectory::forProcess().path()), 0700u);
}

TEST_F(FilesTest, JsonLinesAppendAndReadBack) {
    const QString path = dir.filePath(QStringLiteral("journal.jsonl"));
    JsonLinesFile file(path, {.syncEachAppend = true});
    EXPECT_TRUE(file.readAll().values.empty()); // missing file reads empty

    file.append(json{{"id", 1}, {"text", "line\nbreak"}});
    file.append(json{{"id", 2}});
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(contentOf(path).count('\n'), 2);

    const auto read = file.readAll();
    ASSERT_EQ(read.values.size(), 2u);
    EXPECT_EQ(read.values[0]["text"], "line\nbreak");
    EXPECT_EQ(read.values[1]["id"], 2);
    EXPECT_EQ(read.skippedLines, 0);
    EXPECT_FALSE(read.tornTail);
}

TEST_F(FilesTest, JsonLinesSkipsDamageAndFencesATornTail) {
    const QString path = dir.filePath(QStringLiteral("journal.jsonl"));
    // A crash cut the last append short; an earlier line is garbage.
    writeRaw(path, "{\"id\":1}\nnot json\n\n{\"id\":2}\n{\"id\":3,\"te");
    JsonLinesFile file(path);

    auto read = file.readAll();
    ASSERT_EQ(read.values.size(), 2u);
    EXPECT_EQ(read.values[1]["id"], 2);
    EXPECT_EQ(read.skippedLines, 2);
    EXPECT_TRUE(read.tornTail);

    // The next record must not be glued onto the torn fragment.
    file.append(json{{"id", 4}});
    read = file.readAll();
    ASSERT_EQ(read.values.size(), 3u);
    EXPECT_EQ(read.values[2]["id"], 4);
    EXPECT_EQ(read.skippedLines, 2);
    EXPECT_FALSE(read.tornTail);

    file.rewrite(read.values);
    read = file.readAll();
    EXPECT_EQ(read.values.size(), 3u);
    EXPECT_EQ(read.skippedLines, 0);
    EXPECT_EQ(modeOf(path), 0600u);
    file.append(json{{"id", 5}}); // appends go to the compacted file
    EXPECT_EQ(file.readAll().values.size(), 4u);
}

TEST_F(FilesTest, JsonLinesConcurrentAppendsStayWhole) {
    const QString path = dir.filePath(QStringLiteral("shared.jsonl"));
    JsonLinesFile first(path);
    JsonLinesFile second(path); // two writers on one file, as two processes would be
    const std::string payload(2000, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto& file = t % 2 ? first : second;
            for (int i = 0; i < 50; ++i) file.append(json{{"t", t}, {"i", i}, {"p", payload}});
        });
    }
    for (auto& thread : threads) thread.join();
    const auto read = first.readAll();
    EXPECT_EQ(read.values.size(), 200u);
    EXPECT_EQ(read.skippedLines, 0);
}
