#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Flags/FeatureFlagCache.h"
#include "VeskKit/Flags/FeatureFlagStore.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

// Drives a coroutine to its end on a nested event loop. The driver is a free
// coroutine whose state lives in its own frame: a lambda coroutine's
// captures die with the closure, which is gone once the task first suspends.
template <typename T>
using Outcome = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, Outcome<T>* result, std::exception_ptr* error, bool* done,
                         QEventLoop* loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            *result = co_await std::move(task);
        }
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

template <typename T>
T await(QCoro::Task<T> task) {
    QEventLoop loop;
    Outcome<T> result{};
    std::exception_ptr error;
    bool done = false;
    [[maybe_unused]] auto driver = settle(std::move(task), &result, &error, &done, &loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Collects what the "flags" category logs while it exists.
class FlagsLog {
public:
    FlagsLog() {
        s_current = this;
        m_previous = qInstallMessageHandler(&FlagsLog::handle);
    }
    ~FlagsLog() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_lines, {});
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (qstrcmp(context.category, "dev.tarnel.vesk.flags") != 0) return;
        std::lock_guard lock(s_current->m_mutex);
        s_current->m_lines << message;
    }
    static inline FlagsLog* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    std::mutex m_mutex;
    QStringList m_lines;
};

FeatureFlagSet makeSet(const QString& rev, bool on = true, std::optional<QString> variant = {}) {
    return FeatureFlagSet{rev, {{QStringLiteral("macos_paste_v2"), FeatureFlag{on, std::move(variant), {}}}}};
}

class FlagCacheTest : public ::testing::Test {
protected:
    PrivateTemporaryDirectory dir;
    FeatureFlagCacheStore cache{dir.path()};
    ManualClock clock{QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC)};

    QByteArray fileBytes() const {
        QFile file(cache.filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& bytes) const { atomicWrite(cache.filePath(), bytes); }
};

} // namespace

// MARK: Cache

