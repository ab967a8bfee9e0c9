#pragma once

#include "Orb/Core/ZeebMarkEngine.h"

#include <QDateTime>
#include <QPointF>
#include <QRectF>
#include <QString>

namespace vesk::app {

// The phase of the shared state chip of the window and the menu.
enum class ChipPhase { resting, listening, polishing, done, waiting, error };

// A short lower-case word for a mark state ("didn't catch that" for error).
QString menuStateLabel(ZeebMarkState state);
ChipPhase menuChipPhase(ZeebMarkState state);

namespace relativeTime {
// A compact age of `date` seen from `now`: "now", "42s", "5m", "3h", "6d",
// then the day and month ("3 Jan"). A future date is "now".
QString shortText(const QDateTime& date, const QDateTime& now);
} // namespace relativeTime

namespace menuBar {
inline constexpr auto visibilityNotification = "dev.tarnel.vesk.menuPanelVisibilityChanged";
inline constexpr auto toolTip = "Vesk \u2014 dictate, history & settings";
inline constexpr double breatheInterval = 0.05;

// The status item's opacity `elapsed` seconds into a breath: a sine between
// 0.55 and 1 for a moving state, 1 for a steady one or under reduce motion.
double breathingAlpha(ZeebMarkState state, double elapsed, bool reduceMotion);

// The panel's top-left corner for a status button at `button` (screen
// coordinates, y down): centred under it, 4 points below, kept 8 points
// inside `screenArea` (the right margin wins), x rounded half away from zero.
// An empty area does not clamp.
QPointF panelOrigin(const QRectF& button, double panelWidth, const QRectF& screenArea);
} // namespace menuBar

} // namespace vesk::app
