#include "VeskKit/Persistence/LocalMemoryStore.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Persistence/VeskSchema.h"

#include <nlohmann/json.hpp>

namespace vesk {

namespace {

const QString kStylePolicy = QStringLiteral("style_policy");
const QString kStyleObservation = QStringLiteral("style_observation");

std::optional<QString> stringMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

QString opOf(const nlohmann::json& mutation) {
    return stringMember(mutation, "op").value_or(QString()).toLower();
}

// Empty when the mutation is skipped as an upsert.
QString upsertKind(const nlohmann::json& mutation) {
    const QString kind = stringMember(mutation, "kind").value_or(QString()).trimmed();
    if (kind == kStylePolicy || kind == kStyleObservation) return QString();
    return kind;
}

QByteArray contentBytes(const nlohmann::json& mutation) {
    auto it = mutation.find("content");
    if (it == mutation.end()) return QByteArrayLiteral("{}");
    if (!it->is_object() && !it->is_array()) return QByteArrayLiteral("{}");
    // nlohmann keeps object keys sorted.
    return QByteArray::fromStdString(it->dump());
}

std::shared_ptr<LocalMemoryOwnership> ownershipOf(const QString& objectId, ModelContext& context) {
    return context.fetchFirst<LocalMemoryOwnership>(Predicate::equal("objectId", objectId));
}

} // namespace

LocalMemoryStore::LocalMemoryStore(std::shared_ptr<ModelContainer> container, std::shared_ptr<SealedDataProviding> sealer,
                                   std::function<std::optional<QString>()> signedInUserID, const Clock& clock)
    : m_container(std::move(container)),
      m_sealer(std::move(sealer)),
      m_signedInUserID(std::move(signedInUserID)),
      m_clock(clock),
      m_worker(std::make_unique<SerialExecutor>(QStringLiteral("LocalMemoryStore"))) {}

LocalMemoryStore::~LocalMemoryStore() {
    m_worker.reset(); // waits for queued work, which uses the context
    m_context.reset();
}

ModelContext& LocalMemoryStore::workerContext() {
    if (!m_context) m_context = m_container->newContext();
    return *m_context;
}

std::optional<LocalMemoryStore::Identity> LocalMemoryStore::identity(const std::optional<QString>& expectedOwner) const {
    const auto held = m_signedInUserID ? m_signedInUserID() : std::nullopt;
    if (!held) return std::nullopt;
    Identity id{held->toLower(), *held};
    if (expectedOwner && expectedOwner->toLower() != id.owner) return std::nullopt;
    return id;
}

// The work is built as a named task before it is awaited: g++ 12 destroys
// temporaries of a co_await expression twice.
QCoro::Task<std::vector<LocalMemoryObjectWire>> LocalMemoryStore::currentSnapshot(int limit,
                                                                                  std::optional<QString> expectedOwner) {
    const auto id = identity(expectedOwner);
    if (!id) co_return {};
    auto work = m_worker->run([this, limit, id = *id] {
        return snapshotCore(limit, id.owner, id.userId, workerContext(), *m_sealer);
    });
    co_return co_await std::move(work);
}

QCoro::Task<int> LocalMemoryStore::applyMutations(QByteArray batch, std::optional<QString> expectedOwner) {
    const auto id = identity(expectedOwner);
    if (!id) co_return 0;
    auto work = m_worker->run([this, batch, id = *id] {
        return applyCore(batch, id.owner, id.userId, workerContext(), *m_sealer, m_clock);
    });
    co_return co_await std::move(work);
}

QCoro::Task<int> LocalMemoryStore::fenceToOwner(QString owner) {
    auto work = m_worker->run([this, owner] { return fenceCore(owner, workerContext()); });
    co_return co_await std::move(work);
}

QCoro::Task<bool> LocalMemoryStore::clearAll() {
    auto work = m_worker->run([this] { return clearCore(workerContext()); });
    co_return co_await std::move(work);
}

std::set<QString> LocalMemoryStore::ownedObjectIds(const QString& owner, ModelContext& context) {
    std::set<QString> ids;
    for (const auto& record : context.fetch<LocalMemoryOwnership>({Predicate::equal("ownerUserId", owner), {}, std::nullopt}))
        ids.insert(record->objectId);
    return ids;
}

std::vector<LocalMemoryObjectWire> LocalMemoryStore::snapshotCore(int limit, const QString& owner,
                                                                  const std::optional<QString>& userId,
                                                                  ModelContext& context, SealedDataProviding& sealer) {
    std::set<QString> owned;
    try {
        owned = ownedObjectIds(owner, context);
    } catch (const std::exception&) {
        return {};
    }
    if (owned.empty() || limit <= 0) return {};
    std::vector<std::shared_ptr<LocalMemoryObject>> objects;
    try {
        objects = context.fetch<LocalMemoryObject>(
            {Predicate::in("id", std::vector<QString>(owned.begin(), owned.end())), {{QStringLiteral("updatedAt"), false}}, limit});
    } catch (const std::exception&) {
        try {
            objects = context.fetch<LocalMemoryObject>({std::nullopt, {{QStringLiteral("updatedAt"), false}}, std::nullopt});
        } catch (const std::exception&) {
            objects.clear();
        }
        std::erase_if(objects, [&](const auto& o) { return !owned.contains(o->id); });
        if (objects.size() > size_t(limit)) objects.resize(size_t(limit));
    }
    std::vector<LocalMemoryObjectWire> out;
    for (const auto& object : objects) out.push_back(object->asWire(sealer, userId));
    return out;
}

int LocalMemoryStore::applyCore(const QByteArray& batch, const QString& owner, const std::optional<QString>& userId,
                                ModelContext& context, SealedDataProviding& sealer, const Clock& clock) {
    const auto parsed = decodeJsonOrDiscarded(batch);
    if (parsed.is_discarded() || !parsed.is_array()) return 0;
    for (const auto& m : parsed)
        if (!m.is_object()) return 0;

    // Seal every content first: a batch that cannot be sealed whole changes
    // nothing.
    std::map<size_t, QByteArray> sealed;
    for (size_t i = 0; i < parsed.size(); ++i) {
        const auto& m = parsed[i];
        const QString op = opOf(m);
        if (op.isEmpty() || op == QLatin1String("noop") || op == QLatin1String("delete_object")) continue;
        if (upsertKind(m).isEmpty()) continue;
        auto box = sealer.seal(contentBytes(m), userId);
        if (!box) return 0;
        sealed[i] = *box;
    }

    int count = 0;
    try {
        for (size_t i = 0; i < parsed.size(); ++i) {
            const auto& m = parsed[i];
            const QString op = opOf(m);
            if (op.isEmpty() || op == QLatin1String("noop")) continue;
            const QDateTime now = clock.now();
            if (op == QLatin1String("delete_object")) {
                const QString target = stringMember(m, "target_id").value_or(QString());
                if (target.isEmpty()) continue;
                auto record = ownershipOf(target, context);
                if (!record || record->ownerUserId != owner) continue;
                if (auto object = context.fetchFirst<LocalMemoryObject>(Predicate::equal("id", target))) context.remove(object);
                if (auto again = ownershipOf(target, context)) context.remove(again);
                ++count;
                continue;
            }
            const QString kind = upsertKind(m);
            auto box = sealed.find(i);
            if (kind.isEmpty() || box == sealed.end()) continue;
            QString id = stringMember(m, "target_id").value_or(QString()).trimmed();
            if (id.isEmpty()) id = uuidString(QUuid::createUuid());
            QString persona = stringMember(m, "persona_slug").value_or(QString());
            if (persona.isEmpty()) persona = QStringLiteral("global");
            const auto parent = stringMember(m, "parent_entity_id");

            if (auto object = context.fetchFirst<LocalMemoryObject>(Predicate::equal("id", id))) {
                // Another owner's object, or nobody's, is never changed or
                // taken over by a batch.
                auto record = ownershipOf(id, context);
                if (!record || record->ownerUserId != owner) continue;
                object->kind = kind;
                object->personaSlug = persona;
                object->parentEntityId = parent;
                object->contentJSON = box->second;
                object->status = QStringLiteral("active");
                object->updatedAt = now;
            } else {
                auto created = std::make_shared<LocalMemoryObject>();
                created->id = id;
                created->kind = kind;
                created->personaSlug = persona;
                created->parentEntityId = parent;
                created->contentJSON = box->second;
                created->status = QStringLiteral("active");
                created->origin = QStringLiteral("learned");
                created->updatedAt = now;
                context.insert(created);
                if (auto record = ownershipOf(id, context)) {
                    record->ownerUserId = owner;
                    record->updatedAt = now;
                } else {
                    auto fresh = std::make_shared<LocalMemoryOwnership>();
                    fresh->objectId = id;
                    fresh->ownerUserId = owner;
                    fresh->updatedAt = now;
                    context.insert(fresh);
                }
            }
            ++count;
        }
        context.save();
    } catch (const std::exception&) {
        // What was not saved was not applied.
        context.rollback();
        return 0;
    }
    return count;
}

int LocalMemoryStore::fenceCore(const QString& ownerText, ModelContext& context) {
    const QString owner = ownerText.toLower();
    int deleted = 0;
    try {
        const auto owned = ownedObjectIds(owner, context);
        std::set<QString> present;
        for (const auto& object : context.fetch<LocalMemoryObject>()) {
            present.insert(object->id);
            if (owned.contains(object->id)) continue;
            context.remove(object);
            ++deleted;
        }
        for (const auto& record : context.fetch<LocalMemoryOwnership>())
            if (record->ownerUserId != owner || !present.contains(record->objectId)) context.remove(record);
        if (deleted > 0 || context.hasChanges()) context.save();
    } catch (const std::exception&) {
        // A failed read is not an empty store: nothing is deleted.
        context.rollback();
        return 0;
    }
    return deleted;
}

bool LocalMemoryStore::clearCore(ModelContext& context) {
    try {
        for (const auto& object : context.fetch<LocalMemoryObject>()) context.remove(object);
        for (const auto& record : context.fetch<LocalMemoryOwnership>()) context.remove(record);
        context.save();
        return true;
    } catch (const std::exception&) {
        context.rollback();
        return false;
    }
}

const std::vector<const Entity*>& TarnelOstrelSchema::models() {
    return VeskMigrationPlan::plan().schemas.back().models;
}

} // namespace vesk