TEST_F(FlagCacheTest, SavedFlagsLoadOnlyForTheSameAccountAndEnvironment) {
    EXPECT_EQ(cache.filePath(), dir.filePath(QStringLiteral("flags.json")));
    const auto set = makeSet(QStringLiteral("r1"));
    cache.save(set, QStringLiteral("user-A@example.com"), QStringLiteral("prod"), clock.now());

    const auto loaded = cache.load(QStringLiteral("user-A@example.com"), QStringLiteral("prod"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->set, set);
    EXPECT_EQ(loaded->fetchedAt, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
    EXPECT_EQ(loaded->endpoint, "prod");

    EXPECT_FALSE(cache.load(QStringLiteral("user-A@example.com"), QStringLiteral("staging")));
    EXPECT_FALSE(cache.load(QStringLiteral("user-B@example.com"), QStringLiteral("prod")));
    EXPECT_FALSE(cache.load(QStringLiteral("USER-A@example.com"), QStringLiteral("prod")));

    // The account is on disk only as its digest; the file is the owner's alone.
    const QByteArray bytes = fileBytes();
    EXPECT_FALSE(bytes.contains("user-A"));
    EXPECT_TRUE(bytes.contains(FeatureFlagCache::identityDigest(QStringLiteral("user-A@example.com")).toLatin1()));
    EXPECT_TRUE(bytes.contains(R"("fetchedAt":"2026-03-04T05:06:07Z")"));
    EXPECT_EQ(QFileInfo(cache.filePath()).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    EXPECT_EQ(FeatureFlagCache::identityDigest(QString()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    cache.clear();
    EXPECT_FALSE(QFile::exists(cache.filePath()));
    EXPECT_FALSE(cache.load(QStringLiteral("user-A@example.com"), QStringLiteral("prod")));
    cache.clear(); // nothing to delete
}

TEST_F(FlagCacheTest, DamagedFilesLoadAsNoCache) {
    const QString digest = FeatureFlagCache::identityDigest(QStringLiteral("u"));
    auto file = [&](const char* fetchedAt, bool withSet, const char* extra = "") {
        return QStringLiteral(R"({"identity":"%1","endpoint":"qa","fetchedAt":%2%3%4})")
            .arg(digest, QString::fromLatin1(fetchedAt),
                 withSet ? QStringLiteral(R"(,"set":{"rev":"r","flags":{}})") : QString(), QString::fromLatin1(extra))
            .toUtf8();
    };
    writeFile(file(R"("2026-01-01T00:00:00Z")", true, R"(,"more":[1])"));
    EXPECT_TRUE(cache.load(QStringLiteral("u"), QStringLiteral("qa"))) << "an extra member is ignored";

    for (const QByteArray& bad : {file(R"("2026-01-01T00:00:00Z")", false), file(R"("yesterday")", true),
                                  file("1767225600", true), QByteArray("{\"identity\":"), QByteArray()}) {
        writeFile(bad);
        EXPECT_FALSE(cache.load(QStringLiteral("u"), QStringLiteral("qa"))) << bad.toStdString();
    }
}

// MARK: Store

class FlagStoreTest : public FlagCacheTest {
protected:
    int fetches = 0;
    std::function<FeatureFlagSet()> answer = [] { return makeSet(QStringLiteral("r1")); };
    // Runs inside the fetch, before it answers: the user acting meanwhile.
    std::function<void()> duringFetch;
    FeatureFlagStore store{QStringLiteral("prod"), cache,
                           [this]() -> QCoro::Task<FeatureFlagSet> {
                               ++fetches;
                               if (duringFetch) duringFetch();
                               co_return answer();
                           },
                           clock};
    FlagsLog log;

    bool refresh() { return await(store.refresh()); }
    void adopt(const QString& identity) { await(store.adopt(identity)); }
};

TEST_F(FlagStoreTest, WithoutAnAccountEveryQuestionGetsItsDefaultAndNothingIsFetched) {
    EXPECT_TRUE(store.isEnabled(QStringLiteral("macos_paste_v2"), true));
    EXPECT_FALSE(store.isEnabled(QStringLiteral("macos_paste_v2"), false));
    EXPECT_FALSE(refresh());
    EXPECT_EQ(fetches, 0);
    EXPECT_FALSE(store.lastFetchedAt());
}

TEST_F(FlagStoreTest, AdoptingLoadsTheAccountsCacheOnceAndAnotherAccountStartsEmpty) {
    cache.save(makeSet(QStringLiteral("cached")), QStringLiteral("A"), QStringLiteral("prod"), clock.now());
    int currentChanges = 0;
    QObject::connect(&store, &FeatureFlagStore::currentChanged, [&] { ++currentChanges; });

    adopt(QStringLiteral("A"));
    EXPECT_EQ(store.identity(), "A");
    EXPECT_EQ(store.current().rev, "cached");
    EXPECT_TRUE(store.isEnabled(QStringLiteral("macos_paste_v2"), false));
    EXPECT_EQ(store.lastFetchedAt(), QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
    EXPECT_EQ(log.take(), QStringList{QStringLiteral("flags: loaded cache rev=cached")});
    EXPECT_EQ(currentChanges, 1);

    // The same account again: nothing is reloaded, even from a changed file.
    cache.save(makeSet(QStringLiteral("newer")), QStringLiteral("A"), QStringLiteral("prod"), clock.now());
    adopt(QStringLiteral("A"));
    EXPECT_EQ(store.current().rev, "cached");
    EXPECT_TRUE(log.take().isEmpty());

    adopt(QStringLiteral("B"));
    EXPECT_EQ(store.current(), FeatureFlagSet::empty());
    EXPECT_FALSE(store.lastFetchedAt());
    EXPECT_EQ(log.take(), QStringList{QString::fromUtf8("flags: no cache for this account — using compiled defaults")});
    // A's flags stay on disk until B's first successful refresh.
    EXPECT_TRUE(cache.load(QStringLiteral("A"), QStringLiteral("prod")));
    EXPECT_TRUE(refresh());
    EXPECT_FALSE(cache.load(QStringLiteral("A"), QStringLiteral("prod")));
    EXPECT_TRUE(cache.load(QStringLiteral("B"), QStringLiteral("prod")));
}

TEST_F(FlagStoreTest, RefreshAppliesAndCachesEveryFetchAndKeepsStateWhenItFails) {
    adopt(QStringLiteral("A"));
    log.take();

    EXPECT_TRUE(refresh());
    EXPECT_EQ(store.current().rev, "r1");
    const auto firstFetch = store.lastFetchedAt();
    EXPECT_EQ(firstFetch, clock.now());
    EXPECT_EQ(log.take(), QStringList{QStringLiteral("flags: updated rev=r1")});
    EXPECT_EQ(cache.load(QStringLiteral("A"), QStringLiteral("prod"))->set.rev, "r1");

    // The same revision still replaces the set, moves the time and rewrites
    // the cache, without an "updated" line.
    clock.advance(900s);
    answer = [] { return makeSet(QStringLiteral("r1"), false); };
    EXPECT_TRUE(refresh());
    EXPECT_FALSE(store.isEnabled(QStringLiteral("macos_paste_v2"), true));
    EXPECT_EQ(store.lastFetchedAt(), clock.now());
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_EQ(cache.load(QStringLiteral("A"), QStringLiteral("prod"))->set, makeSet(QStringLiteral("r1"), false));

    // A failed fetch changes nothing.
    clock.advance(900s);
    answer = []() -> FeatureFlagSet { throw std::runtime_error("HTTP 503"); };
    const auto before = store.current();
    const auto fetchedBefore = store.lastFetchedAt();
    EXPECT_FALSE(refresh());
    EXPECT_EQ(store.current(), before);
    EXPECT_EQ(store.lastFetchedAt(), fetchedBefore);
    EXPECT_EQ(log.take(), QStringList{QStringLiteral("flags: refresh failed, keeping cached values (HTTP 503)")});
}

TEST_F(FlagStoreTest, SignOutForgetsTheAccountAndDeletesTheCache) {
    adopt(QStringLiteral("A"));
    ASSERT_TRUE(refresh());
    await(store.signOut());
    EXPECT_FALSE(store.identity());
    EXPECT_FALSE(store.lastFetchedAt());
    EXPECT_EQ(store.current(), FeatureFlagSet::empty());
    EXPECT_FALSE(QFile::exists(cache.filePath()));
    EXPECT_FALSE(refresh());
    EXPECT_EQ(fetches, 1);
}

TEST_F(FlagStoreTest, AFetchOvertakenByAnAccountChangeIsDropped) {
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"sign-out", [&] { [[maybe_unused]] auto done = store.signOut(); }},
        {"switch to B", [&] { [[maybe_unused]] auto done = store.adopt(QStringLiteral("B")); }},
        // Even the same account again: the sign-out between may have revoked it.
        {"sign-out and back", [&] {
             [[maybe_unused]] auto out = store.signOut();
             [[maybe_unused]] auto in = store.adopt(QStringLiteral("A"));
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        await(store.signOut());
        adopt(QStringLiteral("A"));
        duringFetch = change;
        EXPECT_FALSE(refresh());
        EXPECT_NE(store.current().rev, "r1");
        EXPECT_FALSE(store.lastFetchedAt());
        duringFetch = nullptr;
        // Let the cache work the change queued finish before looking.
        await(store.adopt(QStringLiteral("C")));
        EXPECT_EQ(store.current(), FeatureFlagSet::empty());
        EXPECT_FALSE(cache.load(QStringLiteral("A"), QStringLiteral("prod")));
    }
}

TEST_F(FlagStoreTest, AFetchAppliedWhileTheCacheIsReadWins) {
    cache.save(makeSet(QStringLiteral("old")), QStringLiteral("A"), QStringLiteral("prod"), clock.now());
    auto adopting = store.adopt(QStringLiteral("A"));
    answer = [] { return makeSet(QStringLiteral("fresh")); };
    EXPECT_TRUE(refresh());
    await(std::move(adopting));
    EXPECT_EQ(store.current().rev, "fresh");
}

TEST_F(FlagStoreTest, VariantPropertiesNameEveryFlagWithAVariant) {
    answer = [] {
        return FeatureFlagSet{QStringLiteral("r"),
                              {{QStringLiteral("on"), FeatureFlag{true, QStringLiteral("A"), {}}},
                               {QStringLiteral("off"), FeatureFlag{false, QStringLiteral("control"), {}}},
                               {QStringLiteral("plain"), FeatureFlag{true, std::nullopt, {}}}}};
    };
    EXPECT_TRUE(store.variantProperties().empty());
    adopt(QStringLiteral("A"));
    ASSERT_TRUE(refresh());
    const std::map<QString, QString> expected{{QStringLiteral("flag_on"), QStringLiteral("A")},
                                              {QStringLiteral("flag_off"), QStringLiteral("control")}};
    EXPECT_EQ(store.variantProperties(), expected);
    EXPECT_EQ(store.variant(QStringLiteral("off")), "control");
}
