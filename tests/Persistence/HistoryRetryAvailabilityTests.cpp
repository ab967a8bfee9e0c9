#include "VeskKit/Core/Text.h"
#include "VeskKit/Models/Capture.h"
#include "VeskKit/Audio/RetainedTakeCandidates.h"

#include <gtest/gtest.h>

using namespace vesk;
using State = TakeAudioStoreTypes::LifecycleState;

namespace {

QDateTime at(int s) {
    return QDateTime::fromSecsSinceEpoch(1700000000 + s, Qt::UTC);
}

TakeAudioStoreTypes::IndexEntry entry(const QUuid& id, std::optional<QString> user = QStringLiteral("u"),
                                      std::int64_t bytes = 640, QString label = QStringLiteral("stream_failed"),
                                      std::optional<State> state = std::nullopt) {
    TakeAudioStoreTypes::IndexEntry e;
    e.takeID = uuidString(id);
    e.createdAt = at(0);
    e.userId = std::move(user);
    e.byteCount = bytes;
    e.failureLabel = std::move(label);
    e.lifecycleState = state;
    return e;
}

RetainedTakeCandidateProjection candidate(const QUuid& id, int time, QString label = QStringLiteral("stream_failed"),
                                          std::optional<CaptureTenantScope> scope = std::nullopt, bool context = true) {
    RetainedTakeCandidateProjection c;
    c.takeID = id;
    c.ownerUserID = QStringLiteral("u");
    c.createdAt = at(time);
    c.byteCount = 640;
    c.failureLabel = std::move(label);
    if (context) {
        c.retryContext = TakeAudioStoreTypes::RetryContext{};
        c.retryContext->tenantScope = scope;
    }
    return c;
}

std::shared_ptr<Capture> capture(const QUuid& id, const QString& status, std::optional<QString> user = QStringLiteral("u"),
                                 bool archived = false, std::optional<CaptureTenantScope> scope = std::nullopt) {
    return Capture::make(id, QString(), QString(), std::nullopt, std::nullopt, std::nullopt, CaptureMode::dictate, false,
                         archived, user, scope ? std::optional(scope->orgId) : std::nullopt,
                         scope ? std::optional(scope->workspaceId) : std::nullopt, std::nullopt, false, at(0), at(0), 0,
                         status);
}

} // namespace

TEST(RetainedTakeCandidates, ListsOnlyReplayableRetryableEntriesOfTheirOwner) {
    const QUuid ok = QUuid::createUuid(), inFlight = QUuid::createUuid(), noAudio = QUuid::createUuid(),
                shared = QUuid::createUuid();
    std::vector<TakeAudioStoreTypes::IndexEntry> entries{
        entry(ok),
        entry(inFlight, QStringLiteral("u"), 640, QStringLiteral("x"), State::replayInFlight),
        entry(QUuid::createUuid(), std::nullopt),
        entry(QUuid::createUuid(), QStringLiteral("")),
        entry(QUuid::createUuid(), QStringLiteral("u"), 0),
        entry(QUuid::createUuid(), QStringLiteral("u"), 640, QStringLiteral("recording")),
        entry(QUuid::createUuid(), QStringLiteral("u"), 640, QStringLiteral("x"), State::sealedPending),
        entry(QUuid::createUuid(), QStringLiteral("u"), 640, QStringLiteral("x"), State::dismissed),
        entry(noAudio),
        entry(shared, QStringLiteral("u")),
        entry(shared, QStringLiteral("v")),
    };
    entries.push_back(entry(QUuid::createUuid()));
    entries.back().takeID = entries.back().takeID.toLower(); // found again only by the upper-case form
    entries.push_back(entry(QUuid::createUuid()));
    entries.back().takeID = QStringLiteral("not a uuid");

    // The store's lookup: the first entry by upper-case id must be the owner's
    // and have audio.
    auto lookup = [&](const QUuid& id, const QString& owner) -> std::optional<QString> {
        if (id == noAudio) return std::nullopt;
        for (const auto& e : entries)
            if (e.takeID == uuidString(id)) return e.userId == owner ? std::optional(QStringLiteral("/a.pcm")) : std::nullopt;
        return std::nullopt;
    };
    const auto listed = RetainedTakeCandidates::list(entries, lookup);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].takeID, ok);
    EXPECT_EQ(listed[0].lifecycleState, State::retryable);
    EXPECT_EQ(listed[1].takeID, inFlight);
    EXPECT_EQ(listed[1].lifecycleState, State::replayInFlight);
    EXPECT_EQ(listed[2].takeID, shared);
    EXPECT_EQ(listed[2].ownerUserID, QStringLiteral("u"));
    EXPECT_TRUE(RetainedTakeCandidates::list({}, lookup).empty());
}

