#include "VeskKit/Core/ModelStore.h"

#include "VeskKit/Core/Log.h"

#include <QFile>
#include <QStringList>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace vesk {

VESK_LOGGING_CATEGORY(lcModelStore, "Persistence")

namespace {

QString sqlTypeName(ColumnType type) {
    switch (type) {
    case ColumnType::Text: return QStringLiteral("VARCHAR");
    case ColumnType::Integer: return QStringLiteral("INTEGER");
    case ColumnType::Real: return QStringLiteral("REAL");
    case ColumnType::Blob: return QStringLiteral("BLOB");
    case ColumnType::ToOne: return QStringLiteral("INTEGER");
    }
    return QStringLiteral("VARCHAR");
}

// Declared defaults are constants of our own declarations, never outside
// input; they still go through proper quoting.
QString sqlLiteral(const SqlValue& value) {
    if (auto i = std::get_if<qint64>(&value)) return QString::number(*i);
    if (auto d = std::get_if<double>(&value)) return QString::number(*d, 'g', 17);
    if (auto s = std::get_if<QString>(&value)) {
        QString escaped = *s;
        escaped.replace(QLatin1Char('\''), QLatin1String("''"));
        return QLatin1Char('\'') + escaped + QLatin1Char('\'');
    }
    if (auto b = std::get_if<QByteArray>(&value)) return QStringLiteral("X'") + QString::fromLatin1(b->toHex()) + QLatin1Char('\'');
    return QStringLiteral("NULL");
}

QString columnDefinition(const Column& c, const ModelContainer* container) {
    QString def = c.sqlName + QLatin1Char(' ') + sqlTypeName(c.type);
    if (!c.optional) def += QStringLiteral(" NOT NULL");
    if (c.defaultValue) def += QStringLiteral(" DEFAULT ") + sqlLiteral(*c.defaultValue);
    if (c.type == ColumnType::ToOne) {
        const Entity* target = container ? container->entity(c.targetEntity) : nullptr;
        const QString table = target ? target->table : columnNameFor(c.targetEntity);
        def += QStringLiteral(" REFERENCES ") + table + QStringLiteral("(Z_PK) ON DELETE ") +
               (c.cascadeFromTarget ? QStringLiteral("CASCADE") : QStringLiteral("SET NULL")) +
               QStringLiteral(" DEFERRABLE INITIALLY DEFERRED");
    }
    return def;
}

SqlValue readColumn(SqliteStatement& stmt, int column) {
    sqlite3_stmt* s = stmt.handle();
    switch (sqlite3_column_type(s, column)) {
    case SQLITE_INTEGER: return qint64(sqlite3_column_int64(s, column));
    case SQLITE_FLOAT: return sqlite3_column_double(s, column);
    case SQLITE_TEXT: return stmt.columnText(column);
    case SQLITE_BLOB: {
        QByteArray data = stmt.columnBlob(column);
        return data.isNull() ? QByteArray("") : data;
    }
    default: return SqlValue();
    }
}

void bindValue(SqliteStatement& stmt, int index, const SqlValue& value) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>)
                stmt.bindNull(index);
            else
                stmt.bind(index, v);
        },
        value);
}

std::vector<QString> existingColumns(SqliteDatabase& db, const QString& table) {
    std::vector<QString> names;
    auto info = db.prepare(QStringLiteral("PRAGMA table_info(") + table + QLatin1Char(')'));
    while (info.step()) names.push_back(info.columnText(1));
    return names;
}

