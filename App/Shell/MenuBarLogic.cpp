#include "App/Shell/MenuBarLogic.h"

#include <QLocale>

#include <cmath>
#include <numbers>

namespace vesk::app {

QString menuStateLabel(ZeebMarkState state) {
    switch (state) {
    case ZeebMarkState::idle: return QStringLiteral("idle");
    case ZeebMarkState::listening: return QStringLiteral("listening");
    case ZeebMarkState::processing: return QStringLiteral("transcribing");
    case ZeebMarkState::editing: return QStringLiteral("editing");
    case ZeebMarkState::speaking: return QStringLiteral("speaking");
    case ZeebMarkState::done: return QStringLiteral("done");
    case ZeebMarkState::error: return QStringLiteral("didn't catch that");
    case ZeebMarkState::waiting: return QStringLiteral("waiting");
    case ZeebMarkState::acting: return QStringLiteral("acting");
    case ZeebMarkState::confirming: return QStringLiteral("confirm?");
    }
    return {};
}

ChipPhase menuChipPhase(ZeebMarkState state) {
    switch (state) {
    case ZeebMarkState::idle: return ChipPhase::resting;
    case ZeebMarkState::listening: return ChipPhase::listening;
    case ZeebMarkState::processing:
    case ZeebMarkState::acting: return ChipPhase::polishing;
    case ZeebMarkState::speaking:
    case ZeebMarkState::done: return ChipPhase::done;
    case ZeebMarkState::editing:
    case ZeebMarkState::error:
    case ZeebMarkState::waiting:
    case ZeebMarkState::confirming: return ChipPhase::waiting;
    }
    return ChipPhase::resting;
}

namespace relativeTime {

QString shortText(const QDateTime& date, const QDateTime& now) {
    const double t = date.msecsTo(now) / 1000.0;
    if (!(t >= 0) || t < 5) return QStringLiteral("now");
    auto whole = [](double v) { return QString::number(static_cast<qint64>(v)); };
    if (t < 60) return whole(t) + QLatin1Char('s');
    if (t < 3600) return whole(t / 60) + QLatin1Char('m');
    if (t < 86400) return whole(t / 3600) + QLatin1Char('h');
    if (t < 604800) return whole(t / 86400) + QLatin1Char('d');
    static const QLocale locale(QStringLiteral("en_IN"));
    return locale.toString(date.toLocalTime().date(), QStringLiteral("d MMM"));
}

} // namespace relativeTime

namespace menuBar {

double breathingAlpha(ZeebMarkState state, double elapsed, bool reduceMotion) {
    if (reduceMotion || !ZeebMarkEngine::hasMotion(state)) return 1.0;
    double period = 1.6;
    switch (state) {
    case ZeebMarkState::processing:
    case ZeebMarkState::editing:
    case ZeebMarkState::acting: period = 1.1; break;
    default: break;
    }
    return 0.55 + 0.45 * (std::sin(2 * std::numbers::pi * elapsed / period) + 1) / 2;
}

QPointF panelOrigin(const QRectF& button, double panelWidth, const QRectF& screenArea) {
    double x = button.center().x() - 0.5 * panelWidth;
    if (!screenArea.isEmpty()) {
        if (x <= screenArea.left() + 8) x = screenArea.left() + 8;
        if (x > screenArea.right() - panelWidth - 8) x = screenArea.right() - panelWidth - 8;
    }
    return {std::round(x), button.bottom() + 4};
}

} // namespace menuBar

} // namespace vesk::app
