#include "Orb/Core/ZeebMarkEngine.h"

#include "Orb/Core/MarkErrors.h"
#include "Orb/Core/ZeebData.h"
#include "VeskKit/Core/Time.h"

#include <QColor>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk {

namespace {
const detail::RawTable<app::ZeebMarkState, 10> markStateRaw = {{
    {app::ZeebMarkState::idle, "idle"},
    {app::ZeebMarkState::listening, "listening"},
    {app::ZeebMarkState::processing, "processing"},
    {app::ZeebMarkState::editing, "editing"},
    {app::ZeebMarkState::speaking, "speaking"},
    {app::ZeebMarkState::done, "done"},
    {app::ZeebMarkState::error, "error"},
    {app::ZeebMarkState::waiting, "waiting"},
    {app::ZeebMarkState::acting, "acting"},
    {app::ZeebMarkState::confirming, "confirming"},
}};
} // namespace

template <>
std::optional<app::ZeebMarkState> fromRaw<app::ZeebMarkState>(QStringView raw) {
    return detail::parseRaw(markStateRaw, raw);
}

namespace app {

QString rawValue(ZeebMarkState state) { return vesk::detail::rawOf(markStateRaw, state); }

const std::array<ZeebMarkState, 10>& zeebMarkState::allCases() {
    static const std::array<ZeebMarkState, 10> cases = {
        ZeebMarkState::idle,  ZeebMarkState::listening, ZeebMarkState::processing, ZeebMarkState::editing,
        ZeebMarkState::speaking, ZeebMarkState::done,   ZeebMarkState::error,      ZeebMarkState::waiting,
        ZeebMarkState::acting, ZeebMarkState::confirming};
    return cases;
}

double MarkRGB::maxChannelDistance(const MarkRGB& o) const {
    return std::max({std::abs(r - o.r), std::abs(g - o.g), std::abs(b - o.b)});
}

namespace detail {

const MarkStateSpec& specOf(const MarkTable& table, ZeebMarkState state) {
    const auto index = static_cast<std::size_t>(state);
    return index < table.size() ? table[index] : table[0];
}

double easeLivingParams(ZeebLivingParams& current, const MarkStateSpec& spec, const MarkRGB& targetColor,
                        bool listeningColorRate, const MarkEasing& easing) {
    const double d = std::isnan(easing.dt) ? 0.0 : std::clamp(easing.dt, 0.0, 0.05);
    const double n = d / 0.016;
    const bool snap = easing.reduceMotion;
    const double g = snap ? 1.0 : 1 - std::pow(0.88, n);
    const double colourRate = snap ? 1.0 : (listeningColorRate ? 1 - std::pow(0.7, n) : g);
    current.col = current.col + (targetColor - current.col) * colourRate;

    const double drive = std::isnan(easing.walkDrive) ? 0.0 : std::clamp(easing.walkDrive, 0.0, 2.2);
    const double walkTarget = spec.walk * drive;
    double walkRate = g;
    if (!snap && easing.fastWalkAttack && walkTarget > current.walk) walkRate = 1 - std::pow(0.7, n);
    current.walk += (walkTarget - current.walk) * walkRate;

    current.listen += (spec.listen - current.listen) * g;
    current.alpha += (spec.alpha - current.alpha) * g;
    current.dot += (spec.dot - current.dot) * g;
    if (spec.bd && spec.bl) {
        const double accentRate = snap ? 1.0 : 1 - std::pow(0.86, n);
        current.bd = current.bd + (*spec.bd - current.bd) * accentRate;
        current.bl = current.bl + (*spec.bl - current.bl) * accentRate;
    }
    return d;
}

bool livingParamsSettled(const ZeebLivingParams& current, const MarkStateSpec& spec, const MarkRGB& specColor) {
    return spec.walk == 0 && spec.listen == 0 && specColor.maxChannelDistance(current.col) < 0.75 &&
           std::abs(current.walk) < 0.008 && std::abs(current.listen) < 0.008 &&
           std::abs(current.alpha - spec.alpha) < 0.005 && std::abs(current.dot - spec.dot) < 0.005;
}

int markByte(double channel) {
    if (std::isnan(channel)) return 0;
    return static_cast<int>(std::clamp(roundHalfAwayFromZero(channel), 0.0, 255.0));
}

} // namespace detail

namespace {

using detail::MarkStateSpec;
using detail::MarkTable;

// walk, listen and dot are the same in both palettes.
MarkStateSpec row(MarkRGB col, double walk, double listen, double alpha, double dot,
                  std::optional<MarkRGB> bd = std::nullopt, std::optional<MarkRGB> bl = std::nullopt) {
    return {col, walk, listen, alpha, dot, bd, bl};
}

const MarkTable& darkTable() {
    static const MarkTable table = {
        row({250, 252, 246}, 0, 0, 1.0, 1.0),
        row({246, 178, 62}, 1, 1, 0.98, 1.1, MarkRGB{218, 126, 24}, MarkRGB{255, 208, 102}),
        row({94, 146, 255}, 0, 0, 0.96, 1.4),
        row({242, 200, 104}, 1, 0, 0.96, 1.4),
        row({156, 206, 108}, 1, 1, 0.98, 1.1, MarkRGB{120, 178, 56}, MarkRGB{198, 236, 140}),
        row({166, 214, 118}, 0, 0, 0.98, 1.4),
        row({184, 21, 20}, 0, 0, 0.98, 1.4),
        row({210, 150, 45}, 0, 1, 0.98, 1.1),
        row({66, 80, 213}, 1, 0, 0.96, 1.4),
        row({210, 150, 45}, 0, 0, 0.98, 1.4),
    };
    return table;
}

const MarkTable& lightTable() {
    static const MarkTable table = {
        row({70, 78, 62}, 0, 0, 0.92, 1.0),
        row({184, 108, 22}, 1, 1, 0.96, 1.1, MarkRGB{126, 66, 8}, MarkRGB{222, 146, 52}),
        row({36, 82, 208}, 0, 0, 0.94, 1.4),
        row({162, 114, 36}, 1, 0, 0.94, 1.4),
        row({56, 112, 36}, 1, 1, 0.96, 1.1, MarkRGB{30, 74, 22}, MarkRGB{96, 160, 56}),
        row({64, 124, 40}, 0, 0, 0.96, 1.4),
        row({184, 21, 20}, 0, 0, 0.96, 1.4),
        row({210, 150, 45}, 0, 1, 0.96, 1.1),
        row({66, 80, 213}, 1, 0, 0.94, 1.4),
        row({210, 150, 45}, 0, 0, 0.96, 1.4),
    };
    return table;
}

const MarkTable& tableFor(bool inverted) { return inverted ? darkTable() : lightTable(); }

QColor colorOf(int r, int g, int b, double opacity) {
    QColor color(r, g, b);
    color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

QColor byteColor(const MarkRGB& c, double opacity) {
    return colorOf(detail::markByte(c.r), detail::markByte(c.g), detail::markByte(c.b), opacity);
}

MarkRGB bytes(const MarkRGB& c) {
    return {double(detail::markByte(c.r)), double(detail::markByte(c.g)), double(detail::markByte(c.b))};
}

double smooth(double k) { return k * k * (3 - 2 * k); }

} // namespace

int ZeebMarkEngine::rowsFor(int cols) {
    return std::max(1, static_cast<int>(roundHalfAwayFromZero(cols * 162.0 / 120.0)));
}

ZeebMarkEngine::ZeebMarkEngine(double cssWidth, int cols, double gap, double volume)
    : m_cols(cols), m_rows(rowsFor(cols)), m_cellStep(cssWidth / cols), m_gap(gap), m_volume(volume) {
    if (cols <= 0)
        throw MarkConstructionError(MarkConstructionError::Kind::propagation, "the mark needs at least one column");
    m_canvasSize = QSizeF(cssWidth, m_cellStep * m_rows);
    m_current = {{236, 242, 230}, 0, 0, 0.96, 1.0, {233, 128, 64}, {255, 205, 158}};
    const auto cells = static_cast<std::size_t>(m_cols * m_rows);
    m_volumeHL.resize(cells);
    m_volumeLO.resize(cells);
    m_wavePhaseCos.resize(cells);
    m_wavePhaseSin.resize(cells);
    for (int r = 0; r < m_rows; ++r) {
        const double py = (r + 0.5) / m_rows * 162;
        const double v = (py - 2) / 157;
        for (int c = 0; c < m_cols; ++c) {
            const double px = (c + 0.5) / m_cols * 120;
            const double u = (px - 2) / 116;
            const auto i = static_cast<std::size_t>(r * m_cols + c);
            m_volumeLO[i] = std::clamp((v - 0.6) / 0.4, 0.0, 1.0);
            const double a = std::exp(-(std::pow(2 * (u - 0.45), 2) + std::pow((v - 0.56) / 0.56, 2)));
            const double b = 0.88 * std::exp(-(std::pow((u - 0.57) / 0.28, 2) + std::pow((v - 0.2) / 0.24, 2)));
            m_volumeHL[i] = std::pow(std::min(std::max(a, b), 1.0), 0.72);
            m_wavePhaseCos[i] = std::cos((px + py) * 0.02);
            m_wavePhaseSin[i] = std::sin((px + py) * 0.02);
        }
    }
    m_propagation = std::make_unique<PuzzlePropagationEngine>(m_cols, m_rows, materialCells(m_cols, m_rows));
    m_gait = std::make_unique<MarkGait>(m_cols, m_rows, m_propagation.get());
}

std::vector<bool> ZeebMarkEngine::materialCells(int columns, int rows) {
    const auto& mask = ZeebData::mask();
    constexpr int w = ZeebData::width;
    constexpr int h = ZeebData::height;
    std::vector<bool> out(static_cast<std::size_t>(columns * rows), false);
    for (int r = 0; r < rows; ++r) {
        const int y0 = static_cast<int>(std::floor(static_cast<double>(r) / rows * h));
        const int y1 = std::min(std::max(static_cast<int>(std::floor(static_cast<double>(r + 1) / rows * h)), y0 + 1), h);
        for (int c = 0; c < columns; ++c) {
            const int x0 = static_cast<int>(std::floor(static_cast<double>(c) / columns * w));
            const int x1 =
                std::min(std::max(static_cast<int>(std::floor(static_cast<double>(c + 1) / columns * w)), x0 + 1), w);
            int set = 0;
            int total = 0;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    ++total;
                    if (mask[static_cast<std::size_t>(y * w + x)]) ++set;
                }
            }
            out[static_cast<std::size_t>(r * columns + c)] = total > 0 && static_cast<double>(set) / total >= 0.28;
        }
    }
    return out;
}