// Brings the tables up to one version's declarations: new tables, new
// columns (optional or with a declared default), their indexes. Nothing is
// dropped or rewritten.
void reconcile(SqliteDatabase& db, const SchemaVersion& version, const ModelContainer* container) {
    for (const Entity* entity : version.models) {
        const auto present = existingColumns(db, entity->table);
        if (present.empty()) {
            QStringList defs{QStringLiteral("Z_PK INTEGER PRIMARY KEY")};
            for (const auto& c : entity->columns) defs << columnDefinition(c, container);
            db.exec(QStringLiteral("CREATE TABLE ") + entity->table + QStringLiteral(" (") + defs.join(QStringLiteral(", ")) +
                    QLatin1Char(')'));
        } else {
            for (const auto& c : entity->columns) {
                const bool found = std::any_of(present.begin(), present.end(), [&](const QString& name) {
                    return name.compare(c.sqlName, Qt::CaseInsensitive) == 0;
                });
                if (found) continue;
                if (!c.optional && !c.defaultValue)
                    throw ModelStoreError(QStringLiteral("%1.%2 is required and has no default, so it cannot be added to "
                                                         "an existing store")
                                              .arg(entity->name, c.property));
                db.exec(QStringLiteral("ALTER TABLE ") + entity->table + QStringLiteral(" ADD COLUMN ") +
                        columnDefinition(c, container));
            }
        }
        for (const auto& c : entity->columns) {
            if (c.unique)
                db.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1_%2 ON %1(%2)").arg(entity->table, c.sqlName));
            else if (c.indexed && c.indexDescending)
                db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1_%2_DESC ON %1(%2 DESC, Z_PK)").arg(entity->table, c.sqlName));
            else if (c.indexed || c.type == ColumnType::ToOne)
                db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1_%2 ON %1(%2)").arg(entity->table, c.sqlName));
        }
    }
}

} // namespace

void keepCompanionFiles(SqliteDatabase& db) {
    int persist = 1;
    sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // The log is emptied when the last connection closes, so the next open
    // has nothing to recover.
    db.exec(QStringLiteral("PRAGMA journal_size_limit = 1048576"));
}

namespace {

int readStamp(SqliteDatabase& db) {
    auto stmt = db.prepare(QStringLiteral("PRAGMA user_version"));
    return stmt.step() ? int(stmt.columnInt64(0)) : 0;
}

void writeStamp(SqliteDatabase& db, int stamp) {
    db.exec(QStringLiteral("PRAGMA user_version = %1").arg(stamp));
}

} // namespace

QString columnNameFor(const QString& property) {
    return QLatin1Char('Z') + property.toUpper();
}

const Column* Entity::column(const QString& property) const {
    for (const auto& c : columns)
        if (c.property == property) return &c;
    return nullptr;
}

Entity namedEntity(const QString& name) {
    Entity e;
    e.name = name;
    e.table = columnNameFor(name);
    return e;
}

Predicate Predicate::operator&&(const Predicate& other) const {
    Predicate p;
    p.sql = QLatin1Char('(') + sql + QStringLiteral(") AND (") + other.sql + QLatin1Char(')');
    p.parameters = parameters;
    p.parameters.insert(p.parameters.end(), other.parameters.begin(), other.parameters.end());
    return p;
}

// MARK: Container

