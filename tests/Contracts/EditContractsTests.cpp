#include "VeskKit/Contracts/EditContracts.h"
#include "VeskKit/Dictation/HeyVeskSessionClientContext.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

const VeskSessionScope kScope{"qa", "user-1", QUuid::fromString(QStringLiteral("6f1c2a34-0b5e-4c1a-9d2f-3e4b5a6c7d8e")),
                              QUuid::fromString(QStringLiteral("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"))};

HeyVeskTurnIdentity identity() {
    return HeyVeskTurnIdentity{.requestID = "0d6c1d0e-5a4b-4d3c-9b2a-1f0e9d8c7b6a",
                               .candidateSessionID = "5b0a1c2d-3e4f-4a5b-8c7d-9e0f1a2b3c4d",
                               .appBundleID = "com.example.mail",
                               .input = HeyVeskRequestInput::voice,
                               .instructionText = "make it shorter",
                               .modelUsed = "m-1",
                               .sessionVerdict = HeyVeskSessionVerdict::new_};
}

// Supplies only the ordinary edit: every assistant form must land here.
class EditOnlyService : public EditService {
public:
    void applyEdit(const QString& text, const EditInstruction& instruction, EditSink sink) override {
        calls.emplace_back(text, instruction);
        sink(EditResult{.lines = text.split('\n')});
    }
    void cancelEdit() override {}
    void tick(double) override {}

    std::vector<std::pair<QString, EditInstruction>> calls;
};

} // namespace

TEST(HeyVeskContracts, IdentitiesAndAuthoritiesCompareEveryField) {
    const auto bare = identity();
    EXPECT_FALSE(bare.invocationContextID || bare.sessionID || bare.answeredExchangeID || bare.answeredClarifyStepID ||
                 bare.revisesTurnID || bare.lifecycleAuthority);

    const HeyVeskSessionLifecycleAuthority authority{kScope, VeskSessionPersistenceMode::durable, true, 3};
    auto withAuthority = bare;
    withAuthority.lifecycleAuthority = authority;
    EXPECT_NE(withAuthority, bare);

    auto laterEpoch = authority;
    laterEpoch.contentPersistenceEpoch = 4;
    EXPECT_NE(laterEpoch, authority);
    auto otherWorkspace = authority;
    otherWorkspace.scope.workspaceID = kScope.orgID;
    EXPECT_NE(otherWorkspace, authority);
}

TEST(HeyVeskContracts, FrozenAuthorityReachesTheCloudOnlyForDurableRetainedNamedSessions) {
    struct Case {
        VeskSessionPersistenceMode mode;
        bool retention;
        bool anonymous;
        bool eligible;
    };
    const std::vector<Case> cases{
        {VeskSessionPersistenceMode::durable, true, false, true},
        {VeskSessionPersistenceMode::durable, false, false, false},
        {VeskSessionPersistenceMode::durable, true, true, false},
        {VeskSessionPersistenceMode::incognito, true, false, false},
        {VeskSessionPersistenceMode::incognito, false, false, false},
    };
    for (const auto& c : cases) {
        const auto frozen = HeyVeskSessionLifecycleAuthority::freeze(kScope, c.mode, c.retention, c.anonymous, 9);
        EXPECT_EQ(frozen.cloudHistorySyncEligible, c.eligible);
        EXPECT_EQ(frozen.contentPersistenceEpoch, 9);
        EXPECT_EQ(frozen.scope, kScope);
    }

    const HeyVeskSessionClientContext context(nullptr, kScope, VeskSessionPersistenceMode::durable);
    EXPECT_FALSE(context.lifecycleAuthority.cloudHistorySyncEligible);
    EXPECT_EQ(context.lifecycleAuthority.contentPersistenceEpoch, 0);
}

TEST(HeyVeskContracts, OutcomesCompareCaseIdentityAndPayload) {
    const HeyVeskEditOutcome decline = HeyVeskEditOutcome::Decline{identity(), "cannot do that"};
    EXPECT_EQ(decline, HeyVeskEditOutcome(HeyVeskEditOutcome::Decline{identity(), "cannot do that"}));
    EXPECT_NE(decline, HeyVeskEditOutcome(HeyVeskEditOutcome::Decline{identity(), "no"}));

    const HeyVeskEditOutcome clarify =
        HeyVeskEditOutcome::Clarify{identity(), "ex-1", HeyVeskClarifyStep{"st-1", "Which paragraph?", "target"}};
    EXPECT_NE(decline, clarify);
    EXPECT_EQ(clarify.identity(), decline.identity());

    const HeyVeskAuthorStep step{"st-2", HeyVeskAuthorTargetID::currentTarget, "Shorter text.", HeyVeskAuthorMode::edit,
                                 HeyVeskAuthorRegime::edit, HeyVeskAuthorPlacement::replaceTarget};
    auto moved = step;
    moved.placement = HeyVeskAuthorPlacement::orb;
    EXPECT_NE(HeyVeskEditOutcome(HeyVeskEditOutcome::Author{identity(), step}),
              HeyVeskEditOutcome(HeyVeskEditOutcome::Author{identity(), moved}));
}

TEST(EditContracts, ValuesCompareByCaseAndPayload) {
    EXPECT_NE(EditInstruction::preset("formal"), EditInstruction::customStyle("formal"));
    EXPECT_EQ(EditInstruction::spoken("shorter"), EditInstruction::spoken("shorter"));

    EXPECT_NE(EditFailure::rejected(), EditFailure::rejected(QString("")));
    EXPECT_EQ(EditFailure::rejected(), EditFailure::rejected());
    EXPECT_NE(EditFailure::server("HTTP_413"), EditFailure::serviceResponse("HTTP_413", ""));
    EXPECT_NE(EditFailure::serviceLimit("too long"), EditFailure::serviceLimit("too large"));
    EXPECT_NE(EditFailure::cancelled(), EditFailure::network());

    const EditResult plain{.lines = {"Done."}};
    EditResult assistant = plain;
    assistant.heyVesk = HeyVeskEditOutcome::Decline{identity(), "Done."};
    EXPECT_NE(assistant, plain);
    EditResult moving = plain;
    moving.clientAction = EditClientAction::Kind::moveToTextBox;
    EXPECT_NE(moving, plain);
}

TEST(EditService, AssistantFormsFallBackToTheOrdinaryEdit) {
    EditOnlyService service;
    EditService& seam = service;
    std::vector<EditResponse> answers;
    const auto sink = [&](const EditResponse& response) { answers.push_back(response); };
    const auto instruction = EditInstruction::spoken("shorter");

    seam.applyHeyVesk("a\n\nb", instruction, HeyVeskRequestInput::typed, QString("turn-1"), QString("com.example.mail"),
                      QUuid::createUuid(), sink);
    seam.applyHeyVesk("two", instruction, HeyVeskRequestInput::voice, std::nullopt, std::nullopt, sink);
    seam.applyHeyVesk("three", instruction, HeyVeskRequestInput::voice, std::nullopt, sink);
    seam.applyHeyVesk("four", instruction, sink);

    ASSERT_EQ(service.calls.size(), 4u);
    for (const auto& call : service.calls) EXPECT_EQ(call.second, instruction);
    EXPECT_EQ(service.calls[0].first, "a\n\nb");
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(std::get<EditResult>(answers[0]).lines, QStringList({"a", "", "b"}));
}
