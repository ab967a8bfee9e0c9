#include "VeskKit/Contracts/TakeResult.h"

namespace vesk {

namespace {

using S = EndOfSpeechInfo::Source;
constexpr detail::RawTable<S, 13> kSources{{
    {S::unspecified, "unspecified"},
    {S::pointerTap, "pointerTap"},
    {S::pointerRelease, "pointerRelease"},
    {S::hotkeyTap, "hotkeyTap"},
    {S::hotkeyRelease, "hotkeyRelease"},
    {S::systemChord, "systemChord"},
    {S::captureEnded, "captureEnded"},
    {S::localBudget, "localBudget"},
    {S::editApply, "editApply"},
    {S::stylesStop, "stylesStop"},
    {S::escape, "escape"},
    {S::menu, "menu"},
    {S::cancelControl, "cancelControl"},
}};

constexpr detail::RawTable<TxTokenKindLite, 4> kTokenKinds{{
    {TxTokenKindLite::same, "same"},
    {TxTokenKindLite::del, "del"},
    {TxTokenKindLite::ins, "ins"},
    {TxTokenKindLite::final, "final"},
}};

} // namespace

QString TakeFailure::label() const {
    switch (m_kind) {
    case Kind::network:
        return QStringLiteral("network");
    case Kind::server:
        return QStringLiteral("server.") + m_code;
    case Kind::empty:
        return QStringLiteral("empty");
    case Kind::unauthorized:
        return QStringLiteral("unauthorized");
    case Kind::usageLimit:
        return QStringLiteral("usageLimit");
    case Kind::busy:
        return QStringLiteral("busy");
    case Kind::finalTimeout:
        return QStringLiteral("finalTimeout");
    case Kind::idleTimeout:
        return QStringLiteral("idleTimeout");
    }
    return {};
}

QString rawValue(EndOfSpeechInfo::Source source) {
    return detail::rawOf(kSources, source);
}

QString rawValue(TxTokenKindLite kind) {
    return detail::rawOf(kTokenKinds, kind);
}

template <>
std::optional<EndOfSpeechInfo::Source> fromRaw<EndOfSpeechInfo::Source>(QStringView raw) {
    return detail::parseRaw(kSources, raw);
}

template <>
std::optional<TxTokenKindLite> fromRaw<TxTokenKindLite>(QStringView raw) {
    return detail::parseRaw(kTokenKinds, raw);
}

} // namespace vesk
