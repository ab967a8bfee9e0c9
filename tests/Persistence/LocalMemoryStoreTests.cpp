#include "Platform/Clock.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Persistence/LocalMemoryStore.h"
#include "VeskKit/Persistence/VeskSchema.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

// Stands in for the keychain-backed sealed data of the sign-in area: users
// listed have a key; a sealed box is the key's tag followed by the bytes.
class FakeSealer : public SealedDataProviding {
public:
    std::set<QString> usersWithKeys{QStringLiteral("Alice-ID"), QStringLiteral("bob")};
    std::optional<QByteArray> seal(const QByteArray& plain, const std::optional<QString>& userId) override {
        if (!userId || !usersWithKeys.contains(*userId)) return std::nullopt;
        return "SEALED[" + userId->toUtf8() + "]" + plain;
    }
    QByteArray open(const QByteArray& data, const std::optional<QString>& userId) override {
        const QByteArray tag = "SEALED[" + userId.value_or(QString()).toUtf8() + "]";
        return data.startsWith(tag) ? data.mid(tag.size()) : data;
    }
};

struct MemoryFixture : ::testing::Test {
    PrivateTemporaryDirectory dir;
    ManualClock clock;
    std::shared_ptr<FakeSealer> sealer = std::make_shared<FakeSealer>();
    std::optional<QString> signedIn = QStringLiteral("Alice-ID");
    std::shared_ptr<ModelContainer> container =
        ModelContainer::open(VeskMigrationPlan::plan(), {QStringLiteral("Vesk"), dir.filePath(QStringLiteral("Vesk.store"))});
    LocalMemoryStore store{container, sealer, [this] { return signedIn; }, clock};
    std::unique_ptr<ModelContext> context = container->newContext();

    int apply(const char* json, std::optional<QString> expected = std::nullopt) {
        return test::runSync(store.applyMutations(QByteArray(json), expected));
    }
    std::vector<LocalMemoryObjectWire> snapshot(int limit = 300, std::optional<QString> expected = std::nullopt) {
        return test::runSync(store.currentSnapshot(limit, expected));
    }
    void seedForeign(const QString& id, const QString& owner) {
        auto o = std::make_shared<LocalMemoryObject>();
        o->id = id;
        o->kind = QStringLiteral("entity");
        o->personaSlug = QStringLiteral("global");
        o->contentJSON = QByteArray(R"({"a":"theirs"})");
        o->status = QStringLiteral("active");
        o->origin = QStringLiteral("learned");
        o->updatedAt = clock.now().addYears(1);
        context->insert(o);
        if (!owner.isEmpty()) {
            auto r = std::make_shared<LocalMemoryOwnership>();
            r->objectId = id;
            r->ownerUserId = owner;
            r->updatedAt = clock.now();
            context->insert(r);
        }
        context->save();
    }
};

} // namespace

TEST_F(MemoryFixture, ABatchCreatesSkipsAndRefusesForeignObjects) {
    seedForeign(QStringLiteral("bobs"), QStringLiteral("bob"));
    seedForeign(QStringLiteral("nobodys"), QString());
    const int applied = apply(R"([
        {"op":"upsert","kind":"  entity  ","content":{"a":"x","n":1,"b":true,"o":{"k":"v"}}},
        {"op":"noop","kind":"entity"},
        {"op":"delete_object","target_id":"bobs"},
        {"op":"create","kind":"entity","target_id":"nobodys","content":{"a":"mine now?"}},
        {"op":"upsert","kind":" style_observation ","content":{}},
        {"kind":"entity"}
    ])");
    EXPECT_EQ(applied, 1);
    auto objects = snapshot();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].kind, QStringLiteral("entity"));
    EXPECT_EQ(objects[0].personaSlug, QStringLiteral("global"));
    EXPECT_EQ(objects[0].status, QStringLiteral("active"));
    EXPECT_EQ(objects[0].origin, QStringLiteral("learned"));
    EXPECT_EQ(objects[0].content, (std::map<QString, QString>{{QStringLiteral("a"), QStringLiteral("x")}}));
    EXPECT_EQ(objects[0].id, objects[0].id.toUpper());
    EXPECT_TRUE(parseUuid(objects[0].id).has_value());
    // Stored sealed for the identifier as held, owned in lower case.
    auto stored = context->fetchFirst<LocalMemoryObject>(Predicate::equal("id", objects[0].id));
    EXPECT_TRUE(stored->contentJSON.startsWith("SEALED[Alice-ID]"));
    EXPECT_EQ(context->fetchFirst<LocalMemoryOwnership>(Predicate::equal("objectId", objects[0].id))->ownerUserId,
              QStringLiteral("alice-id"));
    EXPECT_TRUE(context->fetchFirst<LocalMemoryObject>(Predicate::equal("id", QStringLiteral("bobs"))));
    EXPECT_EQ(context->fetchFirst<LocalMemoryObject>(Predicate::equal("id", QStringLiteral("nobodys")))->contentJSON,
              QByteArray(R"({"a":"theirs"})"));

    // An update keeps the origin; a delete in capitals deletes.
    clock.advance(std::chrono::seconds(5));
    const QString id = objects[0].id;
    EXPECT_EQ(apply(QStringLiteral(R"([{"op":"update","target_id":"%1","kind":"term","persona_slug":"writer","parent_entity_id":"","content":{"a":"y"}}])")
                        .arg(id)
                        .toUtf8()),
              1);
    auto updated = container->newContext()->fetchFirst<LocalMemoryObject>(Predicate::equal("id", id));
    EXPECT_EQ(updated->kind, QStringLiteral("term"));
    EXPECT_EQ(updated->parentEntityId, QString(""));
    EXPECT_EQ(updated->origin, QStringLiteral("learned"));
    EXPECT_EQ(updated->updatedAt, clock.now());
    EXPECT_EQ(apply(QStringLiteral(R"([{"op":"DELETE_OBJECT","target_id":"%1"}])").arg(id).toUtf8()), 1);
    EXPECT_TRUE(snapshot().empty());
}