void ZeebMarkEngine::step(double dt, ZeebMarkState target, bool inverted) {
    if (target == ZeebMarkState::idle && m_targetState != ZeebMarkState::idle) {
        m_materialWasActive = false;
        m_lastMaterialTime = std::numeric_limits<double>::quiet_NaN();
    }
    m_targetState = target;
    m_eyeColor = inverted ? eyeDark : eyeLight;
    const MarkStateSpec& spec = detail::specOf(tableFor(inverted), target);
    MarkRGB colour = spec.col;
    if (target == ZeebMarkState::idle && idleColorOverride) colour = *idleColorOverride;
    if (activeColorOverride) colour = *activeColorOverride;
    const double d = detail::easeLivingParams(m_current, spec, colour, target == ZeebMarkState::listening,
                                              {dt, reduceMotion, true, walkDrive});
    if (!reduceMotion && !freezeWalk) m_walkClock += d * (m_current.walk * 5.5 + 2.2);
}

bool ZeebMarkEngine::isVisuallySettled(ZeebMarkState target, bool inverted) const {
    if (breathingVolume || speechGlow > 0.001) return false;
    const MarkStateSpec& spec = detail::specOf(tableFor(inverted), target);
    MarkRGB colour = spec.col;
    if (target == ZeebMarkState::idle && idleColorOverride) colour = *idleColorOverride;
    return detail::livingParamsSettled(m_current, spec, colour);
}

