#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Sqlite.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <limits>
#include <stdexcept>
#include <thread>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

class SqliteTest : public ::testing::Test {
protected:
    PrivateTemporaryDirectory dir{QStringLiteral("vesk-sqlite-test")};
    QString path = dir.filePath(QStringLiteral("test.sqlite"));
    SqliteDatabase db = SqliteDatabase::open(path);

    void SetUp() override {
        db.exec(QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, x REAL, b BLOB)"));
    }

    qint64 count() {
        auto st = db.prepare(QStringLiteral("SELECT count(*) FROM items"));
        EXPECT_TRUE(st.step());
        return st.columnInt64(0);
    }

    void insert(const QString& name) {
        db.prepare(QStringLiteral("INSERT INTO items (name) VALUES (?)")).bind(1, name).run();
    }

    QString pragma(const QString& name) {
        auto st = db.prepare(QStringLiteral("PRAGMA ") + name);
        EXPECT_TRUE(st.step());
        return st.columnText(0);
    }
};

} // namespace

TEST_F(SqliteTest, OpensWithWalForeignKeysAndBusyTimeout) {
    EXPECT_EQ(pragma(QStringLiteral("journal_mode")), QStringLiteral("wal"));
    EXPECT_EQ(pragma(QStringLiteral("foreign_keys")), QStringLiteral("1"));
    EXPECT_EQ(pragma(QStringLiteral("busy_timeout")), QStringLiteral("5000"));

    db.exec(QStringLiteral("CREATE TABLE child (parent INTEGER NOT NULL REFERENCES items(id))"));
    try {
        db.prepare(QStringLiteral("INSERT INTO child VALUES (?)")).bind(1, 42).run();
        FAIL() << "foreign key not enforced";
    } catch (const SqliteError& error) {
        EXPECT_EQ(error.extendedCode(), SQLITE_CONSTRAINT_FOREIGNKEY);
        EXPECT_EQ(error.primaryCode(), SQLITE_CONSTRAINT);
    }

    auto memory = SqliteDatabase::open(QStringLiteral(":memory:"));
    memory.exec(QStringLiteral("CREATE TABLE t (a)"));
    EXPECT_FALSE(QFile::exists(QStringLiteral(":memory:")));
}

TEST_F(SqliteTest, BoundValuesRoundTripExactly) {
    const QString hostile = QStringLiteral("x'); DROP TABLE items; -- \"quoted\" ünïcødé 🎙");
    const QByteArray blob("\0\x01\xff binary \0", 12);
    const struct {
        qint64 n;
        double x;
    } numbers[] = {{std::numeric_limits<qint64>::min(), -0.5},
                   {std::numeric_limits<qint64>::max(), 1e308},
                   {0, 0.1}};

    auto insert = db.prepare(QStringLiteral("INSERT INTO items (name, n, x, b) VALUES (:name, @n, $x, ?4)"));
    for (const auto& row : numbers) {
        insert.bind(":name", hostile).bind("@n", row.n).bind("$x", row.x).bind(4, blob);
        insert.run();
        insert.reset();
    }
    // Empty text and an empty blob are values, not NULL.
    insert.bind("name", QString()).bind("@n", std::optional<qint64>()).bind("$x", nullptr).bind(4, QByteArray());
    insert.run();
    EXPECT_EQ(db.changes(), 1);
    EXPECT_EQ(db.lastInsertRowId(), 4);
    EXPECT_THROW(insert.bind(":nope", 1), SqliteError);

    auto select = db.prepare(QStringLiteral("SELECT name, n, x, b, typeof(name), typeof(b) FROM items ORDER BY id"));
    for (const auto& row : numbers) {
        ASSERT_TRUE(select.step());
        EXPECT_EQ(select.columnText(0), hostile);
        EXPECT_EQ(select.columnInt64(1), row.n);
        EXPECT_EQ(select.columnDouble(2), row.x);
        EXPECT_EQ(select.columnBlob(3), blob);
    }
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.columnText(4), QStringLiteral("text"));
    EXPECT_EQ(select.columnText(5), QStringLiteral("blob"));
    EXPECT_TRUE(select.columnBlob(3).isEmpty());
    EXPECT_EQ(select.columnOptionalInt64(1), std::nullopt);
    EXPECT_TRUE(select.isNull(2));
    EXPECT_FALSE(select.step());
    EXPECT_EQ(count(), 4); // the table survived the hostile text
}

