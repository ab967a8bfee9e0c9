#include "VeskKit/KeyboardShortcuts/ShortcutScheme.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace vesk {

namespace {

constexpr detail::RawTable<GestureKind, 5> kGestures{{
    {GestureKind::tap, "tap"},
    {GestureKind::hold, "hold"},
    {GestureKind::doublePress, "doublePress"},
    {GestureKind::longHold, "longHold"},
    {GestureKind::escape, "escape"},
}};

constexpr detail::RawTable<ShortcutAction, 7> kActions{{
    {ShortcutAction::dictate, "dictate"},
    {ShortcutAction::edit, "edit"},
    {ShortcutAction::act, "act"},
    {ShortcutAction::home, "home"},
    {ShortcutAction::quickSearch, "quickSearch"},
    {ShortcutAction::deepSearch, "deepSearch"},
    {ShortcutAction::cancel, "cancel"},
}};

constexpr detail::RawTable<PrimaryKey, 2> kKeys{{{PrimaryKey::fn, "fn"}, {PrimaryKey::rightOption, "rightOption"}}};

} // namespace

QString rawValue(GestureKind gesture) {
    return detail::rawOf(kGestures, gesture);
}
QString rawValue(ShortcutAction action) {
    return detail::rawOf(kActions, action);
}
QString rawValue(PrimaryKey key) {
    return detail::rawOf(kKeys, key);
}
template <>
std::optional<GestureKind> fromRaw<GestureKind>(QStringView raw) {
    return detail::parseRaw(kGestures, raw);
}
template <>
std::optional<ShortcutAction> fromRaw<ShortcutAction>(QStringView raw) {
    return detail::parseRaw(kActions, raw);
}
template <>
std::optional<PrimaryKey> fromRaw<PrimaryKey>(QStringView raw) {
    return detail::parseRaw(kKeys, raw);
}

const ShortcutScheme& ShortcutScheme::defaultScheme() {
    static const ShortcutScheme scheme{PrimaryKey::fn,
                                       {{GestureKind::doublePress, ShortcutAction::edit},
                                        {GestureKind::escape, ShortcutAction::cancel},
                                        {GestureKind::hold, ShortcutAction::dictate},
                                        {GestureKind::longHold, ShortcutAction::act},
                                        {GestureKind::tap, ShortcutAction::home}}};
    return scheme;
}

std::optional<ShortcutAction> ShortcutScheme::action(GestureKind gesture) const {
    const auto it = bindings.find(gesture);
    return it == bindings.end() ? std::nullopt : std::optional(it->second);
}

QString ShortcutScheme::symbolic() const {
    std::vector<std::pair<QString, QString>> pairs;
    for (const auto& [gesture, action] : bindings) pairs.emplace_back(rawValue(gesture), rawValue(action));
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList pieces;
    for (const auto& [gesture, action] : pairs) pieces << gesture + u'=' + action;
    return rawValue(primaryKey) + u';' + pieces.join(u',');
}

std::optional<ShortcutScheme> ShortcutScheme::parse(const QString& text) {
    const qsizetype separator = text.indexOf(u';');
    if (separator < 0) return std::nullopt;
    const auto key = fromRaw<PrimaryKey>(QStringView(text).left(separator));
    if (!key) return std::nullopt;
    ShortcutScheme scheme{*key, {}};
    const QStringList pieces = text.mid(separator + 1).split(u',', Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const QStringList parts = piece.split(u'=', Qt::SkipEmptyParts);
        if (parts.size() != 2) continue;
        const auto gesture = fromRaw<GestureKind>(parts[0]);
        const auto action = fromRaw<ShortcutAction>(parts[1]);
        if (gesture && action) scheme.bindings[*gesture] = *action;
    }
    return scheme;
}

} // namespace vesk