std::shared_ptr<ModelContainer> ModelContainer::open(const MigrationPlan& plan, const Configuration& configuration,
                                                     std::optional<size_t> targetVersion) {
    if (plan.schemas.empty()) throw ModelStoreError(QStringLiteral("a migration plan needs at least one version"));
    const size_t target = targetVersion.value_or(plan.schemas.size() - 1);
    if (target >= plan.schemas.size()) throw ModelStoreError(QStringLiteral("no such schema version"));

    std::shared_ptr<ModelContainer> container(new ModelContainer());
    container->m_configuration = configuration;
    container->m_schema = plan.schemas[target];

    if (!configuration.path.isEmpty() && !QFile::exists(configuration.path)) {
        // The store holds dictated text: create it owner-only before SQLite
        // does, so its log and shared-memory files inherit the mode too.
        const QByteArray native = QFile::encodeName(configuration.path);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) ::close(fd);
    }

    std::unique_ptr<SqliteDatabase> owned;
    SqliteDatabase* db = nullptr;
    if (container->isInMemory()) {
        container->m_sharedMemory = container->openConnection();
        db = container->m_sharedMemory.get();
    } else {
        owned = container->openConnection();
        db = owned.get();
    }

    const int stamp = readStamp(*db);
    auto tables = db->prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table'"));
    const bool empty = tables.step() && tables.columnInt64(0) == 0;
    if (empty && stamp == 0) {
        SqliteTransaction tx(*db);
        reconcile(*db, container->m_schema, container.get());
        writeStamp(*db, container->m_schema.stamp());
        tx.commit();
    } else {
        auto found = std::find_if(plan.schemas.begin(), plan.schemas.end(),
                                  [&](const SchemaVersion& v) { return v.stamp() == stamp; });
        if (found == plan.schemas.end())
            throw ModelStoreError(QStringLiteral("the store's schema stamp %1 matches no known version").arg(stamp));
        const size_t current = size_t(found - plan.schemas.begin());
        if (current > target)
            throw ModelStoreError(QStringLiteral("the store was written by a newer schema (stamp %1)").arg(stamp));
        for (size_t next = current + 1; next <= target; ++next) {
            SqliteTransaction tx(*db);
            reconcile(*db, plan.schemas[next], container.get());
            writeStamp(*db, plan.schemas[next].stamp());
            tx.commit();
            ++container->m_stagesRun;
        }
        // Declarations that grew within the current version still get their
        // columns (additive only, so this is a no-op for an unchanged store).
        SqliteTransaction tx(*db);
        reconcile(*db, container->m_schema, container.get());
        tx.commit();
    }

    for (const Entity* entity : container->m_schema.models) {
        auto max = db->prepare(QStringLiteral("SELECT max(Z_PK) FROM ") + entity->table);
        container->m_nextKey[entity->name] = (max.step() && !max.isNull(0) ? max.columnInt64(0) : 0) + 1;
    }
    return container;
}

ModelContainer::~ModelContainer() {
    m_main.reset();
}

std::unique_ptr<SqliteDatabase> ModelContainer::openConnection() {
    SqliteOpenOptions options;
    auto db = std::make_unique<SqliteDatabase>(SqliteDatabase::open(m_configuration.path, options));
    if (!isInMemory()) keepCompanionFiles(*db);
    return db;
}

const Entity* ModelContainer::entity(const QString& name) const {
    for (const Entity* e : m_schema.models)
        if (e->name == name) return e;
    return nullptr;
}

qint64 ModelContainer::allocatePrimaryKey(const Entity& entity) {
    std::lock_guard lock(m_keyMutex);
    auto it = m_nextKey.find(entity.name);
    if (it == m_nextKey.end()) throw ModelStoreError(QStringLiteral("%1 is not a model of this store").arg(entity.name));
    return it->second++;
}

ModelContext& ModelContainer::mainContext() {
    if (!m_main) {
        m_main.reset(new ModelContext(nullptr));
        m_main->m_container = this;
    }
    return *m_main;
}

std::unique_ptr<ModelContext> ModelContainer::newContext() {
    return std::make_unique<ModelContext>(shared_from_this());
}

// MARK: Context

ModelContext::ModelContext(std::shared_ptr<ModelContainer> container)
    : m_keepAlive(std::move(container)), m_container(m_keepAlive.get()) {}

ModelContext::~ModelContext() {
    for (auto& [key, entry] : m_objects)
        if (auto object = entry.weak.lock()) object->m_context = nullptr;
    for (auto& object : m_inserted) object->m_context = nullptr;
}

template <typename F>
auto ModelContext::withDatabase(F&& fn) -> decltype(fn(std::declval<SqliteDatabase&>())) {
    if (m_container->isInMemory()) {
        std::lock_guard lock(m_container->m_sharedMutex);
        return fn(*m_container->m_sharedMemory);
    }
    std::lock_guard lock(m_ownMutex);
    if (!m_db) m_db = m_container->openConnection();
    return fn(*m_db);
}

void ModelContext::registerObject(const std::shared_ptr<Model>& object) {
    m_objects[{object->entity().name, object->m_pk}] = Registered{object, object};
}

