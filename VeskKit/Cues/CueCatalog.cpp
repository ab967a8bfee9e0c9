#include "VeskKit/Cues/CueCatalog.h"

namespace vesk {

namespace {

using K = CueEventKind;
using C = CueColorRole;
using M = MotionPrimitive;
using E = EarconID;
using H = HapticCueID;

constexpr detail::RawTable<K, 21> kKinds{{
    {K::idle, "idle"},
    {K::listening, "listening"},
    {K::processing, "processing"},
    {K::done, "done"},
    {K::editListen, "editListen"},
    {K::editProcess, "editProcess"},
    {K::editDone, "editDone"},
    {K::acting, "acting"},
    {K::confirming, "confirming"},
    {K::searchThinking, "searchThinking"},
    {K::resultReady, "resultReady"},
    {K::error, "error"},
    {K::waiting, "waiting"},
    {K::noTarget, "noTarget"},
    {K::languageMismatch, "languageMismatch"},
    {K::cancelled, "cancelled"},
    {K::saved, "saved"},
    {K::copied, "copied"},
    {K::discoveredItem, "discoveredItem"},
    {K::recoveredRaw, "recoveredRaw"},
    {K::cancelConfirmation, "cancelConfirmation"},
}};

constexpr detail::RawTable<C, 7> kRoles{{
    {C::idle, "idle"},
    {C::listening, "listening"},
    {C::processing, "processing"},
    {C::speaking, "speaking"},
    {C::waiting, "waiting"},
    {C::error, "error"},
    {C::ink, "ink"},
}};

constexpr detail::RawTable<M, 7> kMotions{{
    {M::still, "still"},
    {M::breathe, "breathe"},
    {M::pulse, "pulse"},
    {M::walk, "walk"},
    {M::jitter, "jitter"},
    {M::wash, "wash"},
    {M::shimmer, "shimmer"},
}};

struct Entry {
    CueSpec spec;
    std::optional<HapticCueID> haptic;
};

// Indexed by the event's declaration order.
constexpr std::array<Entry, 21> kCatalog{{
    {{C::idle, M::still, E::none}, std::nullopt},                          // idle
    {{C::listening, M::breathe, E::start}, H::startListening},            // listening
    {{C::processing, M::walk, E::stop}, H::stopListening},                // processing
    {{C::speaking, M::pulse, E::complete}, H::success},                   // done
    {{C::speaking, M::breathe, E::start}, H::startListening},             // editListen
    {{C::processing, M::walk, E::stop}, H::stopListening},                // editProcess
    {{C::speaking, M::pulse, E::complete}, H::success},                   // editDone
    {{C::processing, M::walk, E::none}, std::nullopt},                    // acting
    {{C::waiting, M::still, E::none}, std::nullopt},                      // confirming
    {{C::processing, M::shimmer, E::none}, std::nullopt},                 // searchThinking
    {{C::speaking, M::pulse, E::complete}, H::success},                   // resultReady
    {{C::error, M::pulse, E::none}, std::nullopt},                        // error
    {{C::waiting, M::breathe, E::soften}, H::softRetry},                  // waiting
    {{C::waiting, M::still, E::none}, std::nullopt},                      // noTarget
    {{C::waiting, M::pulse, E::soften}, H::softRetry},                    // languageMismatch
    {{C::idle, M::still, E::none}, std::nullopt},                         // cancelled
    {{C::ink, M::pulse, E::none}, std::nullopt},                          // saved
    {{C::ink, M::pulse, E::none}, std::nullopt},                          // copied
    {{C::ink, M::shimmer, E::none}, std::nullopt},                        // discoveredItem
    {{C::waiting, M::pulse, E::soften}, H::recoverableFallback},          // recoveredRaw
    {{C::waiting, M::still, E::blocked}, std::nullopt},                   // cancelConfirmation
}};

const Entry& entry(CueEventKind kind) {
    return kCatalog[static_cast<std::size_t>(kind)];
}

} // namespace

QString rawValue(CueEventKind kind) {
    return detail::rawOf(kKinds, kind);
}
QString rawValue(CueColorRole role) {
    return detail::rawOf(kRoles, role);
}
QString rawValue(MotionPrimitive motion) {
    return detail::rawOf(kMotions, motion);
}
template <>
std::optional<CueEventKind> fromRaw<CueEventKind>(QStringView raw) {
    return detail::parseRaw(kKinds, raw);
}
template <>
std::optional<CueColorRole> fromRaw<CueColorRole>(QStringView raw) {
    return detail::parseRaw(kRoles, raw);
}
template <>
std::optional<MotionPrimitive> fromRaw<MotionPrimitive>(QStringView raw) {
    return detail::parseRaw(kMotions, raw);
}

VDS::RGB VDS::Theme::*keyPath(CueColorRole role) {
    switch (role) {
    case C::idle: return &VDS::Theme::stateIdle;
    case C::listening: return &VDS::Theme::stateListening;
    case C::processing: return &VDS::Theme::stateProcessing;
    case C::speaking: return &VDS::Theme::stateSpeaking;
    case C::waiting: return &VDS::Theme::stateWaiting;
    case C::error: return &VDS::Theme::stateError;
    case C::ink: return &VDS::Theme::brandInk;
    }
    return &VDS::Theme::stateIdle;
}

VDS::RGB rgb(CueColorRole role, const VDS::Theme& theme) {
    return theme.*keyPath(role);
}

CueSpec CueSpec::resolved(bool reduceMotion) const {
    if (!reduceMotion) return *this;
    return {color, MotionPrimitive::still, earcon};
}

CueSpec CueCatalog::spec(CueEventKind kind) {
    return entry(kind).spec;
}

std::optional<HapticCueID> CueCatalog::haptic(CueEventKind kind) {
    return entry(kind).haptic;
}

const std::set<CueEventKind>& CueCatalog::greenAllowlist() {
    static const std::set<CueEventKind> allowlist{K::done, K::editListen, K::editDone, K::resultReady};
    return allowlist;
}

} // namespace vesk
