#pragma once

#include "VeskKit/Core/RawValue.h"

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

namespace vesk {

// Keys of the floating orb and of the action hotkeys, all in the standard
// user defaults (the orb suite). The readers and writers live with the orb
// host, the orb settings and the settings window.
struct OrbDefaultsKeys {
    static constexpr QLatin1String flowPage{"flowPage"};
    static constexpr QLatin1String flowOrbStyle{"flowOrbStyle"};
    static constexpr QLatin1String veskMarkStyle{"VeskMarkStyle"};
    static constexpr QLatin1String flowOrbSize{"flowOrbSize"};
    static constexpr QLatin1String flowTooltips{"flowTooltips"};
    static constexpr QLatin1String flowDefaultState{"flowDefaultState"};
    static constexpr QLatin1String flowPasteVisibilityBox{"flowPasteVisibilityBox"};
    static constexpr QLatin1String flowMovable{"flowMovable"};
    static constexpr QLatin1String flowBarPosition{"flowBarPosition"};
    static constexpr QLatin1String flowReduceAnimation{"flowReduceAnimation"};
    static constexpr QLatin1String flowHaptics{"flowHaptics"};
    static constexpr QLatin1String flowSounds{"flowSounds"};
    static constexpr QLatin1String flowPillScale{"flowPillScale"};
    static constexpr QLatin1String flowPillWave{"flowPillWave"};
    static constexpr QLatin1String flowPillAccent{"flowPillAccent"};
    static constexpr QLatin1String flowPillDimEdges{"flowPillDimEdges"};
    static constexpr QLatin1String flowPillWaveSpeed{"flowPillWaveSpeed"};
    // The transcript history of the orb's box (encoded snapshots, as data).
    static constexpr QLatin1String veskFlowPlayback{"veskFlowPlayback"};
    static constexpr QLatin1String veskOrbLearnedVoiceEdit{"VeskOrbLearnedVoiceEdit"};
    // Box generation switches (also launch arguments with a leading "-").
    static constexpr QLatin1String veskOrbBoxLegacy{"VeskOrbBoxLegacy"};
    static constexpr QLatin1String veskOrbBoxShiftsWholeFlow{"VeskOrbBoxShiftsWholeFlow"};
    static constexpr QLatin1String veskOrbVisible{"veskOrbVisible"};
    static constexpr QLatin1String veskOrbVisibility{"veskOrbVisibility"};
    static constexpr QLatin1String veskEditHotkey{"veskEditHotkey"};
    static constexpr QLatin1String veskEscapeCancelsTake{"veskEscapeCancelsTake"};
    static constexpr QLatin1String veskCasualHotkey{"veskCasualHotkey"};
    static constexpr QLatin1String veskFormalHotkey{"veskFormalHotkey"};
    static constexpr QLatin1String veskExpandHotkey{"veskExpandHotkey"};
    static constexpr QLatin1String veskClipboardCopyHotkey{"veskClipboardCopyHotkey"};
    static constexpr QLatin1String veskClipboardPasteHotkey{"veskClipboardPasteHotkey"};

    // Posted with the orb suite as its object whenever an action hotkey or
    // the Escape switch is stored; the orb host then reloads them.
    static constexpr QLatin1String actionShortcutsDidChange{"dev.tarnel.vesk.actionShortcutsDidChange"};
};

// MARK: Visibility

enum class OrbVisibility { show, auto_, hide };

QString rawValue(OrbVisibility visibility);
template <>
std::optional<OrbVisibility> fromRaw<OrbVisibility>(QStringView raw);

namespace orbVisibility {
const std::array<OrbVisibility, 3>& allCases();
QString label(OrbVisibility visibility);
bool isShown(OrbVisibility visibility);
bool allowsExpansion(OrbVisibility visibility);
} // namespace orbVisibility

// MARK: Size

enum class OrbSizePref { normal, mini, pill };

QString rawValue(OrbSizePref size);
template <>
std::optional<OrbSizePref> fromRaw<OrbSizePref>(QStringView raw);

namespace orbSizePref {
const std::array<OrbSizePref, 3>& allCases();
inline QString label(OrbSizePref size) { return rawValue(size); }
} // namespace orbSizePref

// MARK: Style

enum class OrbStylePref { black, forest, mist };

QString rawValue(OrbStylePref style);
template <>
std::optional<OrbStylePref> fromRaw<OrbStylePref>(QStringView raw);

namespace orbStylePref {
const std::array<OrbStylePref, 3>& allCases();
inline QString label(OrbStylePref style) { return rawValue(style); }
// Colours as 0xRRGGBB.
std::uint32_t bodyHex(OrbStylePref style);
std::uint32_t inkHex(OrbStylePref style);
std::uint32_t glowHex(OrbStylePref style);
} // namespace orbStylePref

// MARK: Mark

enum class OrbMarkPref { egg, dots };

QString rawValue(OrbMarkPref mark);
template <>
std::optional<OrbMarkPref> fromRaw<OrbMarkPref>(QStringView raw);

namespace orbMarkPref {
const std::array<OrbMarkPref, 2>& allCases();
QString label(OrbMarkPref mark);
} // namespace orbMarkPref

// MARK: Bar position

enum class BarPosition { topLeft, topRight, bottomLeft, bottomRight };

QString rawValue(BarPosition position);
template <>
std::optional<BarPosition> fromRaw<BarPosition>(QStringView raw);

namespace barPosition {
const std::array<BarPosition, 4>& allCases();
QString label(BarPosition position);
// "top" or "bottom": the only half of a position that is stored.
QString orbVerticalRaw(BarPosition position);
// bottomRight for nothing or exactly "bottom", topRight for any other text:
// a stored position always reads back right-hand.
BarPosition fromOrbVerticalRaw(const std::optional<QString>& raw);
} // namespace barPosition

} // namespace vesk