TEST(HistoryRetryCandidateMatcher, MatchesByOwnerScopeStatusAndInterruption) {
    const CaptureTenantScope scope{QUuid::createUuid(), QUuid::createUuid()};
    struct Case {
        const char* name;
        RetainedTakeCandidateProjection candidate;
        std::vector<std::shared_ptr<Capture>> captures;
        bool offered;
    };
    const QUuid t = QUuid::createUuid();
    std::vector<Case> cases{
        {"raw only", candidate(t, 0), {capture(t, QStringLiteral("rawOnly"))}, true},
        {"complete", candidate(t, 0), {capture(t, QStringLiteral("complete"))}, true},
        {"unknown status reads complete", candidate(t, 0), {capture(t, QStringLiteral("??"))}, true},
        {"retried", candidate(t, 0), {capture(t, QStringLiteral("retried"))}, false},
        {"suspect", candidate(t, 0), {capture(t, QStringLiteral("suspect"))}, false},
        {"no retry context", candidate(t, 0, QStringLiteral("x"), std::nullopt, false), {capture(t, QStringLiteral("rawOnly"))}, false},
        {"scope against none", candidate(t, 0, QStringLiteral("x"), scope), {capture(t, QStringLiteral("rawOnly"))}, false},
        {"same scope", candidate(t, 0, QStringLiteral("x"), scope), {capture(t, QStringLiteral("rawOnly"), QStringLiteral("u"), false, scope)}, true},
        {"none against scope", candidate(t, 0), {capture(t, QStringLiteral("rawOnly"), QStringLiteral("u"), false, scope)}, false},
        {"archived", candidate(t, 0, QStringLiteral("app_interrupted")), {capture(t, QStringLiteral("rawOnly"), QStringLiteral("u"), true)}, false},
        {"interrupted complete", candidate(t, 0, QStringLiteral("app_interrupted")), {capture(t, QStringLiteral("complete"))}, false},
        {"interrupted pending", candidate(t, 0, QStringLiteral("app_interrupted")), {capture(t, QStringLiteral("audio_pending"))}, true},
        {"interrupted, never stored", candidate(t, 0, QStringLiteral("app_interrupted")), {capture(t, QStringLiteral("complete"), QStringLiteral("other"))}, true},
        {"other owner's capture only", candidate(t, 0), {capture(t, QStringLiteral("rawOnly"), QStringLiteral("other"))}, false},
    };
    for (const auto& k : cases) {
        const auto result = HistoryRetryCandidateMatcher::newestMatch({k.candidate}, k.captures, QStringLiteral("u"));
        EXPECT_EQ(result.has_value(), k.offered) << k.name;
    }

    // Newest wins; equal times keep the first; the scope comes from the winner.
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    auto result = HistoryRetryCandidateMatcher::newestMatch(
        {candidate(a, 5, QStringLiteral("x"), scope), candidate(b, 9, QStringLiteral("x"), scope), candidate(c, 9, QStringLiteral("x"), scope)},
        {capture(a, QStringLiteral("rawOnly"), QStringLiteral("u"), false, scope),
         capture(b, QStringLiteral("recovered"), QStringLiteral("u"), false, scope),
         capture(c, QStringLiteral("recovered"), QStringLiteral("u"), false, scope)},
        QStringLiteral("u"));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (HistoryRetryAvailability{b, QStringLiteral("u"), scope}));
    EXPECT_FALSE(HistoryRetryCandidateMatcher::newestMatch({}, {}, QStringLiteral("u")).has_value());
}