TEST_F(SqliteTest, TransactionsCommitRollBackAndNest) {
    {
        SqliteTransaction tx(db);
        insert(QStringLiteral("kept"));
        tx.commit();
    }
    try {
        SqliteTransaction tx(db);
        insert(QStringLiteral("lost"));
        throw std::runtime_error("failure mid-transaction");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(db.inTransaction());

    {
        SqliteTransaction outer(db);
        insert(QStringLiteral("outer"));
        {
            SqliteTransaction inner(db);
            insert(QStringLiteral("inner, undone"));
            EXPECT_EQ(count(), 3);
        } // dropped: only the savepoint rolls back
        {
            SqliteTransaction inner(db);
            insert(QStringLiteral("inner, kept"));
            inner.commit();
        }
        EXPECT_TRUE(db.inTransaction());
        outer.commit();
    }
    auto names = db.prepare(QStringLiteral("SELECT name FROM items ORDER BY id"));
    QStringList all;
    while (names.step()) all << names.columnText(0);
    EXPECT_EQ(all, QStringList({QStringLiteral("kept"), QStringLiteral("outer"), QStringLiteral("inner, kept")}));

    SqliteTransaction outer(db);
    SqliteTransaction inner(db);
    EXPECT_THROW(outer.commit(), SqliteError); // an inner guard is still open
    inner.rollback();
    outer.rollback();
    EXPECT_EQ(count(), 3);
}

TEST_F(SqliteTest, WriterWaitsForAnotherConnectionWithinBusyTimeout) {
    auto quick = SqliteDatabase::open(path, {.busyTimeout = 20ms});
    std::atomic<bool> locked = false;
    std::atomic<bool> release = false;
    std::thread holder([&] {
        auto other = SqliteDatabase::open(path);
        SqliteTransaction tx(other);
        other.prepare(QStringLiteral("INSERT INTO items (name) VALUES ('from other')")).run();
        locked = true;
        while (!release) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
        tx.commit();
    });
    while (!locked) std::this_thread::sleep_for(1ms);

    // WAL: a reader is not blocked by the open write transaction.
    auto reader = quick.prepare(QStringLiteral("SELECT count(*) FROM items"));
    ASSERT_TRUE(reader.step());
    EXPECT_EQ(reader.columnInt64(0), 0);
    reader.reset();

    try {
        SqliteTransaction tx(quick);
        FAIL() << "took the write lock while another connection held it";
    } catch (const SqliteError& error) {
        EXPECT_EQ(error.primaryCode(), SQLITE_BUSY);
    }

    // With the default timeout the writer waits for the holder to commit.
    release = true;
    {
        SqliteTransaction tx(db);
        insert(QStringLiteral("after wait"));
        tx.commit();
    }
    holder.join();
    EXPECT_EQ(count(), 2);
}

TEST(Sqlite, FullTextSearchMatchesBoundQuery) {
    auto db = SqliteDatabase::open(QStringLiteral(":memory:"));
    db.exec(QStringLiteral("CREATE VIRTUAL TABLE docs USING fts5(body)"));
    auto insert = db.prepare(QStringLiteral("INSERT INTO docs (body) VALUES (?)"));
    for (const char* body : {"dictate the meeting notes", "send the invoice", "notes about the orb"}) {
        insert.bind(1, body).run();
        insert.reset();
    }
    auto match = db.prepare(QStringLiteral("SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY rowid"));
    match.bind(1, QStringLiteral("notes"));
    std::vector<qint64> rows;
    while (match.step()) rows.push_back(match.columnInt64(0));
    EXPECT_EQ(rows, (std::vector<qint64>{1, 3}));

    // A malformed query is a typed error, not a crash.
    match.reset();
    match.bind(1, QStringLiteral("\"unterminated"));
    EXPECT_THROW(match.step(), SqliteError);
}

TEST(Sqlite, ErrorsCarryCodeAndMessage) {
    auto db = SqliteDatabase::open(QStringLiteral(":memory:"));
    try {
        db.prepare(QStringLiteral("SELECT * FROM nowhere"));
        FAIL();
    } catch (const SqliteError& error) {
        EXPECT_EQ(error.primaryCode(), SQLITE_ERROR);
        EXPECT_TRUE(error.message().contains(QStringLiteral("nowhere")));
    }
    EXPECT_THROW(db.prepare(QStringLiteral("SELECT 1; DROP TABLE x")), SqliteError);
    EXPECT_THROW(SqliteDatabase::open(QStringLiteral("/nonexistent/dir/db.sqlite")), SqliteError);
}
