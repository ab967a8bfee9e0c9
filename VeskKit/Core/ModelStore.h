#pragma once

// A small object store over SQLite: models declare their table, columns and
// to-one relationships in a few lines; contexts track inserts, changes and
// deletions and commit them in one transaction; containers open a store file
// (or an in-memory store) and carry it through ordered, additive schema
// versions.

#include "VeskKit/Core/Sqlite.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Core/Time.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace vesk {

// One stored value as SQLite holds it.
using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// A failure of the store that is not SQLite's own (a store of unknown
// version, a declaration that cannot be added to an existing table).
class ModelStoreError : public std::runtime_error {
public:
    explicit ModelStoreError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class Model;
class ModelContext;

enum class ColumnType { Text, Integer, Real, Blob, ToOne };

struct Column {
    QString property; // "rawText"
    QString sqlName;  // "ZRAWTEXT"
    ColumnType type = ColumnType::Text;
    bool optional = false;
    bool unique = false;
    // Fetches filter or sort by it: it gets an index of its own, in the
    // order a fetch sorted by it reads (ties by primary key, as fetches break them).
    bool indexed = false;
    bool indexDescending = false;
    std::optional<SqlValue> defaultValue;
    // To-one: the target entity, and whether deleting the target deletes
    // this row (otherwise the reference is cleared).
    QString targetEntity;
    bool cascadeFromTarget = false;
    std::function<SqlValue(const Model&)> get;
    std::function<void(Model&, const SqlValue&, ModelContext&)> set;
};

// What a model class declares about its table.
class Entity {
public:
    QString name;
    QString table;
    std::vector<Column> columns;
    // Makes an empty instance with the declared defaults; absent for an
    // entity that is only named so far (its models come with a later area).
    std::function<std::shared_ptr<Model>()> make;

    const Column* column(const QString& property) const;
};

// "rawText" -> "ZRAWTEXT", the column naming every declaration uses, so a
// predicate fragment can name columns directly.
QString columnNameFor(const QString& property);

// MARK: Field conversion

template <typename F>
struct FieldTraits;

template <>
struct FieldTraits<QString> {
    static constexpr ColumnType type = ColumnType::Text;
    static constexpr bool optional = false;
    static SqlValue toSql(const QString& v) { return v; }
    static QString fromSql(const SqlValue& v) {
        if (auto s = std::get_if<QString>(&v)) return *s;
        return QString();
    }
};
template <>
struct FieldTraits<QUuid> {
    static constexpr ColumnType type = ColumnType::Text;
    static constexpr bool optional = false;
    static SqlValue toSql(const QUuid& v) { return uuidString(v); }
    static QUuid fromSql(const SqlValue& v) {
        if (auto s = std::get_if<QString>(&v)) return parseUuid(*s).value_or(QUuid());
        return QUuid();
    }
};
template <>
struct FieldTraits<bool> {
    static constexpr ColumnType type = ColumnType::Integer;
    static constexpr bool optional = false;
    static SqlValue toSql(bool v) { return qint64(v ? 1 : 0); }
    static bool fromSql(const SqlValue& v) {
        if (auto i = std::get_if<qint64>(&v)) return *i != 0;
        return false;
    }
};
template <>
struct FieldTraits<qint64> {
    static constexpr ColumnType type = ColumnType::Integer;
    static constexpr bool optional = false;
    static SqlValue toSql(qint64 v) { return v; }
    static qint64 fromSql(const SqlValue& v) {
        if (auto i = std::get_if<qint64>(&v)) return *i;
        if (auto d = std::get_if<double>(&v)) return qint64(*d);
        return 0;
    }
};
template <>
struct FieldTraits<double> {
    static constexpr ColumnType type = ColumnType::Real;
    static constexpr bool optional = false;
    static SqlValue toSql(double v) { return v; }
    static double fromSql(const SqlValue& v) {
        if (auto d = std::get_if<double>(&v)) return *d;
        if (auto i = std::get_if<qint64>(&v)) return double(*i);
        return 0;
    }
};
// Dates are seconds since the reference date, as every file format here
// writes them.
template <>
struct FieldTraits<QDateTime> {
    static constexpr ColumnType type = ColumnType::Real;
    static constexpr bool optional = false;
    static SqlValue toSql(const QDateTime& v) { return v.isValid() ? SqlValue(toReferenceSeconds(v)) : SqlValue(); }
    static QDateTime fromSql(const SqlValue& v) {
        if (std::holds_alternative<std::monostate>(v)) return QDateTime();
        return fromReferenceSeconds(FieldTraits<double>::fromSql(v));
    }
};
template <>
struct FieldTraits<QByteArray> {
    static constexpr ColumnType type = ColumnType::Blob;
    static constexpr bool optional = false;
    // A null QByteArray would bind as NULL; empty data stays data.
    static SqlValue toSql(const QByteArray& v) { return v.isNull() ? QByteArray("") : v; }
    static QByteArray fromSql(const SqlValue& v) {
        if (auto b = std::get_if<QByteArray>(&v)) return b->isNull() ? QByteArray("") : *b;
        return QByteArray("");
    }
};
template <typename T>
struct FieldTraits<std::optional<T>> {
    static constexpr ColumnType type = FieldTraits<T>::type;
    static constexpr bool optional = true;
    static SqlValue toSql(const std::optional<T>& v) { return v ? FieldTraits<T>::toSql(*v) : SqlValue(); }
    static std::optional<T> fromSql(const SqlValue& v) {
        if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
        return FieldTraits<T>::fromSql(v);
    }
};

// MARK: Models

class Model : public std::enable_shared_from_this<Model> {
public:
    virtual ~Model() = default;
    virtual const Entity& entity() const = 0;