void ModelContext::insert(const std::shared_ptr<Model>& object) {
    if (!object) return;
    if (object->m_context == this) {
        // Inserting an object deleted in this context undoes the deletion.
        if (object->m_deleted) {
            std::erase(m_deleted, object);
            object->m_deleted = false;
        }
        return;
    }
    if (object->m_context && object->m_context != this)
        throw ModelStoreError(QStringLiteral("an object belongs to one context"));
    if (!m_container->entity(object->entity().name))
        throw ModelStoreError(QStringLiteral("%1 is not a model of this store").arg(object->entity().name));
    object->m_pk = m_container->allocatePrimaryKey(object->entity());
    object->m_context = this;
    object->m_deleted = false;
    object->m_snapshot.clear();
    registerObject(object);
    m_inserted.push_back(object);
}

void ModelContext::remove(const std::shared_ptr<Model>& object) {
    if (!object || object->m_context != this || object->m_deleted) return;
    auto inserted = std::find(m_inserted.begin(), m_inserted.end(), object);
    if (inserted != m_inserted.end()) {
        m_inserted.erase(inserted);
        m_objects.erase({object->entity().name, object->m_pk});
        object->m_context = nullptr;
        object->m_deleted = true;
    } else {
        object->m_deleted = true;
        m_objects[{object->entity().name, object->m_pk}].strong = object;
        m_deleted.push_back(object);
    }
    // Objects in memory that hang off this one by a cascade rule go too;
    // rows not in memory follow through the store's foreign keys.
    std::vector<std::shared_ptr<Model>> dependents;
    auto consider = [&](const std::shared_ptr<Model>& candidate) {
        if (!candidate || candidate->m_deleted) return;
        for (const auto& c : candidate->entity().columns) {
            if (c.type != ColumnType::ToOne || !c.cascadeFromTarget || c.targetEntity != object->entity().name) continue;
            if (c.get(*candidate) == SqlValue(object->m_pk)) dependents.push_back(candidate);
        }
    };
    for (auto& [key, entry] : m_objects) consider(entry.weak.lock());
    for (auto& candidate : dependents) remove(candidate);
}

ModelContext::Changes ModelContext::collectChanges() const {
    Changes changes;
    changes.inserted = m_inserted;
    changes.deleted = m_deleted;
    for (const auto& [key, entry] : m_objects) {
        auto object = entry.weak.lock();
        if (!object || object->m_deleted || object->m_snapshot.empty()) continue;
        std::vector<size_t> changed;
        const auto& columns = object->entity().columns;
        for (size_t i = 0; i < columns.size() && i < object->m_snapshot.size(); ++i)
            if (!(columns[i].get(*object) == object->m_snapshot[i])) changed.push_back(i);
        if (!changed.empty()) changes.updated.emplace_back(object, std::move(changed));
    }
    return changes;
}

bool ModelContext::hasChanges() const {
    if (!m_inserted.empty() || !m_deleted.empty()) return true;
    return !collectChanges().updated.empty();
}

void ModelContext::write(SqliteDatabase& db, const Changes& changes) {
    for (const auto& object : changes.deleted) {
        auto stmt = db.prepare(QStringLiteral("DELETE FROM ") + object->entity().table + QStringLiteral(" WHERE Z_PK = ?"));
        stmt.bind(1, object->m_pk);
        stmt.run();
    }
    // One prepared insert per entity for the whole batch.
    std::map<QString, SqliteStatement> inserts;
    for (const auto& object : changes.inserted) {
        const Entity& entity = object->entity();
        auto found = inserts.find(entity.name);
        if (found == inserts.end()) {
            QStringList names{QStringLiteral("Z_PK")};
            QStringList marks{QStringLiteral("?")};
            for (const auto& c : entity.columns) {
                names << c.sqlName;
                marks << QStringLiteral("?");
            }
            found = inserts
                        .emplace(entity.name, db.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                                             .arg(entity.table, names.join(QStringLiteral(", ")),
                                                                  marks.join(QStringLiteral(", ")))))
                        .first;
        }
        SqliteStatement& stmt = found->second;
        stmt.reset();
        stmt.bind(1, object->m_pk);
        for (size_t i = 0; i < entity.columns.size(); ++i) bindValue(stmt, int(i) + 2, entity.columns[i].get(*object));
        stmt.run();
    }
    for (const auto& [object, changed] : changes.updated) {
        const Entity& entity = object->entity();
        QStringList sets;
        for (size_t i : changed) sets << entity.columns[i].sqlName + QStringLiteral(" = ?");
        auto stmt = db.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE Z_PK = ?").arg(entity.table, sets.join(QStringLiteral(", "))));
        int index = 1;
        for (size_t i : changed) bindValue(stmt, index++, entity.columns[i].get(*object));
        stmt.bind(index, object->m_pk);
        stmt.run();
    }
}

