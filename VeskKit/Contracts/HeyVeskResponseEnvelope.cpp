#include "VeskKit/Contracts/HeyVeskResponseEnvelope.h"

namespace vesk {

namespace {

constexpr detail::RawTable<EditClientAction::Kind, 1> kClientActions{{
    {EditClientAction::Kind::moveToTextBox, "move_to_textbox"},
}};

constexpr detail::RawTable<HeyVeskRequestInput, 2> kInputs{{
    {HeyVeskRequestInput::voice, "voice"},
    {HeyVeskRequestInput::typed, "typed"},
}};

constexpr detail::RawTable<HeyVeskSessionVerdict, 7> kVerdicts{{
    {HeyVeskSessionVerdict::candidate, "candidate"},
    {HeyVeskSessionVerdict::replaceCandidate, "replace_candidate"},
    {HeyVeskSessionVerdict::new_, "new"},
    {HeyVeskSessionVerdict::cancelCandidate, "cancel_candidate"},
    {HeyVeskSessionVerdict::cancelCommitted, "cancel_committed"},
    {HeyVeskSessionVerdict::reset, "reset"},
    {HeyVeskSessionVerdict::continue_, "continue"},
}};

constexpr detail::RawTable<HeyVeskAuthorTargetID, 2> kTargets{{
    {HeyVeskAuthorTargetID::currentTarget, "current_target"},
    {HeyVeskAuthorTargetID::lastVeskPaste, "last_vesk_paste"},
}};

constexpr detail::RawTable<HeyVeskAuthorMode, 3> kModes{{
    {HeyVeskAuthorMode::edit, "edit"},
    {HeyVeskAuthorMode::author, "author"},
    {HeyVeskAuthorMode::normal, "normal"},
}};

constexpr detail::RawTable<HeyVeskAuthorRegime, 3> kRegimes{{
    {HeyVeskAuthorRegime::edit, "edit"},
    {HeyVeskAuthorRegime::generate, "generate"},
    {HeyVeskAuthorRegime::mixed, "mixed"},
}};

constexpr detail::RawTable<HeyVeskAuthorPlacement, 3> kPlacements{{
    {HeyVeskAuthorPlacement::replaceTarget, "replace_target"},
    {HeyVeskAuthorPlacement::insertAtCaret, "insert_at_caret"},
    {HeyVeskAuthorPlacement::orb, "orb"},
}};

} // namespace

QString rawValue(EditClientAction::Kind kind) { return detail::rawOf(kClientActions, kind); }
QString rawValue(HeyVeskRequestInput input) { return detail::rawOf(kInputs, input); }
QString rawValue(HeyVeskSessionVerdict verdict) { return detail::rawOf(kVerdicts, verdict); }
QString rawValue(HeyVeskAuthorTargetID target) { return detail::rawOf(kTargets, target); }
QString rawValue(HeyVeskAuthorMode mode) { return detail::rawOf(kModes, mode); }
QString rawValue(HeyVeskAuthorRegime regime) { return detail::rawOf(kRegimes, regime); }
QString rawValue(HeyVeskAuthorPlacement placement) { return detail::rawOf(kPlacements, placement); }

template <>
std::optional<EditClientAction::Kind> fromRaw<EditClientAction::Kind>(QStringView raw) {
    return detail::parseRaw(kClientActions, raw);
}
template <>
std::optional<HeyVeskRequestInput> fromRaw<HeyVeskRequestInput>(QStringView raw) {
    return detail::parseRaw(kInputs, raw);
}
template <>
std::optional<HeyVeskSessionVerdict> fromRaw<HeyVeskSessionVerdict>(QStringView raw) {
    return detail::parseRaw(kVerdicts, raw);
}
template <>
std::optional<HeyVeskAuthorTargetID> fromRaw<HeyVeskAuthorTargetID>(QStringView raw) {
    return detail::parseRaw(kTargets, raw);
}
template <>
std::optional<HeyVeskAuthorMode> fromRaw<HeyVeskAuthorMode>(QStringView raw) {
    return detail::parseRaw(kModes, raw);
}
template <>
std::optional<HeyVeskAuthorRegime> fromRaw<HeyVeskAuthorRegime>(QStringView raw) {
    return detail::parseRaw(kRegimes, raw);
}
template <>
std::optional<HeyVeskAuthorPlacement> fromRaw<HeyVeskAuthorPlacement>(QStringView raw) {
    return detail::parseRaw(kPlacements, raw);
}

} // namespace vesk