    // The row key, given at insertion; 0 before.
    qint64 persistentID() const { return m_pk; }
    // The context that inserted or fetched this object; null before
    // insertion, after a rollback of its insertion and after its context
    // ended.
    ModelContext* context() const { return m_context; }
    bool isDeleted() const { return m_deleted; }

private:
    friend class ModelContext;
    qint64 m_pk = 0;
    ModelContext* m_context = nullptr;
    bool m_deleted = false;
    // The values as last saved or loaded; empty for an object never stored.
    std::vector<SqlValue> m_snapshot;
};

// Base of a model class M with `static const Entity& schema()`.
template <typename M>
class ModelOf : public Model {
public:
    const Entity& entity() const override { return M::schema(); }
};

// Declares an entity in a few lines:
//   static const Entity e = EntityBuilder<Capture>("Capture")
//       .unique("id", &Capture::id)
//       .attribute("mode", &Capture::mode, QStringLiteral("dictate"))
//       .build();
template <typename M>
class EntityBuilder {
public:
    explicit EntityBuilder(const QString& name, const QString& table = QString()) {
        m_entity.name = name;
        m_entity.table = table.isEmpty() ? columnNameFor(name) : table;
        m_entity.make = [] { return std::static_pointer_cast<Model>(std::make_shared<M>()); };
    }

    template <typename F>
    EntityBuilder& attribute(const char* property, F M::*member,
                             std::type_identity_t<std::optional<F>> declaredDefault = std::nullopt) {
        Column c;
        c.property = QString::fromUtf8(property);
        c.sqlName = columnNameFor(c.property);
        c.type = FieldTraits<F>::type;
        c.optional = FieldTraits<F>::optional;
        if (declaredDefault) c.defaultValue = FieldTraits<F>::toSql(*declaredDefault);
        c.get = [member](const Model& m) { return FieldTraits<F>::toSql(static_cast<const M&>(m).*member); };
        c.set = [member](Model& m, const SqlValue& v, ModelContext&) {
            static_cast<M&>(m).*member = FieldTraits<F>::fromSql(v);
        };
        m_entity.columns.push_back(std::move(c));
        return *this;
    }

    template <typename F>
    EntityBuilder& unique(const char* property, F M::*member) {
        attribute(property, member);
        m_entity.columns.back().unique = true;
        return *this;
    }

    // Indexes the attribute declared last, for fetches sorted by it in that
    // direction or filtering on it; added to existing stores at open.
    EntityBuilder& indexed(bool descending = false) {
        m_entity.columns.back().indexed = true;
        m_entity.columns.back().indexDescending = descending;
        return *this;
    }

    // A to-one reference kept as a shared pointer to the target model. The
    // target must be inserted (here or in another context) before a save.
    // `cascade`: deleting the target deletes this object too.
    template <typename T>
    EntityBuilder& toOne(const char* property, std::shared_ptr<T> M::*member, bool cascade);