void ModelContext::save() {
    if (m_saveFailure) m_saveFailure();
    withDatabase([&](SqliteDatabase& db) {
        const Changes changes = collectChanges();
        if (changes.inserted.empty() && changes.deleted.empty() && changes.updated.empty()) return;
        SqliteTransaction tx(db);
        write(db, changes);
        tx.commit();
    });
    for (auto& object : m_inserted) {
        object->m_snapshot.clear();
        for (const auto& c : object->entity().columns) object->m_snapshot.push_back(c.get(*object));
    }
    for (auto& [key, entry] : m_objects) {
        auto object = entry.weak.lock();
        if (!object || object->m_deleted) continue;
        const auto& columns = object->entity().columns;
        for (size_t i = 0; i < columns.size() && i < object->m_snapshot.size(); ++i) object->m_snapshot[i] = columns[i].get(*object);
    }
    for (auto& object : m_deleted) {
        m_objects.erase({object->entity().name, object->m_pk});
        object->m_context = nullptr;
    }
    m_inserted.clear();
    m_deleted.clear();
    purgeExpired();
}

void ModelContext::rollback() {
    for (auto& object : m_inserted) {
        m_objects.erase({object->entity().name, object->m_pk});
        object->m_context = nullptr;
        object->m_pk = 0;
    }
    m_inserted.clear();
    for (auto& object : m_deleted) object->m_deleted = false;
    m_deleted.clear();
    std::vector<std::shared_ptr<Model>> alive;
    for (auto& [key, entry] : m_objects)
        if (auto object = entry.weak.lock()) alive.push_back(object);
    for (auto& object : alive) {
        const auto& columns = object->entity().columns;
        for (size_t i = 0; i < columns.size() && i < object->m_snapshot.size(); ++i)
            if (!(columns[i].get(*object) == object->m_snapshot[i])) columns[i].set(*object, object->m_snapshot[i], *this);
    }
    purgeExpired();
}

void ModelContext::purgeExpired() {
    // Unchanged objects are from now on held only by their users; objects
    // with unsaved state stay pinned.
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        auto object = it->second.weak.lock();
        if (!object) {
            it = m_objects.erase(it);
            continue;
        }
        bool pinned = std::find(m_inserted.begin(), m_inserted.end(), object) != m_inserted.end() ||
                      std::find(m_deleted.begin(), m_deleted.end(), object) != m_deleted.end();
        const auto& columns = object->entity().columns;
        for (size_t i = 0; !pinned && i < columns.size() && i < object->m_snapshot.size(); ++i)
            pinned = !(columns[i].get(*object) == object->m_snapshot[i]);
        if (!pinned) it->second.strong.reset();
        ++it;
    }
}

std::shared_ptr<Model> ModelContext::materialize(const Entity& entity, SqliteStatement& row) {
    const qint64 pk = row.columnInt64(0);
    auto found = m_objects.find({entity.name, pk});
    if (found != m_objects.end())
        if (auto object = found->second.weak.lock()) return object;
    if (!entity.make) return nullptr;
    auto object = entity.make();
    object->m_pk = pk;
    object->m_context = this;
    std::vector<SqlValue> values;
    values.reserve(entity.columns.size());
    for (size_t i = 0; i < entity.columns.size(); ++i) values.push_back(readColumn(row, int(i) + 1));
    // Held until the next save, rollback or release, so a change made to
    // it is not lost when its user lets go. Registered before references
    // are resolved so that a cycle finds it.
    m_objects[{entity.name, pk}] = Registered{object, object};
    for (size_t i = 0; i < entity.columns.size(); ++i) entity.columns[i].set(*object, values[i], *this);
    object->m_snapshot = std::move(values);
    return object;
}