MarkRGB ZeebMarkEngine::stateColor(ZeebMarkState state, bool inverted) {
    return detail::specOf(tableFor(inverted), state).col;
}

bool ZeebMarkEngine::hasMotion(ZeebMarkState state) {
    const MarkStateSpec& spec = detail::specOf(darkTable(), state);
    return spec.walk > 0 || spec.listen > 0;
}

std::uint32_t ZeebMarkEngine::activationSeed(double time, std::uint32_t serial) {
    const auto ms = static_cast<std::int64_t>(roundHalfAwayFromZero(time * 1000));
    const auto bits = static_cast<std::uint64_t>(ms);
    const auto timeBits = static_cast<std::uint32_t>(bits) ^ static_cast<std::uint32_t>(bits >> 32);
    const std::uint32_t s = serial * 0x6D2B79F5u;
    return s == timeBits ? 0x9E3779B9u : markHashMix(s ^ timeBits);
}

ZeebMarkEngine::Progress ZeebMarkEngine::materialProgress(double time, bool active) {
    const double t = std::isfinite(time) ? time : 0.0;
    if (!active) {
        m_materialWasActive = false;
        m_lastMaterialTime = t;
        return {0, 0};
    }
    if (!m_materialWasActive || !std::isfinite(m_lastMaterialTime) || m_lastMaterialTime > t + 0.001) {
        m_materialEpoch = t;
        ++m_materialActivationSerial;
        m_materialActivationSeed = activationSeed(t, m_materialActivationSerial);
        m_propagation->prepare(m_materialActivationSeed);
    }
    m_materialWasActive = true;
    m_lastMaterialTime = t;
    const double elapsed = std::max(t - m_materialEpoch, 0.0);
    return {std::min(elapsed / fillSeconds, 1.0), elapsed};
}

