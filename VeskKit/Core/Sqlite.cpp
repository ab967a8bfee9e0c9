#include "VeskKit/Core/Sqlite.h"

#include "VeskKit/Core/Log.h"

#include <QFile>

#include <sqlite3.h>

#include <utility>

namespace vesk {

namespace {

VESK_LOGGING_CATEGORY(lcSqlite, "Sqlite")

[[noreturn]] void throwFrom(sqlite3* db, int rc) {
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // errmsg can lag behind a result code reported without touching the
    // connection (misuse); keep the code we were handed when they disagree.
    throw SqliteError((code & 0xff) == (rc & 0xff) ? code : rc, QString::fromUtf8(message));
}

bool isMemoryPath(const QString& path) {
    return path.isEmpty() || path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file::memory:"));
}

} // namespace

SqliteError::SqliteError(int extendedCode, QString message)
    : std::runtime_error(QStringLiteral("SQLite error %1: %2").arg(extendedCode).arg(message).toStdString()),
      m_code(extendedCode), m_message(std::move(message)) {}

// MARK: Statement

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_stmt);
}

void SqliteStatement::check(int rc) const {
    if (rc != SQLITE_OK) throwFrom(m_db, rc);
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    check(sqlite3_bind_null(m_stmt, index));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, qint64 value) {
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    check(sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    check(sqlite3_bind_text64(m_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QByteArray& value) {
    // A zero-length blob with a null pointer would be stored as NULL.
    if (value.isEmpty())
        check(sqlite3_bind_zeroblob(m_stmt, index, 0));
    else
        check(sqlite3_bind_blob64(m_stmt, index, value.constData(), sqlite3_uint64(value.size()), SQLITE_TRANSIENT));
    return *this;
}

int SqliteStatement::parameterIndex(const char* name) const {
    int index = 0;
    if (name && (name[0] == ':' || name[0] == '@' || name[0] == '$')) {
        index = sqlite3_bind_parameter_index(m_stmt, name);
    } else if (name) {
        index = sqlite3_bind_parameter_index(m_stmt, (QByteArray(":") + name).constData());
    }
    if (index == 0) throw SqliteError(SQLITE_RANGE, QStringLiteral("no parameter named %1").arg(QString::fromUtf8(name)));
    return index;
}

void SqliteStatement::clearBindings() {
    check(sqlite3_clear_bindings(m_stmt));
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Resetting releases the statement's locks so a retry can start clean.
    sqlite3_reset(m_stmt);
    throwFrom(m_db, rc);
}

void SqliteStatement::run() {
    while (step()) {
    }
}

void SqliteStatement::reset() {
    // sqlite3_reset repeats the last step's error, which step() already threw.
    sqlite3_reset(m_stmt);
}

int SqliteStatement::columnCount() const {
    return sqlite3_column_count(m_stmt);
}

QString SqliteStatement::columnName(int column) const {
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 SqliteStatement::columnInt64(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

double SqliteStatement::columnDouble(int column) const {
    return sqlite3_column_double(m_stmt, column);
}

QString SqliteStatement::columnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return text ? QString::fromUtf8(text, size) : QString();
}

QByteArray SqliteStatement::columnBlob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? QByteArray(data, size) : QByteArray("", 0);
}

std::optional<qint64> SqliteStatement::columnOptionalInt64(int column) const {
    if (isNull(column)) return std::nullopt;
    return columnInt64(column);
}

std::optional<QString> SqliteStatement::columnOptionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return columnText(column);
}

// MARK: Database

struct SqliteDatabase::State {
    sqlite3* db = nullptr;
    // Open transaction guards; the first is BEGIN, the others savepoints.
    int depth = 0;

    ~State() {
        // close_v2 defers the close while a stray statement is alive instead
        // of failing and leaking the connection.
        sqlite3_close_v2(db);
    }
    void exec(const char* sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
        sqlite3_free(error);
        if (rc != SQLITE_OK) throwFrom(db, rc);
    }
};

SqliteDatabase::SqliteDatabase(std::unique_ptr<State> state) : m_state(std::move(state)) {}
SqliteDatabase::SqliteDatabase(SqliteDatabase&&) noexcept = default;
SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&&) noexcept = default;
SqliteDatabase::~SqliteDatabase() = default;

SqliteDatabase SqliteDatabase::open(const QString& path, const SqliteOpenOptions& options) {
    const bool memory = isMemoryPath(path);
    int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (!options.readOnly && options.create) flags |= SQLITE_OPEN_CREATE;
    if (path.startsWith(QLatin1String("file:"))) flags |= SQLITE_OPEN_URI;
    // Never share a page cache with another connection of the process.
    flags |= SQLITE_OPEN_PRIVATECACHE;

    auto state = std::make_unique<State>();
    const QByteArray name = memory && path.isEmpty() ? QByteArray(":memory:") : QFile::encodeName(path);
    const int rc = sqlite3_open_v2(name.constData(), &state->db, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (!state->db) throw SqliteError(rc, QString::fromUtf8(sqlite3_errstr(rc)));
        throwFrom(state->db, rc);
    }
    sqlite3_extended_result_codes(state->db, 1);
    sqlite3_busy_timeout(state->db, int(options.busyTimeout.count()));

    SqliteDatabase database(std::move(state));
    if (options.foreignKeys) database.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    if (options.writeAheadLog && !options.readOnly && !memory) {
        auto mode = database.prepare(QStringLiteral("PRAGMA journal_mode = WAL"));
        const QString granted = mode.step() ? mode.columnText(0) : QString();
        if (granted.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            throw SqliteError(SQLITE_ERROR, QStringLiteral("write-ahead log refused (journal mode %1)").arg(granted));
        // In WAL mode NORMAL still keeps the database consistent after a crash;
        // only the last commits before a power loss may be lost.
        database.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    }
    return database;
}

void SqliteDatabase::exec(const QString& sql) {
    m_state->exec(sql.toUtf8().constData());
}

SqliteStatement SqliteDatabase::prepare(const QString& sql) {
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(m_state->db, utf8.constData(), int(utf8.size()), 0, &stmt, &tail);
    if (rc != SQLITE_OK) throwFrom(m_state->db, rc);
    SqliteStatement statement(m_state->db, stmt);
    // A second statement in the text would be silently ignored.
    if (tail && QByteArray(tail).trimmed().size() > 0 && QByteArray(tail).trimmed() != ";")
        throw SqliteError(SQLITE_MISUSE, QStringLiteral("prepare takes one statement"));
    if (!stmt) throw SqliteError(SQLITE_MISUSE, QStringLiteral("no statement in text"));
    return statement;
}

qint64 SqliteDatabase::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(m_state->db);
}

qint64 SqliteDatabase::changes() const {
    return sqlite3_changes64(m_state->db);
}

bool SqliteDatabase::inTransaction() const {
    return !sqlite3_get_autocommit(m_state->db);
}

sqlite3* SqliteDatabase::handle() const {
    return m_state->db;
}

// MARK: Transaction

namespace {
QByteArray savepointName(int depth) {
    return "vesk_sp_" + QByteArray::number(depth);
}
} // namespace

SqliteTransaction::SqliteTransaction(SqliteDatabase& db, Mode mode) : m_state(db.m_state.get()), m_depth(m_state->depth) {
    if (m_depth == 0) {
        switch (mode) {
        case Mode::Deferred: m_state->exec("BEGIN DEFERRED"); break;
        case Mode::Immediate: m_state->exec("BEGIN IMMEDIATE"); break;
        case Mode::Exclusive: m_state->exec("BEGIN EXCLUSIVE"); break;
        }
    } else {
        m_state->exec(("SAVEPOINT " + savepointName(m_depth)).constData());
    }
    ++m_state->depth;
}

SqliteTransaction::~SqliteTransaction() {
    if (!m_active) return;
    try {
        rollback();
    } catch (const SqliteError& error) {
        qCWarning(lcSqlite) << "rollback failed:" << error.extendedCode() << error.message();
    }
}

void SqliteTransaction::commit() {
    if (!m_active) throw SqliteError(SQLITE_MISUSE, QStringLiteral("transaction already ended"));
    if (m_state->depth != m_depth + 1)
        throw SqliteError(SQLITE_MISUSE, QStringLiteral("an inner transaction is still open"));
    if (m_depth == 0)
        m_state->exec("COMMIT");
    else
        m_state->exec(("RELEASE " + savepointName(m_depth)).constData());
    // Only a successful commit ends the guard; after a failed one the
    // destructor still rolls back.
    m_active = false;
    --m_state->depth;
}

void SqliteTransaction::rollback() {
    if (!m_active) throw SqliteError(SQLITE_MISUSE, QStringLiteral("transaction already ended"));
    m_active = false;
    --m_state->depth;
    if (m_depth == 0) {
        // SQLite may already have rolled back on its own (a full disk, an
        // interrupted statement); ROLLBACK would then fail needlessly.
        if (!sqlite3_get_autocommit(m_state->db)) m_state->exec("ROLLBACK");
    } else {
        const QByteArray name = savepointName(m_depth);
        m_state->exec(("ROLLBACK TO " + name + "; RELEASE " + name).constData());
    }
}

} // namespace vesk