TEST_F(MemoryFixture, RejectedBatchesChangeNothing) {
    EXPECT_EQ(apply(R"([{"op":"upsert","kind":"entity","target_id":"keep","content":{"a":"1"}}])"), 1);
    struct Case {
        const char* name;
        const char* batch;
    } cases[] = {
        {"object", R"({"op":"upsert"})"},
        {"string element", R"(["x"])"},
        {"not JSON", "nope"},
        {"empty", "[]"},
    };
    for (const auto& k : cases) EXPECT_EQ(apply(k.batch), 0) << k.name;

    // One content that cannot be sealed refuses the whole batch.
    sealer->usersWithKeys.clear();
    EXPECT_EQ(apply(R"([{"op":"delete_object","target_id":"keep"},{"op":"upsert","kind":"entity","content":{}}])"), 0);
    sealer->usersWithKeys.insert(QStringLiteral("Alice-ID"));
    EXPECT_EQ(snapshot().size(), 1u);

    // Nobody signed in, or someone else: nothing.
    EXPECT_TRUE(snapshot(300, QStringLiteral("someone-else")).empty());
    EXPECT_EQ(snapshot(300, QStringLiteral("ALICE-id")).size(), 1u);
    signedIn.reset();
    EXPECT_TRUE(snapshot().empty());
    EXPECT_EQ(apply(R"([{"op":"upsert","kind":"entity","content":{}}])"), 0);
}

TEST_F(MemoryFixture, SnapshotIsNewestFirstAndBounded) {
    for (int i = 0; i < 5; ++i) {
        clock.advance(std::chrono::seconds(1));
        EXPECT_EQ(apply(QStringLiteral(R"([{"op":"upsert","kind":"entity","target_id":"o%1","content":{"a":"%1"}}])")
                            .arg(i)
                            .toUtf8()),
                  1);
    }
    seedForeign(QStringLiteral("newest-but-bobs"), QStringLiteral("bob"));
    auto two = snapshot(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].id, QStringLiteral("o4"));
    EXPECT_EQ(two[1].id, QStringLiteral("o3"));
    // Content stored in the clear is still readable.
    seedForeign(QStringLiteral("plain"), QStringLiteral("alice-id"));
    EXPECT_EQ(snapshot(1)[0].content.at(QStringLiteral("a")), QStringLiteral("theirs"));
}

TEST_F(MemoryFixture, FenceKeepsTheOwnersObjectsAndClearRemovesAll) {
    EXPECT_EQ(apply(R"([{"op":"upsert","kind":"entity","target_id":"mine","content":{}}])"), 1);
    seedForeign(QStringLiteral("b1"), QStringLiteral("bob"));
    seedForeign(QStringLiteral("b2"), QStringLiteral("bob"));
    auto orphan = std::make_shared<LocalMemoryOwnership>();
    orphan->objectId = QStringLiteral("gone");
    orphan->ownerUserId = QStringLiteral("alice-id");
    orphan->updatedAt = clock.now();
    context->insert(orphan);
    context->save();

    EXPECT_EQ(test::runSync(store.fenceToOwner(QStringLiteral("ALICE-ID"))), 2);
    EXPECT_EQ(context->count(LocalMemoryObject::schema()), 1);
    EXPECT_EQ(context->count(LocalMemoryOwnership::schema()), 1);
    EXPECT_EQ(test::runSync(store.fenceToOwner(QStringLiteral("alice-id"))), 0);

    // A fence whose save fails reports nothing deleted, and nothing is.
    seedForeign(QStringLiteral("b3"), QStringLiteral("bob"));
    auto failing = container->newContext();
    failing->setSaveFailure([] { throw SqliteError(10, QStringLiteral("I/O")); });
    EXPECT_EQ(LocalMemoryStore::fenceCore(QStringLiteral("alice-id"), *failing), 0);
    EXPECT_EQ(context->count(LocalMemoryObject::schema()), 2);

    EXPECT_TRUE(test::runSync(store.clearAll()));
    EXPECT_EQ(context->count(LocalMemoryObject::schema()), 0);
    EXPECT_EQ(context->count(LocalMemoryOwnership::schema()), 0);
}

TEST(LocalMemoryObjectWire, ContentKeepsOnlyStringMembers) {
    FakeSealer sealer;
    LocalMemoryObject o;
    o.id = QStringLiteral("i");
    for (const auto& [content, expected] : std::vector<std::pair<QByteArray, size_t>>{
             {R"({"a":"x","n":1,"b":true,"o":{"k":"v"}})", 1}, {"[1,2]", 0}, {"not json", 0}}) {
        o.contentJSON = content;
        EXPECT_EQ(o.asWire(sealer, QStringLiteral("bob")).content.size(), expected) << content.constData();
    }
    o.contentJSON = "old";
    EXPECT_FALSE(o.setContentJSON("{}", sealer, QStringLiteral("nokey")));
    EXPECT_EQ(o.contentJSON, QByteArray("old"));
    EXPECT_TRUE(o.setContentJSON("{}", sealer, QStringLiteral("bob")));
    EXPECT_EQ(o.contentJSON, QByteArray("SEALED[bob]{}"));
}
