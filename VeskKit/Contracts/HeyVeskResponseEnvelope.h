#pragma once

#include "VeskKit/Core/RawValue.h"

#include <QString>

namespace vesk {

// A client action that the edit endpoint asks for after an edit.
struct EditClientAction {
    enum class Kind { moveToTextBox };
    Kind type = Kind::moveToTextBox;
    bool operator==(const EditClientAction&) const = default;
};

// How an assistant instruction was given.
enum class HeyVeskRequestInput { voice, typed };

// The service's verdict on the assistant session of a response.
enum class HeyVeskSessionVerdict { candidate, replaceCandidate, new_, cancelCandidate, cancelCommitted, reset, continue_ };

enum class HeyVeskAuthorTargetID { currentTarget, lastVeskPaste };
enum class HeyVeskAuthorMode { edit, author, normal };
enum class HeyVeskAuthorRegime { edit, generate, mixed };
enum class HeyVeskAuthorPlacement { replaceTarget, insertAtCaret, orb };

// An authored step of an assistant response.
struct HeyVeskAuthorStep {
    QString stepID{};
    HeyVeskAuthorTargetID targetID = HeyVeskAuthorTargetID::currentTarget;
    QString text{};
    HeyVeskAuthorMode mode = HeyVeskAuthorMode::edit;
    HeyVeskAuthorRegime regime = HeyVeskAuthorRegime::edit;
    HeyVeskAuthorPlacement placement = HeyVeskAuthorPlacement::replaceTarget;

    bool operator==(const HeyVeskAuthorStep&) const = default;
};

// A clarifying question of an assistant response.
struct HeyVeskClarifyStep {
    QString stepID{};
    QString question{};
    QString waitingFor{};

    bool operator==(const HeyVeskClarifyStep&) const = default;
};

QString rawValue(EditClientAction::Kind kind);
QString rawValue(HeyVeskRequestInput input);
QString rawValue(HeyVeskSessionVerdict verdict);
QString rawValue(HeyVeskAuthorTargetID target);
QString rawValue(HeyVeskAuthorMode mode);
QString rawValue(HeyVeskAuthorRegime regime);
QString rawValue(HeyVeskAuthorPlacement placement);
template <>
std::optional<EditClientAction::Kind> fromRaw<EditClientAction::Kind>(QStringView raw);
template <>
std::optional<HeyVeskRequestInput> fromRaw<HeyVeskRequestInput>(QStringView raw);
template <>
std::optional<HeyVeskSessionVerdict> fromRaw<HeyVeskSessionVerdict>(QStringView raw);
template <>
std::optional<HeyVeskAuthorTargetID> fromRaw<HeyVeskAuthorTargetID>(QStringView raw);
template <>
std::optional<HeyVeskAuthorMode> fromRaw<HeyVeskAuthorMode>(QStringView raw);
template <>
std::optional<HeyVeskAuthorRegime> fromRaw<HeyVeskAuthorRegime>(QStringView raw);
template <>
std::optional<HeyVeskAuthorPlacement> fromRaw<HeyVeskAuthorPlacement>(QStringView raw);

} // namespace vesk