void ZeebMarkEngine::draw(QPainter& painter, double time) {
    if (logoColors) {
        drawLegacy(painter);
        return;
    }
    const GaitRaster& raster = m_gait->raster(m_walkClock, reduceMotion ? 0.0 : std::min(m_current.walk, 1.0));
    const bool idle = m_targetState == ZeebMarkState::idle;
    auto [fill, elapsed] = materialProgress(time, !idle);
    double settle = 0;
    double pulse = 0;
    if (!idle && reduceMotion) {
        fill = 1;
        settle = 1;
    } else if (!idle) {
        settle = smooth(std::clamp((std::clamp(fill, 0.0, 1.0) - 0.72) / 0.28, 0.0, 1.0));
        if (settle > 0 && fill >= 1)
            pulse = 0.5 - 0.5 * std::cos(std::max(elapsed - fillSeconds, 0.0) * 2 * std::numbers::pi / 4.15);
    }

    const double glow = std::min(speechGlow, 1.0);
    const double lis = std::min(listenLevel, 1.0) * m_current.listen;
    const double alphaC = std::clamp(m_current.alpha, 0.0, 1.0);
    const double warm = std::clamp(warmupColorAmount, 0.0, 1.0);
    const MarkRGB base = bytes(m_current.col + (MarkRGB{172, 176, 168} - m_current.col) * warm);
    const MarkRGB light = bytes(base + (MarkRGB{255, 255, 255} - base) * 0.24);
    const MarkRGB mid = bytes(base + (MarkRGB{255, 255, 255} - base) * 0.55);

    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(QRectF(QPointF(0, 0), m_canvasSize), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.scale(m_canvasSize.width() / ZeebData::width, m_canvasSize.height() / ZeebData::height);
    const double s = reduceMotion ? 1.0 : 1 + settle * (0.0015 + 0.0028 * pulse);
    painter.translate(60, 81);
    painter.scale(-s, s);
    painter.translate(-60, -81);

    const double halo = (0.03 + 0.026 * pulse + 0.012 * lis + 0.016 * glow) * settle * alphaC;
    m_lastDraw = {fill, settle, pulse, 0};
    if (halo > 0.001) {
        painter.save();
        painter.translate(60, 81);
        painter.scale(1.028, 1.028);
        painter.translate(-60, -81);
        painter.fillPath(raster.path, byteColor(light, std::min(halo, 1.0)));
        painter.restore();
        m_lastDraw.halo = std::min(halo, 1.0);
    }

    const double cellScale = std::min(120.0 / m_cols, 162.0 / m_rows);
    const double glowGate = lis > 0.0001 ? glow : 0.0;
    const double tint = m_current.listen * 0.55 * glow;
    const double fillC = std::clamp(fill, 0.0, 1.0);
    const auto& ignite = m_propagation->igniteAt();
    for (const DotSample& dot : raster.dots) {
        double mat = 0;
        if (!idle) {
            if (reduceMotion) {
                mat = 1;
            } else {
                const double t0 = ignite[static_cast<std::size_t>(dot.materialNode)];
                mat = smooth(std::clamp((fillC - t0) / 0.16, 0.0, 1.0));
            }
        }
        const double edge = dot.coverage < 0.58 ? 0.84 + 0.16 * dot.coverage / 0.58 : 1.0;
        const auto cell = static_cast<std::size_t>(dot.cell);
        const double wave =
            0.5 + 0.5 * (m_wavePhaseCos[cell] * std::sin(2 * time) - m_wavePhaseSin[cell] * std::cos(2 * time));
        const double wv = lis > 0.0001 ? std::pow(std::max(wave, 0.0), 1.15) : 0.0;
        MarkRGB c = base;
        if (lis > 0.0001) {
            const double kA = 0.9 * wv * lis;
            const double kB = 0.18 * (1 - wave) * lis;
            c = base + (mid - base) * kA - base * (kB * 0.28);
            if (glow > 0.001) c = c + (mid - c) * tint;
        }
        const double vh = m_volume * m_volumeHL[cell] * 0.6;
        const double vl = m_volume * m_volumeLO[cell] * 0.5;
        const MarkRGB c1 = bytes(c + (MarkRGB{255, 255, 255} - c) * vh + (base * 0.45 - c) * vl);
        const double w = std::clamp(0.018 + 0.14 * mat + 0.01 * pulse * settle, 0.0, 1.0);
        const MarkRGB c2 = bytes(c1 + (MarkRGB{255, 255, 255} - c1) * w);
        const double radius = edge * (0.385 + 0.19 * mat + 0.006 * pulse * settle) * cellScale *
                              (1 + 0.42 * wv * lis) * (1 + 0.14 * glowGate);
        const double opacity = alphaC * (0.88 + 0.12 * mat) * (1 + 0.35 * lis * (wv - 0.2)) * (1 + 0.2 * glowGate);
        painter.setBrush(byteColor(c2, opacity));
        painter.drawEllipse(QRectF(dot.x - radius, dot.y - radius, 2 * radius, 2 * radius));
    }

    painter.setBrush(byteColor(m_eyeColor, alphaC));
    painter.drawEllipse(QRectF(raster.eyeX - 2.69, raster.eyeY - 2.69, 5.38, 5.38));
    painter.restore();
    m_lastDotCount = static_cast<int>(raster.dots.size());
}

void ZeebMarkEngine::drawLegacy(QPainter& painter) {
    const GaitRaster& raster = m_gait->raster(m_walkClock, reduceMotion ? 0.0 : std::min(m_current.walk, 1.0));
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
    int painted = 0;
    for (int r = 0; r < m_rows; ++r) {
        for (int c = 0; c < m_cols; ++c) {
            if (raster.cov[static_cast<std::size_t>(r * m_cols + c)] < MarkGait::dotThreshold) continue;
            const QPointF centre(m_cellStep * c + half, m_cellStep * r + half);
            if (c == raster.eyeCX && r == raster.eyeCY) {
                const MarkRGB& eye = logoColors->eye;
                painter.setBrush(colorOf(int(eye.r), int(eye.g), int(eye.b), 1.0));
                painter.drawEllipse(centre, eyeR, eyeR);
            } else {
                const MarkRGB col = logoColors->bodyTop +
                                    (logoColors->bodyBottom - logoColors->bodyTop) * (double(r) / std::max(m_rows - 1, 1));
                painter.setBrush(colorOf(int(col.r), int(col.g), int(col.b), m_current.alpha));
                painter.drawEllipse(centre, bodyR, bodyR);
            }
            ++painted;
        }
    }
    painter.restore();
    m_lastDotCount = painted;
}

} // namespace app
} // namespace vesk