namespace {

QString selectList(const Entity& entity) {
    QStringList names{QStringLiteral("Z_PK")};
    for (const auto& c : entity.columns) names << c.sqlName;
    return names.join(QStringLiteral(", "));
}

} // namespace

std::vector<std::shared_ptr<Model>> ModelContext::fetch(const Entity& entity, const FetchDescriptor& descriptor) {
    QString sql = QStringLiteral("SELECT ") + selectList(entity) + QStringLiteral(" FROM ") + entity.table;
    if (descriptor.predicate) sql += QStringLiteral(" WHERE ") + descriptor.predicate->sql;
    QStringList order;
    for (const auto& sort : descriptor.sortBy) {
        const Column* c = entity.column(sort.property);
        if (!c) throw ModelStoreError(QStringLiteral("%1 has no property %2").arg(entity.name, sort.property));
        order << c->sqlName + (sort.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    }
    order << QStringLiteral("Z_PK ASC");
    sql += QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));
    if (descriptor.limit) sql += QStringLiteral(" LIMIT %1").arg(std::max(0, *descriptor.limit));

    return withDatabase([&](SqliteDatabase& db) {
        // Unsaved work is written inside a transaction that is rolled back
        // after the query, so the query sees it without committing it.
        const Changes changes = collectChanges();
        std::optional<SqliteTransaction> scratch;
        if (!changes.inserted.empty() || !changes.deleted.empty() || !changes.updated.empty()) {
            scratch.emplace(db);
            write(db, changes);
        }
        std::vector<std::shared_ptr<Model>> out;
        {
            auto stmt = db.prepare(sql);
            if (descriptor.predicate)
                for (size_t i = 0; i < descriptor.predicate->parameters.size(); ++i)
                    bindValue(stmt, int(i) + 1, descriptor.predicate->parameters[i]);
            while (stmt.step())
                if (auto object = materialize(entity, stmt)) out.push_back(std::move(object));
        }
        if (scratch) scratch->rollback();
        return out;
    });
}

qint64 ModelContext::count(const Entity& entity, const std::optional<Predicate>& predicate) {
    QString sql = QStringLiteral("SELECT count(*) FROM ") + entity.table;
    if (predicate) sql += QStringLiteral(" WHERE ") + predicate->sql;
    return withDatabase([&](SqliteDatabase& db) {
        const Changes changes = collectChanges();
        std::optional<SqliteTransaction> scratch;
        if (!changes.inserted.empty() || !changes.deleted.empty() || !changes.updated.empty()) {
            scratch.emplace(db);
            write(db, changes);
        }
        qint64 n = 0;
        {
            auto stmt = db.prepare(sql);
            if (predicate)
                for (size_t i = 0; i < predicate->parameters.size(); ++i) bindValue(stmt, int(i) + 1, predicate->parameters[i]);
            if (stmt.step()) n = stmt.columnInt64(0);
        }
        if (scratch) scratch->rollback();
        return n;
    });
}

std::shared_ptr<Model> ModelContext::object(const QString& entityName, qint64 persistentID) {
    auto found = m_objects.find({entityName, persistentID});
    if (found != m_objects.end())
        if (auto object = found->second.weak.lock()) return object;
    const Entity* entity = m_container->entity(entityName);
    if (!entity) return nullptr;
    return withDatabase([&](SqliteDatabase& db) -> std::shared_ptr<Model> {
        auto stmt = db.prepare(QStringLiteral("SELECT ") + selectList(*entity) + QStringLiteral(" FROM ") + entity->table +
                               QStringLiteral(" WHERE Z_PK = ?"));
        stmt.bind(1, persistentID);
        return stmt.step() ? materialize(*entity, stmt) : nullptr;
    });
}

} // namespace vesk