    Entity build() { return std::move(m_entity); }

private:
    Entity m_entity;
};

// For a connection to a store file: the write-ahead log and shared-memory
// files outlive the last connection (emptied, not deleted), so what is set
// on them, such as the backup exclusion, lasts.
void keepCompanionFiles(SqliteDatabase& db);

// An entity that is listed by a schema version but whose model class comes
// with a later area: its table exists (key only) and later declarations add
// their columns additively.
Entity namedEntity(const QString& name);

// MARK: Fetching

// A bound SQL fragment over the entity's columns ("ZSTATUS IN (?, ?)").
// Values always travel as parameters.
struct Predicate {
    QString sql;
    std::vector<SqlValue> parameters;

    template <typename F>
    static Predicate equal(const char* property, const F& value) {
        return {columnNameFor(QString::fromUtf8(property)) + QStringLiteral(" = ?"), {FieldTraits<F>::toSql(value)}};
    }
    template <typename F>
    static Predicate in(const char* property, const std::vector<F>& values) {
        Predicate p;
        QStringList marks;
        for (const auto& v : values) {
            marks << QStringLiteral("?");
            p.parameters.push_back(FieldTraits<F>::toSql(v));
        }
        p.sql = values.empty() ? QStringLiteral("0")
                               : columnNameFor(QString::fromUtf8(property)) + QStringLiteral(" IN (") +
                                     marks.join(QStringLiteral(", ")) + QStringLiteral(")");
        return p;
    }
    Predicate operator&&(const Predicate& other) const;
};

struct SortDescriptor {
    QString property;
    bool ascending = true;
};

struct FetchDescriptor {
    std::optional<Predicate> predicate;
    std::vector<SortDescriptor> sortBy;
    std::optional<int> limit;
};

// MARK: Schema versions

struct SchemaVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::vector<const Entity*> models;

    // The stamp kept in the store file ("PRAGMA user_version").
    int stamp() const { return major * 10000 + minor * 100 + patch; }
};

// Versions oldest first; each step to the next version is additive (new
// tables, new optional or defaulted columns) and runs in its own
// transaction.
struct MigrationPlan {
    std::vector<SchemaVersion> schemas;
};

// MARK: Container

class ModelContainer : public std::enable_shared_from_this<ModelContainer> {
public:
    struct Configuration {
        QString name;
        // Empty: an in-memory store.
        QString path;
    };

    // Opens (creating when missing) and migrates to the last version of the
    // plan, or to `targetVersion` (an index into the plan) when given.
    // Throws SqliteError or ModelStoreError.
    static std::shared_ptr<ModelContainer> open(const MigrationPlan& plan, const Configuration& configuration,
                                                std::optional<size_t> targetVersion = std::nullopt);
    ~ModelContainer();

    const Configuration& configuration() const { return m_configuration; }
    bool isInMemory() const { return m_configuration.path.isEmpty(); }
    const SchemaVersion& schema() const { return m_schema; }
    const Entity* entity(const QString& name) const;
    // How many stages the open ran (0 for a new store or one already current).
    int stagesRun() const { return m_stagesRun; }

    // The context of the thread that opened the container; other threads
    // make their own with newContext().
    ModelContext& mainContext();
    std::unique_ptr<ModelContext> newContext();

private:
    friend class ModelContext;
    ModelContainer() = default;

    // One connection per context on disk; an in-memory store has one
    // connection shared by every context under a lock.
    std::unique_ptr<SqliteDatabase> openConnection();
    qint64 allocatePrimaryKey(const Entity& entity);

    Configuration m_configuration;
    SchemaVersion m_schema;
    int m_stagesRun = 0;
    std::mutex m_keyMutex;
    std::map<QString, qint64> m_nextKey;
    std::unique_ptr<SqliteDatabase> m_sharedMemory;
    std::recursive_mutex m_sharedMutex;
    std::unique_ptr<ModelContext> m_main;
};

// MARK: Context

// A scratch pad of model objects over one connection. A context is used on
// one thread at a time. Objects fetched twice are the same instance. The
// context holds what it fetched until the next save, rollback or
// releaseUnchangedObjects(); after that, unchanged objects live as long as
// their users hold them.
class ModelContext {
public:
    explicit ModelContext(std::shared_ptr<ModelContainer> container);
    ~ModelContext();
    ModelContext(const ModelContext&) = delete;
    ModelContext& operator=(const ModelContext&) = delete;

