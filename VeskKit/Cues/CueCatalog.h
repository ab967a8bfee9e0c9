#pragma once

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Cues/HapticCues.h"
#include "VeskKit/DesignKit/VDSTheme.h"

#include <array>
#include <optional>
#include <set>

namespace vesk {

// The feedback events of a take, each shown by a colour, a motion of the
// orb and an earcon, sometimes with a haptic.
enum class CueEventKind {
    idle,
    listening,
    processing,
    done,
    editListen,
    editProcess,
    editDone,
    acting,
    confirming,
    searchThinking,
    resultReady,
    error,
    waiting,
    noTarget,
    languageMismatch,
    cancelled,
    saved,
    copied,
    discoveredItem,
    recoveredRaw,
    cancelConfirmation,
};

enum class CueColorRole { idle, listening, processing, speaking, waiting, error, ink };
enum class MotionPrimitive { still, breathe, pulse, walk, jitter, wash, shimmer };
// `none` plays no sound.
enum class EarconID { none, start, stop, complete, soften, error, blocked, notify };

inline constexpr std::array<CueEventKind, 21> allCueEventKinds{
    CueEventKind::idle,           CueEventKind::listening,  CueEventKind::processing,     CueEventKind::done,
    CueEventKind::editListen,     CueEventKind::editProcess, CueEventKind::editDone,      CueEventKind::acting,
    CueEventKind::confirming,     CueEventKind::searchThinking, CueEventKind::resultReady, CueEventKind::error,
    CueEventKind::waiting,        CueEventKind::noTarget,   CueEventKind::languageMismatch, CueEventKind::cancelled,
    CueEventKind::saved,          CueEventKind::copied,     CueEventKind::discoveredItem, CueEventKind::recoveredRaw,
    CueEventKind::cancelConfirmation,
};
inline constexpr std::array<CueColorRole, 7> allCueColorRoles{CueColorRole::idle,    CueColorRole::listening,
                                                              CueColorRole::processing, CueColorRole::speaking,
                                                              CueColorRole::waiting, CueColorRole::error,
                                                              CueColorRole::ink};
inline constexpr std::array<MotionPrimitive, 7> allMotionPrimitives{
    MotionPrimitive::still, MotionPrimitive::breathe, MotionPrimitive::pulse,  MotionPrimitive::walk,
    MotionPrimitive::jitter, MotionPrimitive::wash,   MotionPrimitive::shimmer};
inline constexpr std::array<EarconID, 8> allEarconIDs{EarconID::none,   EarconID::start,  EarconID::stop,
                                                      EarconID::complete, EarconID::soften, EarconID::error,
                                                      EarconID::blocked, EarconID::notify};

QString rawValue(CueEventKind kind);
QString rawValue(CueColorRole role);
QString rawValue(MotionPrimitive motion);
template <>
std::optional<CueEventKind> fromRaw<CueEventKind>(QStringView raw);
template <>
std::optional<CueColorRole> fromRaw<CueColorRole>(QStringView raw);
template <>
std::optional<MotionPrimitive> fromRaw<MotionPrimitive>(QStringView raw);

// The theme colour a role names, and that colour in a theme.
VDS::RGB VDS::Theme::*keyPath(CueColorRole role);
VDS::RGB rgb(CueColorRole role, const VDS::Theme& theme);

struct CueSpec {
    CueColorRole color = CueColorRole::idle;
    MotionPrimitive motion = MotionPrimitive::still;
    EarconID earcon = EarconID::none;

    bool operator==(const CueSpec&) const = default;

    // With reduced motion the orb keeps still; colour and sound stay.
    CueSpec resolved(bool reduceMotion) const;
};

// The one fixed table of what each cue event looks, moves and sounds like.
class CueCatalog {
public:
    CueCatalog() = delete;

    static CueSpec spec(CueEventKind kind);
    static std::optional<HapticCueID> haptic(CueEventKind kind);
    // The events shown in the speaking colour.
    static const std::set<CueEventKind>& greenAllowlist();
};

} // namespace vesk
