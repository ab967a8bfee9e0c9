#include "VeskKit/Contracts/DictationEvent.h"
#include "VeskKit/Models/CaptureMode.h"
#include "VeskKit/Contracts/VeskSessionScope.h"
#include "VeskKit/Paste/PasteTransactionOutcome.h"
#include "VeskKit/ScreenContext/FocusedFieldWire.h"
#include "VeskKit/Selection/EditTargetKind.h"
#include "VeskKit/Selection/HostFieldSignature.h"
#include "VeskKit/Contracts/HeyVeskResponseEnvelope.h"
#include "VeskKit/Service/ServiceErrorCode.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

// Every case's raw value reads back to the case; the text in another case
// reads back to nothing.
template <typename E>
void expectRawValues(const std::vector<std::pair<E, const char*>>& table) {
    for (const auto& [value, raw] : table) {
        const QString text = QString::fromLatin1(raw);
        EXPECT_EQ(rawValue(value), text);
        EXPECT_EQ(fromRaw<E>(text), value) << raw;
        const QString recased = text.front().isUpper() ? text.toLower() : text.toUpper();
        EXPECT_FALSE(fromRaw<E>(recased)) << raw;
    }
    EXPECT_FALSE(fromRaw<E>(u"")) << table.front().second;
}

template <typename Wire>
void expectDecodeError(const nlohmann::json& json, JsonDecodeError::Kind kind, const std::string& path) {
    try {
        Wire::fromJson(json);
        ADD_FAILURE() << json.dump();
    } catch (const JsonDecodeError& error) {
        EXPECT_EQ(error.kind(), kind) << json.dump();
        EXPECT_EQ(error.path(), path) << json.dump();
    }
}

} // namespace

TEST(WireTypes, RawValuesMatchTheWireVocabulary) {
    using S = EndOfSpeechInfo::Source;
    expectRawValues<S>({{S::unspecified, "unspecified"}, {S::pointerTap, "pointerTap"},
                        {S::pointerRelease, "pointerRelease"}, {S::hotkeyTap, "hotkeyTap"},
                        {S::hotkeyRelease, "hotkeyRelease"}, {S::systemChord, "systemChord"},
                        {S::captureEnded, "captureEnded"}, {S::localBudget, "localBudget"},
                        {S::editApply, "editApply"}, {S::stylesStop, "stylesStop"}, {S::escape, "escape"},
                        {S::menu, "menu"}, {S::cancelControl, "cancelControl"}});
    expectRawValues<TxTokenKindLite>({{TxTokenKindLite::same, "same"}, {TxTokenKindLite::del, "del"},
                                      {TxTokenKindLite::ins, "ins"}, {TxTokenKindLite::final, "final"}});
    using R = DictationDeliveryOutcome::Reason;
    expectRawValues<R>({{R::noTarget, "noTarget"}, {R::orbFocused, "orbFocused"},
                        {R::accessibilityMissing, "accessibilityMissing"}, {R::pasteFailed, "pasteFailed"},
                        {R::focusChanged, "focusChanged"}, {R::targetUnavailable, "targetUnavailable"},
                        {R::verificationUnavailable, "verificationUnavailable"},
                        {R::verificationFailed, "verificationFailed"}, {R::secureInput, "secureInput"},
                        {R::deliveryCancelled, "deliveryCancelled"}});
    using C = TakeCancelReason;
    expectRawValues<C>({{C::user, "user_discard"}, {C::finalTimeout, "final_timeout"}, {C::appQuit, "app_quit"},
                        {C::authExpiry, "auth_expiry"}, {C::internalSupersede, "internal_supersede"}});
    expectRawValues<CaptureMode>({{CaptureMode::dictate, "dictate"}, {CaptureMode::edit, "edit"},
                                  {CaptureMode::act, "act"}, {CaptureMode::dictateEdit, "dictate+edit"},
                                  {CaptureMode::clipboard, "clipboard"}});
    expectRawValues<CaptureStatus>({{CaptureStatus::complete, "complete"}, {CaptureStatus::retried, "retried"},
                                    {CaptureStatus::audioPending, "audio_pending"}, {CaptureStatus::rawOnly, "rawOnly"},
                                    {CaptureStatus::recovered, "recovered"}, {CaptureStatus::suspect, "suspect"}});
    using V = HeyVeskSessionVerdict;
    expectRawValues<V>({{V::candidate, "candidate"}, {V::replaceCandidate, "replace_candidate"}, {V::new_, "new"},
                        {V::cancelCandidate, "cancel_candidate"}, {V::cancelCommitted, "cancel_committed"},
                        {V::reset, "reset"}, {V::continue_, "continue"}});
    expectRawValues<HeyVeskRequestInput>({{HeyVeskRequestInput::voice, "voice"}, {HeyVeskRequestInput::typed, "typed"}});
    expectRawValues<EditClientAction::Kind>({{EditClientAction::Kind::moveToTextBox, "move_to_textbox"}});
    expectRawValues<HeyVeskAuthorTargetID>({{HeyVeskAuthorTargetID::currentTarget, "current_target"},
                                            {HeyVeskAuthorTargetID::lastVeskPaste, "last_vesk_paste"}});
    expectRawValues<HeyVeskAuthorPlacement>({{HeyVeskAuthorPlacement::replaceTarget, "replace_target"},
                                             {HeyVeskAuthorPlacement::insertAtCaret, "insert_at_caret"},
                                             {HeyVeskAuthorPlacement::orb, "orb"}});
    expectRawValues<VeskSessionPersistenceMode>({{VeskSessionPersistenceMode::durable, "durable"},
                                                 {VeskSessionPersistenceMode::incognito, "incognito"}});
    expectRawValues<PasteProofTier>({{PasteProofTier::none, "none"}, {PasteProofTier::weak, "weak"},
                                     {PasteProofTier::strong, "strong"}, {PasteProofTier::exact, "exact"}});
    using O = PasteTransactionOutcome;
    expectRawValues<O>({{O::verified, "verified"}, {O::postedUnverified, "posted_unverified"},
                        {O::preparationInterrupted, "preparation_interrupted"}, {O::mismatchedOrb, "mismatched_orb"},
                        {O::abortedFocus, "aborted_focus"}, {O::abortedProof, "aborted_proof"},
                        {O::abortedClipboard, "aborted_clipboard"}, {O::orbRouted, "orb_routed"},
                        {O::doubleWriteSuppressed, "double_write_suppressed"},
                        {O::debugHarnessRejected, "debug_harness_rejected"}});
    using K = EditTargetKind;
    expectRawValues<K>({{K::activeHostSelection, "active_host_selection"}, {K::lastVeskPaste, "last_vesk_paste"},
                        {K::orbText, "orb_text"}, {K::focusedDestination, "focused_destination"},
                        {K::appBoundDestination, "app_bound_destination"}});
}

