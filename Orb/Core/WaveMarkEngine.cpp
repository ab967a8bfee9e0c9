#include "Orb/Core/WaveMarkEngine.h"

#include "Orb/Core/MarkErrors.h"

#include <QColor>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vesk::app {

namespace {

using detail::MarkStateSpec;
using detail::MarkTable;

MarkStateSpec row(MarkRGB col, double walk, double listen, double alpha, double dot,
                  std::optional<MarkRGB> bd = std::nullopt, std::optional<MarkRGB> bl = std::nullopt) {
    return {col, walk, listen, alpha, dot, bd, bl};
}

const MarkTable& darkTable() {
    static const MarkTable table = {
        row({144, 196, 106}, 0, 0, 1.0, 1.0),
        row({225, 215, 32}, 1, 1, 0.98, 1.1, MarkRGB{151, 55, 4}, MarkRGB{235, 229, 90}),
        row({120, 140, 255}, 0, 0, 0.96, 1.4),
        row({216, 184, 92}, 1, 0, 0.96, 1.4),
        row({144, 196, 106}, 1, 1, 0.98, 1.1, MarkRGB{77, 141, 13}, MarkRGB{233, 238, 81}),
        row({144, 196, 106}, 0, 0, 0.98, 1.4),
        row({240, 113, 111}, 0, 0, 0.98, 1.4),
        row({216, 184, 92}, 0, 1, 0.98, 1.1),
        row({120, 140, 255}, 1, 0, 0.96, 1.4),
        row({216, 184, 92}, 0, 0, 0.98, 1.4),
    };
    return table;
}

const MarkTable& lightTable() {
    static const MarkTable table = {
        row({4, 46, 9}, 0, 0, 0.92, 1.0),
        row({151, 55, 4}, 1, 1, 0.96, 1.1, MarkRGB{105, 38, 3}, MarkRGB{225, 215, 32}),
        row({48, 60, 200}, 0, 0, 0.94, 1.4),
        row({185, 138, 46}, 1, 0, 0.94, 1.4),
        row({77, 141, 13}, 1, 1, 0.96, 1.1, MarkRGB{23, 116, 35}, MarkRGB{144, 196, 106}),
        row({77, 141, 13}, 0, 0, 0.96, 1.4),
        row({120, 0, 0}, 0, 0, 0.96, 1.4),
        row({185, 138, 46}, 0, 1, 0.96, 1.1),
        row({48, 60, 200}, 1, 0, 0.94, 1.4),
        row({185, 138, 46}, 0, 0, 0.96, 1.4),
    };
    return table;
}

const MarkTable& tableFor(bool inverted) { return inverted ? darkTable() : lightTable(); }

// Channels truncated toward zero, as the badge always drew them.
QColor truncated(const MarkRGB& c, double opacity) {
    auto channel = [](double v) { return std::clamp(static_cast<int>(v), 0, 255); };
    QColor color(channel(c.r), channel(c.g), channel(c.b));
    color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

} // namespace

WaveMarkEngine::WaveMarkEngine(double cssWidth, int cols, double gap, double volume)
    : m_cols(cols), m_rows(ZeebMarkEngine::rowsFor(cols)), m_cellStep(cssWidth / cols), m_gap(gap),
      m_volume(volume), m_gait(cols, m_rows, nullptr) {
    m_canvasSize = QSizeF(cssWidth, m_cellStep * m_rows);
    m_current = {{236, 242, 230}, 0, 0, 0.96, 1.0, {233, 128, 64}, {255, 205, 158}};
}

void WaveMarkEngine::step(double dt, ZeebMarkState target, bool inverted) {
    m_eyeColor = inverted ? eyeDark : eyeLight;
    const MarkStateSpec& spec = detail::specOf(tableFor(inverted), target);
    MarkRGB colour = spec.col;
    if (target == ZeebMarkState::idle && idleColorOverride) colour = *idleColorOverride;
    const double d = detail::easeLivingParams(m_current, spec, colour, target == ZeebMarkState::listening,
                                              {dt, reduceMotion, false, walkDrive});
    if (!reduceMotion && !freezeWalk) m_walkClock += d * (m_current.walk * 5.5 + 2.2);
}

bool WaveMarkEngine::isVisuallySettled(ZeebMarkState target, bool inverted) const {
    if (breathingVolume || speechGlow > 0.001) return false;
    const MarkStateSpec& spec = detail::specOf(tableFor(inverted), target);
    MarkRGB colour = spec.col;
    if (target == ZeebMarkState::idle && idleColorOverride) colour = *idleColorOverride;
    return detail::livingParamsSettled(m_current, spec, colour);
}

MarkRGB WaveMarkEngine::stateColor(ZeebMarkState state, bool inverted) {
    return detail::specOf(tableFor(inverted), state).col;
}

bool WaveMarkEngine::hasMotion(ZeebMarkState state) {
    const MarkStateSpec& spec = detail::specOf(darkTable(), state);
    return spec.walk > 0 || spec.listen > 0;
}

void WaveMarkEngine::draw(QPainter& painter, double time) {
    const GaitRaster& raster = m_gait.raster(m_walkClock, reduceMotion ? 0.0 : std::min(m_current.walk, 1.0));
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(QRectF(QPointF(0, 0), m_canvasSize), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.translate(m_canvasSize.width(), 0);
    painter.scale(-1, 1);

    const double half = m_cellStep / 2;
    const double e = (1 - m_gap) * half;
    const double bodyR = std::min(m_current.dot * e, 0.66 * m_cellStep);
    const double eyeR = 0.82 * e;
    double breath = 1;
    double drift = 0;
    if (breathingVolume) {
        breath = 0.62 + 0.38 * (0.5 + 0.5 * std::sin(1.75 * time));
        drift = 0.05 * std::sin(0.9 * time);
    }
    const MarkRGB white{255, 255, 255};
    const MarkRGB col = m_current.col;
    int painted = 0;
    for (int r = 0; r < m_rows; ++r) {
        const double py = (r + 0.5) / m_rows * 162;
        const double v = (py - 2) / 157;
        const double A = std::pow((v - 0.56) / 0.56, 2);
        const double B = std::pow((v - 0.2) / 0.24, 2);
        const double lo = std::clamp((v - 0.6) / 0.4, 0.0, 1.0);
        const double cy = m_cellStep * r + half;
        for (int c = 0; c < m_cols; ++c) {
            if (raster.cov[static_cast<std::size_t>(r * m_cols + c)] < MarkGait::dotThreshold) continue;
            const QPointF centre(m_cellStep * c + half, cy);
            ++painted;
            if (c == raster.eyeCX && r == raster.eyeCY) {
                painter.setBrush(truncated(logoColors ? logoColors->eye : m_eyeColor, 1.0));
                painter.drawEllipse(centre, eyeR, eyeR);
                continue;
            }
            if (logoColors) {
                const MarkRGB shade = logoColors->bodyTop + (logoColors->bodyBottom - logoColors->bodyTop) *
                                                                (double(r) / std::max(m_rows - 1, 1));
                painter.setBrush(truncated(shade, m_current.alpha));
                painter.drawEllipse(centre, bodyR, bodyR);
                continue;
            }
            const double px = (c + 0.5) / m_cols * 120;
            const double L = m_current.listen;
            const double lvl = listenLevel;
            MarkRGB C = col;
            double op = m_current.alpha;
            double f = m_current.dot;
            if (L > 0.01) {
                const double wave = 0.5 + 0.5 * std::sin(2 * time - 0.02 * (px + py));
                const double wv = std::pow(std::max(wave, 0.0), 1.15);
                const double kA = 0.9 * wv * L * lvl;
                const double kB = 0.18 * (1 - wave) * L * lvl;
                const MarkRGB X = col + (m_current.bl - col) * kA;
                C = X + (m_current.bd - X) * kB;
                op = std::min((1 + 0.35 * (wv - 0.2) * L * lvl) * m_current.alpha, 1.0);
                f = (1 + 0.42 * wv * L * lvl) * m_current.dot;
                if (speechGlow > 0.001) {
                    const double g = std::min(speechGlow, 1.0);
                    const double m = 0.55 * g * L;
                    C = C + (m_current.bl - C) * m;
                    op = std::min((1 + 0.2 * g) * op, 1.0);
                    f *= 1 + 0.14 * g;
                }
            }
            if (m_volume > 0) {
                const double x = (px - 2) / 116;
                const double hl = std::pow(
                    std::min(std::max(std::exp(-(std::pow(2 * (x - 0.45 - drift), 2) + A)),
                                      0.88 * std::exp(-(std::pow((x - 0.57 - drift) / 0.28, 2) + B))),
                             1.0),
                    0.72);
                const double w = m_volume * lo * 0.5;
                if (!breathingVolume) {
                    C = C + (white - C) * (m_volume * hl * 0.6);
                } else {
                    C = C + (white - C) * (m_volume * hl * 0.55 * breath);
                    C = C + (col * 0.45 - C) * (m_volume * (1 - hl) * 0.42 * breath);
                }
                C = C + (col * 0.45 - C) * w;
            }
            const double radius = std::min(f * e, 0.66 * m_cellStep);
            painter.setBrush(truncated(C, op));
            painter.drawEllipse(centre, radius, radius);
        }
    }
    painter.restore();
    m_lastDotCount = painted;
}

} // namespace vesk::app
