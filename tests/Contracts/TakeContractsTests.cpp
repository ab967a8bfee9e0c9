#include "VeskKit/Contracts/DictationContracts.h"
#include "VeskKit/Dictation/DictationBudgets.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

const QUuid kOrg = QUuid::fromString(QStringLiteral("6f1c2a34-0b5e-4c1a-9d2f-3e4b5a6c7d8e"));
const QUuid kWorkspace = QUuid::fromString(QStringLiteral("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"));

SurfaceContext surface(const QString& id) {
    return SurfaceContext{.surfaceID = id, .appBundleID = "com.example.chat", .appName = "Chat"};
}

} // namespace

TEST(TakeResult, DefaultsAndFieldWiseEquality) {
    const TakeResult minimal{.rawSegments = {"hello"}, .finalLines = {"Hello."}, .metrics = {}};
    EXPECT_FALSE(minimal.diffLines || minimal.latencyTrace || minimal.pasteContext ||
                 minimal.postPasteRecordContext || minimal.replayOriginalAppBundleID || minimal.takeID);
    EXPECT_FALSE(minimal.audioDegraded || minimal.outputSuspect || minimal.formattingDegraded);
    EXPECT_EQ(minimal, minimal);

    auto zeroConnect = minimal;
    zeroConnect.metrics.connectMs = 0;
    EXPECT_NE(zeroConnect, minimal); // absent differs from 0

    auto withDiff = minimal;
    withDiff.diffLines = QList<QList<TxTokenLite>>{{{TxTokenKindLite::del, "um"}, {TxTokenKindLite::final, "Hello."}}};
    EXPECT_NE(withDiff, minimal);
    EXPECT_NE((TxTokenLite{TxTokenKindLite::ins, "a"}), (TxTokenLite{TxTokenKindLite::same, "a"}));
}

TEST(TakeFailure, EqualityComparesPayloadsAndLabelsNameTheCase) {
    struct Case {
        TakeFailure failure;
        QString label;
    };
    const std::vector<Case> cases{
        {TakeFailure::network(true), "network"},       {TakeFailure::network(false), "network"},
        {TakeFailure::server("SERVICE_BUSY"), "server.SERVICE_BUSY"},
        {TakeFailure::server("STT_ERROR"), "server.STT_ERROR"},
        {TakeFailure::empty(), "empty"},               {TakeFailure::unauthorized(), "unauthorized"},
        {TakeFailure::busy(), "busy"},                 {TakeFailure::finalTimeout(), "finalTimeout"},
        {TakeFailure::idleTimeout(), "idleTimeout"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].failure.label(), cases[i].label);
        for (std::size_t j = 0; j < cases.size(); ++j)
            EXPECT_EQ(cases[i].failure == cases[j].failure, i == j) << i << " vs " << j;
    }
    EXPECT_EQ(TakeFailure::server("X"), TakeFailure::server("X"));
}

TEST(CaptureTenantScope, RoundTripsThroughItsTwoKeys) {
    const CaptureTenantScope scope{kOrg, kWorkspace};
    const auto json = scope.toJson();
    EXPECT_EQ(json, nlohmann::json({{"orgId", "6F1C2A34-0B5E-4C1A-9D2F-3E4B5A6C7D8E"},
                                    {"workspaceId", "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D"}}));
    EXPECT_EQ(CaptureTenantScope::fromJson(decodeJson(encodeJson(json))), scope);

    auto withExtra = json;
    withExtra["region"] = "eu";
    EXPECT_EQ(CaptureTenantScope::fromJson(withExtra), scope);
    EXPECT_NE((CaptureTenantScope{kOrg, kOrg}), scope);
}

TEST(CaptureTenantScope, RefusesMissingOrMalformedIdentifiers) {
    struct Case {
        nlohmann::json json;
        JsonDecodeError::Kind kind;
        std::string path;
    };
    const std::vector<Case> cases{
        {{{"orgId", "6f1c2a34-0b5e-4c1a-9d2f-3e4b5a6c7d8e"}}, JsonDecodeError::Kind::missingKey, "workspaceId"},
        {{{"orgId", "not-a-uuid"}, {"workspaceId", "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"}},
         JsonDecodeError::Kind::invalidValue, "orgId"},
        {{{"orgId", 7}, {"workspaceId", "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"}}, JsonDecodeError::Kind::wrongType,
         "orgId"},
        {nlohmann::json::array(), JsonDecodeError::Kind::wrongType, ""},
    };
    for (const auto& c : cases) {
        try {
            CaptureTenantScope::fromJson(c.json);
            ADD_FAILURE() << c.json.dump();
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.json.dump();
            EXPECT_EQ(error.path(), c.path) << c.json.dump();
        }
    }
}

TEST(CaptureDraft, ComparesEveryField) {
    const CaptureDraft draft{.rawText = "hello",
                             .formattedText = "Hello.",
                             .sourceRaw = "orb",
                             .orgId = kOrg,
                             .workspaceId = kWorkspace,
                             .modeRaw = "dictate",
                             .statusRaw = "complete",
                             .isAuthoritativeReplay = false};
    auto replay = draft;
    replay.isAuthoritativeReplay = true;
    EXPECT_NE(replay, draft);
    EXPECT_FALSE(draft.takeID || draft.durationSeconds || draft.ownerUserId);
}