TEST(WireTypes, ServiceErrorCodesKeepUnknownCodes) {
    const std::vector<std::pair<QString, ServiceErrorCode::Kind>> known{
        {"SERVICE_BUSY", ServiceErrorCode::Kind::serviceBusy},
        {"STT_NO_RESULT", ServiceErrorCode::Kind::sttNoResult},
        {"USAGE_PREFLIGHT_UNAVAILABLE", ServiceErrorCode::Kind::usagePreflightUnavailable},
        {"IDLE_TIMEOUT", ServiceErrorCode::Kind::idleTimeout},
    };
    for (const auto& [wire, kind] : known) {
        EXPECT_EQ(ServiceErrorCode::fromWire(wire).kind(), kind);
        EXPECT_EQ(ServiceErrorCode::fromWire(wire).wireValue(), wire);
    }
    for (const QString unknown : {"TENANT_CONTEXT_UNAVAILABLE", "service_busy", ""}) {
        const auto code = ServiceErrorCode::fromWire(unknown);
        EXPECT_EQ(code.kind(), ServiceErrorCode::Kind::other);
        EXPECT_EQ(code.wireValue(), unknown);
    }
    EXPECT_NE(ServiceErrorCode::other("A"), ServiceErrorCode::other("B"));
}

TEST(WireTypes, FocusedFieldWireRoundTripsAndRequiresItsFourKeys) {
    const FocusedFieldWire full{.appPID = 4242,
                                .appBundleID = "com.example.mail",
                                .appLocalizedName = "Mail",
                                .role = "AXTextArea",
                                .subrole = QString("AXSearchField"),
                                .title = QString("Subject"),
                                .value = QString("draft"),
                                .descriptionText = QString("Message body"),
                                .identifier = QString("body")};
    const auto json = full.toJson();
    EXPECT_EQ(json.at("description"), "Message body");
    EXPECT_EQ(FocusedFieldWire::fromJson(decodeJson(encodeJson(json))), full);

    const FocusedFieldWire bare{.appPID = 1, .appBundleID = "b", .appLocalizedName = "n", .role = "r"};
    EXPECT_EQ(bare.toJson(), nlohmann::json({{"app_pid", 1}, {"app_bundle_id", "b"}, {"app_localized_name", "n"},
                                              {"role", "r"}}));
    EXPECT_EQ(FocusedFieldWire::fromJson(bare.toJson()), bare);

    auto missing = bare.toJson();
    missing.erase("role");
    expectDecodeError<FocusedFieldWire>(missing, JsonDecodeError::Kind::missingKey, "role");
    auto mistyped = bare.toJson();
    mistyped["app_pid"] = "1";
    expectDecodeError<FocusedFieldWire>(mistyped, JsonDecodeError::Kind::wrongType, "app_pid");
    auto badOptional = bare.toJson();
    badOptional["title"] = 3;
    expectDecodeError<FocusedFieldWire>(badOptional, JsonDecodeError::Kind::wrongType, "title");
}

TEST(WireTypes, HostFieldIdentityRoundTrips) {
    const TextRange range{12, 5};
    EXPECT_EQ(range.toJson(), nlohmann::json({{"location", 12}, {"length", 5}}));
    EXPECT_EQ(TextRange::fromJson(range.toJson()), range);
    expectDecodeError<TextRange>({{"location", 1}}, JsonDecodeError::Kind::missingKey, "length");

    const HostFieldSignature signature{.appBundleID = "com.example.mail",
                                       .appName = "Mail",
                                       .pid = 4242,
                                       .role = "AXTextArea",
                                       .docURLHost = QString("mail.example.com")};
    const auto json = signature.toJson();
    EXPECT_FALSE(json.contains("subrole"));
    EXPECT_EQ(HostFieldSignature::fromJson(decodeJson(encodeJson(json))), signature);
    expectDecodeError<HostFieldSignature>({{"appBundleID", "a"}, {"role", "r"}}, JsonDecodeError::Kind::missingKey,
                                          "appName");
}
