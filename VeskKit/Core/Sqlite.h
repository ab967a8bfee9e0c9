#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace vesk {

// A failed SQLite call: the extended result code (SQLITE_BUSY_SNAPSHOT,
// SQLITE_CONSTRAINT_UNIQUE, ...) and SQLite's message.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int extendedCode, QString message);

    int extendedCode() const { return m_code; }
    // The primary code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...).
    int primaryCode() const { return m_code & 0xff; }
    const QString& message() const { return m_message; }

private:
    int m_code;
    QString m_message;
};

struct SqliteOpenOptions {
    bool readOnly = false;
    bool create = true;
    // How long a statement waits for another connection's lock before it
    // fails with SQLITE_BUSY.
    std::chrono::milliseconds busyTimeout{5000};
    // Write-ahead logging lets readers on other connections run while one
    // connection writes. Ignored for in-memory and read-only databases.
    bool writeAheadLog = true;
    bool foreignKeys = true;
};

class SqliteDatabase;

// One prepared statement. Values always travel as bound parameters, never as
// SQL text. Parameter indexes start at 1, column indexes at 0.
class SqliteStatement {
public:
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    SqliteStatement& bindNull(int index);
    SqliteStatement& bind(int index, std::nullptr_t) { return bindNull(index); }
    SqliteStatement& bind(int index, qint64 value);
    SqliteStatement& bind(int index, long value) { return bind(index, qint64(value)); }
    SqliteStatement& bind(int index, int value) { return bind(index, qint64(value)); }
    SqliteStatement& bind(int index, bool value) { return bind(index, qint64(value ? 1 : 0)); }
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, const QString& value);
    // Without this a literal would convert to bool before QString.
    SqliteStatement& bind(int index, const char* utf8) { return bind(index, QString::fromUtf8(utf8)); }
    SqliteStatement& bind(int index, const QByteArray& value);
    // A null QString/QByteArray is still bound as a value; use this for NULL.
    template <typename T>
    SqliteStatement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bindNull(index);
    }
    // Named parameters are given with their prefix (":id", "@id", "$id");
    // a bare name means ":name".
    template <typename T>
    SqliteStatement& bind(const char* name, const T& value) {
        return bind(parameterIndex(name), value);
    }
    int parameterIndex(const char* name) const;
    void clearBindings();

    // Advances to the next row: true while there is a row to read.
    bool step();
    // Steps to completion (statements that return no rows).
    void run();
    // Makes the statement ready to run again; bindings stay.
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    qint64 columnInt64(int column) const;
    double columnDouble(int column) const;
    QString columnText(int column) const;
    QByteArray columnBlob(int column) const;
    std::optional<qint64> columnOptionalInt64(int column) const;
    std::optional<QString> columnOptionalText(int column) const;

    sqlite3_stmt* handle() const { return m_stmt; }

private:
    friend class SqliteDatabase;
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    void check(int rc) const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

// One connection. A connection belongs to one thread or serial executor at a
// time: open it there and keep every statement and transaction on it there;
// other threads open connections of their own (WAL lets them read while one
// writes). Statements must not outlive their database.
class SqliteDatabase {
public:
    // `path` may be ":memory:" for a private in-memory database.
    static SqliteDatabase open(const QString& path, const SqliteOpenOptions& options = {});

    SqliteDatabase(SqliteDatabase&&) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&&) noexcept;
    ~SqliteDatabase();

    // Schema and pragma text written in our code; never values from outside
    // (bind those through prepare()).
    void exec(const QString& sql);
    SqliteStatement prepare(const QString& sql);

    qint64 lastInsertRowId() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    qint64 changes() const;
    bool inTransaction() const;

    sqlite3* handle() const;

private:
    friend class SqliteTransaction;
    struct State;
    explicit SqliteDatabase(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Commits on commit(), rolls back when dropped without it (a thrown error
// unwinds into a rollback). Nested guards become savepoints, so an inner
// rollback undoes only the inner work. Guards must end in reverse order of
// creation, as scopes do.
class SqliteTransaction {
public:
    enum class Mode { Deferred, Immediate, Exclusive };

    // Immediate takes the write lock at once, so a writer waits for it (with
    // the busy timeout) at BEGIN instead of failing mid-transaction.
    explicit SqliteTransaction(SqliteDatabase& db, Mode mode = Mode::Immediate);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    void commit();
    void rollback();
    bool isActive() const { return m_active; }

private:
    SqliteDatabase::State* m_state;
    int m_depth;
    bool m_active = true;
};

} // namespace vesk