TEST(PostPasteRecordContext, LowerCasesTheOwnerAndDerivesThePrimarySurface) {
    struct Case {
        const char* name;
        QList<SurfaceContext> list;
        std::optional<SurfaceContext> single;
        std::optional<QString> primary;
        QList<SurfaceContext> storedList;
        std::optional<QString> storedPrimary;
        std::optional<SurfaceContext> derived;
    };
    const std::vector<Case> cases{
        {"single fills the list", {}, surface("s1"), std::nullopt, {surface("s1")}, QString("s1"), surface("s1")},
        {"primary picks", {surface("s1"), surface("s2")}, std::nullopt, QString("s2"), {surface("s1"), surface("s2")},
         QString("s2"), surface("s2")},
        {"unknown primary", {surface("s1"), surface("s2")}, std::nullopt, QString("s3"),
         {surface("s1"), surface("s2")}, QString("s3"), std::nullopt},
        {"first without primary", {surface("s1"), surface("s2")}, std::nullopt, std::nullopt,
         {surface("s1"), surface("s2")}, std::nullopt, surface("s1")},
        {"single outside the list", {surface("s1"), surface("s2")}, surface("s9"), std::nullopt,
         {surface("s1"), surface("s2")}, QString("s9"), std::nullopt},
        {"nothing", {}, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const PostPasteRecordContext context({.requestID = "req-1",
                                              .ownerUserID = QString("User-ÄB12"),
                                              .rawTranscript = "hello",
                                              .formattedText = "Hello.",
                                              .surfaceContext = c.single,
                                              .primarySurfaceID = c.primary,
                                              .surfaceContexts = c.list});
        EXPECT_EQ(context.surfaceContexts, c.storedList) << c.name;
        EXPECT_EQ(context.primarySurfaceID, c.storedPrimary) << c.name;
        EXPECT_EQ(context.surfaceContext(), c.derived) << c.name;
        EXPECT_EQ(context.ownerUserID, QString("user-äb12")) << c.name;
    }

    PostPasteRecordContext unowned({.requestID = "req-2"});
    EXPECT_EQ(unowned.ownerUserID, std::nullopt);
    unowned.ownerUserID = "LATER"; // later assignments are stored as given
    EXPECT_EQ(unowned.ownerUserID, QString("LATER"));
}

TEST(DictationBudgets, OpenRetryGapsFollowTheBackoffTable) {
    const std::vector<std::pair<std::int64_t, double>> cases{{-3, 50}, {0, 50}, {1, 50}, {2, 250},
                                                             {3, 500}, {4, 1000}, {100, 1000}};
    for (const auto& [retry, gap] : cases) EXPECT_EQ(DictationBudgets::openRetryGap(retry), gap) << retry;
    EXPECT_EQ(DictationBudgets::openRetryBackoffGapsMs.size(), 4u);
    EXPECT_EQ(DictationBudgets::liveReconnectGapsMs.size(), 5u);
    EXPECT_EQ(DictationBudgets::openRetryGapMs, DictationBudgets::openRetryBackoffGapsMs[0]);
    static_assert(DictationBudgets::openRetryGap(3) == 500);
}

TEST(DictationEvent, ValuesCompareByCaseAndPayload) {
    EXPECT_NE(DictationLinkStatus::lost(LinkLostReason::pongTimeout),
              DictationLinkStatus::lost(LinkLostReason::transportClosed));
    EXPECT_NE(DictationLinkStatus::interrupted(), DictationLinkStatus::restored());
    EXPECT_EQ(caseName(LinkLostReason::audioSendFailed), "audioSendFailed");

    using Outcome = DictationDeliveryOutcome;
    EXPECT_NE(Outcome::keptInOrb(Outcome::Reason::noTarget), Outcome::failed(Outcome::Reason::noTarget));
    EXPECT_EQ(Outcome::keptInOrb(Outcome::Reason::secureInput), Outcome::keptInOrb(Outcome::Reason::secureInput));
    EXPECT_NE(Outcome::verifiedPasted(), Outcome::postedUnverified());

    const DictationEvent segment = DictationEvent::Segment{.index = 0, .text = "hel"};
    EXPECT_NE(segment, DictationEvent(DictationEvent::Segment{.index = 0, .text = "hello"}));
    EXPECT_NE(DictationEvent(DictationEvent::LateFinalWaiting{}), DictationEvent(DictationEvent::LateFinalChecking{}));
    EXPECT_EQ(DictationEvent(DictationEvent::Failure{TakeFailure::busy()}).as<DictationEvent::Failure>()->failure,
              TakeFailure::busy());
    EXPECT_EQ(segment.as<DictationEvent::Final>(), nullptr);
}

namespace {

// A service that supplies only what it must.
class MinimalDictationService : public DictationService {
public:
    using DictationService::cancel;
    void begin(TakeKind, const TakeContext&, bool, DictationEventSink sink) override { m_sink = std::move(sink); }
    void requestStop(const EndOfSpeechInfo&) override {}
    void cancel() override { ++cancels; }
    void tick(double) override {}
    void resyncRender() override {}

    int cancels = 0;

private:
    DictationEventSink m_sink;
};

} // namespace

TEST(DictationService, DefaultsCancelWithoutReasonAndOfferNoRetry) {
    MinimalDictationService service;
    DictationService& seam = service;
    seam.cancel(TakeCancelReason::appQuit);
    EXPECT_EQ(service.cancels, 1);

    int received = 0;
    EXPECT_FALSE(seam.beginRetry([&](const DictationEvent&) { ++received; }));
    EXPECT_EQ(received, 0);
    EXPECT_FALSE(seam.canRetry());
    EXPECT_EQ(seam.retryTakeID(), std::nullopt);
    EXPECT_EQ(seam.activeLatencyTrace(), std::nullopt);
}