    ModelContainer& container() const { return *m_container; }
    std::shared_ptr<ModelContainer> sharedContainer() const { return m_container->shared_from_this(); }

    void insert(const std::shared_ptr<Model>& object);
    // Deletes the object at the next save; objects that reference it with a
    // cascade rule go with it.
    void remove(const std::shared_ptr<Model>& object);

    bool hasChanges() const;
    // Commits every insert, change and deletion in one transaction. On
    // failure the store is untouched, the changes stay pending and the
    // error is thrown.
    void save();
    // Drops every unsaved change: inserts are forgotten, deletions undone,
    // changed objects get their stored values back.
    void rollback();

    // Matching objects, unsaved inserts and changes of this context
    // included and unsaved deletions excluded.
    std::vector<std::shared_ptr<Model>> fetch(const Entity& entity, const FetchDescriptor& descriptor = {});
    template <typename T>
    std::vector<std::shared_ptr<T>> fetch(const FetchDescriptor& descriptor = {}) {
        std::vector<std::shared_ptr<T>> out;
        for (auto& m : fetch(T::schema(), descriptor)) out.push_back(std::static_pointer_cast<T>(m));
        return out;
    }
    template <typename T>
    std::shared_ptr<T> fetchFirst(const Predicate& predicate) {
        auto found = fetch<T>({predicate, {}, 1});
        return found.empty() ? nullptr : found.front();
    }
    qint64 count(const Entity& entity, const std::optional<Predicate>& predicate = std::nullopt);

    // The object for a row key, loaded when not registered; null when the
    // row does not exist.
    std::shared_ptr<Model> object(const QString& entityName, qint64 persistentID);

    // Lets go of unchanged objects that nobody else holds; save() and
    // rollback() do it too.
    void releaseUnchangedObjects() { purgeExpired(); }

    // Test seam: throws this error from the next saves instead of writing.
    void setSaveFailure(std::function<void()> failure) { m_saveFailure = std::move(failure); }

private:
    struct Registered {
        std::weak_ptr<Model> weak;
        std::shared_ptr<Model> strong; // held while it has unsaved state
    };
    struct Changes {
        std::vector<std::shared_ptr<Model>> inserted;
        std::vector<std::shared_ptr<Model>> deleted;
        std::vector<std::pair<std::shared_ptr<Model>, std::vector<size_t>>> updated;
    };

    template <typename F>
    auto withDatabase(F&& fn) -> decltype(fn(std::declval<SqliteDatabase&>()));
    Changes collectChanges() const;
    void write(SqliteDatabase& db, const Changes& changes);
    void registerObject(const std::shared_ptr<Model>& object);
    std::shared_ptr<Model> materialize(const Entity& entity, SqliteStatement& row);
    void purgeExpired();

    friend class ModelContainer;
    // The main context lives inside its container and does not own it.
    std::shared_ptr<ModelContainer> m_keepAlive;
    ModelContainer* m_container = nullptr;
    std::unique_ptr<SqliteDatabase> m_db;
    std::recursive_mutex m_ownMutex;
    std::map<std::pair<QString, qint64>, Registered> m_objects;
    std::vector<std::shared_ptr<Model>> m_inserted;
    std::vector<std::shared_ptr<Model>> m_deleted;
    std::function<void()> m_saveFailure;
};

template <typename M>
template <typename T>
EntityBuilder<M>& EntityBuilder<M>::toOne(const char* property, std::shared_ptr<T> M::*member, bool cascade) {
    Column c;
    c.property = QString::fromUtf8(property);
    c.sqlName = columnNameFor(c.property);
    c.type = ColumnType::ToOne;
    c.optional = true;
    c.targetEntity = T::schema().name;
    c.cascadeFromTarget = cascade;
    c.get = [member](const Model& m) -> SqlValue {
        const auto& target = static_cast<const M&>(m).*member;
        return target ? SqlValue(target->persistentID()) : SqlValue();
    };
    c.set = [member](Model& m, const SqlValue& v, ModelContext& context) {
        auto* key = std::get_if<qint64>(&v);
        static_cast<M&>(m).*member =
            key ? std::static_pointer_cast<T>(context.object(T::schema().name, *key)) : std::shared_ptr<T>();
    };
    m_entity.columns.push_back(std::move(c));
    return *this;
}

} // namespace vesk
