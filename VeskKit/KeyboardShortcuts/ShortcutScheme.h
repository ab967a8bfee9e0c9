#pragma once

#include "VeskKit/Core/RawValue.h"

#include <QString>

#include <array>
#include <map>
#include <optional>

namespace vesk {

enum class GestureKind { tap, hold, doublePress, longHold, escape };
enum class ShortcutAction { dictate, edit, act, home, quickSearch, deepSearch, cancel };
enum class PrimaryKey { fn, rightOption };

inline constexpr std::array<GestureKind, 5> allGestureKinds{GestureKind::tap, GestureKind::hold,
                                                            GestureKind::doublePress, GestureKind::longHold,
                                                            GestureKind::escape};
inline constexpr std::array<ShortcutAction, 7> allShortcutActions{
    ShortcutAction::dictate,     ShortcutAction::edit,       ShortcutAction::act,   ShortcutAction::home,
    ShortcutAction::quickSearch, ShortcutAction::deepSearch, ShortcutAction::cancel};

// The virtual key code of the fn key.
inline constexpr int fnKeyCode = 63;

QString rawValue(GestureKind gesture);
QString rawValue(ShortcutAction action);
QString rawValue(PrimaryKey key);
template <>
std::optional<GestureKind> fromRaw<GestureKind>(QStringView raw);
template <>
std::optional<ShortcutAction> fromRaw<ShortcutAction>(QStringView raw);
template <>
std::optional<PrimaryKey> fromRaw<PrimaryKey>(QStringView raw);

// Which gestures of the primary key trigger which actions, with a one-line
// text form: "fn;doublePress=edit,escape=cancel,hold=dictate".
struct ShortcutScheme {
    PrimaryKey primaryKey = PrimaryKey::fn;
    std::map<GestureKind, ShortcutAction> bindings{};

    bool operator==(const ShortcutScheme&) const = default;

    static const ShortcutScheme& defaultScheme();

    std::optional<ShortcutAction> action(GestureKind gesture) const;
    // Bindings sorted by the gesture's raw value.
    QString symbolic() const;
    // Pieces that are not a gesture=action pair are skipped; the text is
    // not a scheme without a ";" after a known primary key.
    static std::optional<ShortcutScheme> parse(const QString& text);
};

} // namespace vesk
