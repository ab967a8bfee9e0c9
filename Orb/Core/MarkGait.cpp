#include "Orb/Core/MarkGait.h"

#include "Orb/Core/MarkErrors.h"
#include "Orb/Core/PuzzlePropagation.h"
#include "Orb/Core/ZeebData.h"
#include "VeskKit/Core/Time.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::app {

namespace {

constexpr double twoPi = 2 * std::numbers::pi;
constexpr double pivotX = 78.56;
constexpr double pivotY = 130.74;

QImage spriteOf(int rowFrom, int rowTo, int columnFrom, int columnTo) {
    QImage image(ZeebData::width, ZeebData::height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw MarkConstructionError(MarkConstructionError::Kind::sprite, "a mark sprite cannot be made");
    image.fill(Qt::transparent);
    const auto& mask = ZeebData::mask();
    for (int y = rowFrom; y <= rowTo; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = columnFrom; x <= columnTo; ++x) {
            if (mask[static_cast<std::size_t>(y * ZeebData::width + x)]) line[x] = qRgba(255, 255, 255, 255);
        }
    }
    return image;
}

} // namespace

MarkSprites MarkSprites::make() {
    return {spriteOf(0, 126, 0, 119), spriteOf(119, 161, 0, 80), spriteOf(119, 161, 81, 119)};
}

MarkGait::MarkGait(int cols, int rows, const PuzzlePropagationEngine* propagation)
    : m_cols(cols), m_rows(rows), m_propagation(propagation), m_sprites(MarkSprites::make()),
      m_canvas(ZeebData::width, ZeebData::height, QImage::Format_ARGB32_Premultiplied) {
    if (cols <= 0 || rows <= 0)
        throw MarkConstructionError(MarkConstructionError::Kind::canvas, "the mark's dot grid is empty");
    if (m_canvas.isNull())
        throw MarkConstructionError(MarkConstructionError::Kind::canvas, "the mark's pose canvas cannot be made");
    m_fifo.reserve(cacheCapacity);
}

GaitKey MarkGait::quantise(double clock, double amt) {
    const double clamped = std::isnan(amt) ? 0.0 : std::clamp(amt, 0.0, 1.0);
    const int amtQ = static_cast<int>(roundHalfAwayFromZero(clamped * 7));
    if (amtQ < 1) return {0, 0};
    double a = std::isfinite(clock) ? std::fmod(clock, twoPi) : 0.0;
    if (a < 0) a += twoPi;
    const int phase = static_cast<int>(std::floor(a / twoPi * phases)) % phases;
    return {phase, amtQ};
}

const GaitRaster& MarkGait::raster(double clock, double amt) {
    const GaitKey key = quantise(clock, amt);
    if (auto found = m_cache.find(hashOf(key)); found != m_cache.end()) return found->second;

    const Pose pose = composeFrame((key.phase + 0.5) / phases * twoPi, key.amt / 7.0);
    GaitRaster fresh = sample(pose);
    ++m_samples;
    if (static_cast<int>(m_cache.size()) >= cacheCapacity) {
        m_cache.erase(hashOf(m_fifo[static_cast<std::size_t>(m_cursor)]));
        m_fifo[static_cast<std::size_t>(m_cursor)] = key;
        m_cursor = (m_cursor + 1) % cacheCapacity;
    } else {
        m_fifo.push_back(key);
    }
    return m_cache.emplace(hashOf(key), std::move(fresh)).first->second;
}

MarkGait::Pose MarkGait::composeFrame(double clock, double amt) {
    const double s = std::sin(clock);
    const double ang = 0.05 * amt * s;
    const double hop = 1.884 * amt * std::abs(s);
    const double legLAngle = 0.34 * amt * s;
    const double legRAngle = 0.34 * amt * std::sin(clock + std::numbers::pi);
    const QRectF frame(0, 0, ZeebData::width, ZeebData::height);

    m_canvas.fill(Qt::transparent);
    QPainter painter(&m_canvas);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.translate(pivotX, pivotY - hop);
    painter.rotate(ang * 180 / std::numbers::pi);
    painter.translate(-pivotX, -pivotY);
    auto drawLeg = [&](const QImage& sprite, double x, double angle) {
        painter.save();
        painter.translate(x, 126.03);
        painter.rotate(angle * 180 / std::numbers::pi);
        painter.translate(-x, -126.03);
        painter.drawImage(frame, sprite);
        painter.restore();
    };
    drawLeg(m_sprites.legR, 87.956, legRAngle);
    drawLeg(m_sprites.legL, 71.948, legLAngle);
    painter.drawImage(frame, m_sprites.body);
    painter.end();
    return {ang, hop};
}

GaitRaster MarkGait::sample(Pose pose) const {
    constexpr int w = ZeebData::width;
    constexpr int h = ZeebData::height;
    GaitRaster out;
    out.cov.assign(static_cast<std::size_t>(m_cols * m_rows), 0.0f);
    auto alphaAt = [this](int x, int y) { return qAlpha(reinterpret_cast<const QRgb*>(m_canvas.constScanLine(y))[x]); };

    if (m_propagation) {
        // Runs overlap by a little so the filled outline shows no seams.
        out.path.setFillRule(Qt::WindingFill);
        for (int t = 0; t < h; ++t) {
            int x = 0;
            while (x < w) {
                if (alphaAt(x, t) == 0) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < w && alphaAt(x, t) != 0) ++x;
                out.path.addRect(QRectF(start - 0.08, t - 0.08, (x - start) + 0.16, 1.16));
            }
        }
    }

    for (int r = 0; r < m_rows; ++r) {
        const int y0 = static_cast<int>(std::floor(static_cast<double>(r) / m_rows * h));
        const int y1 = std::max(static_cast<int>(std::floor(static_cast<double>(r + 1) / m_rows * h)), y0 + 1);
        for (int c = 0; c < m_cols; ++c) {
            const int x0 = static_cast<int>(std::floor(static_cast<double>(c) / m_cols * w));
            const int x1 = std::max(static_cast<int>(std::floor(static_cast<double>(c + 1) / m_cols * w)), x0 + 1);
            long sum = 0;
            int count = 0;
            for (int y = y0; y < std::min(y1, h); ++y) {
                for (int x = x0; x < std::min(x1, w); ++x) {
                    sum += alphaAt(x, y);
                    ++count;
                }
            }
            const double coverage = count == 0 ? 0.0 : static_cast<double>(sum) / (count * 255.0);
            const int cell = r * m_cols + c;
            out.cov[static_cast<std::size_t>(cell)] = static_cast<float>(coverage);
            if (m_propagation && coverage >= dotThreshold) {
                const int node = m_propagation->nearestNodeAtCell()[static_cast<std::size_t>(
                    r * m_propagation->columns() + c)];
                out.dots.push_back({(c + 0.5) * w / m_cols, (r + 0.5) * h / m_rows, coverage, cell, node});
            }
        }
    }

    out.eyeX = pivotX - 27.84 * std::cos(pose.ang) + 113.825 * std::sin(pose.ang);
    out.eyeY = pivotY - 27.84 * std::sin(pose.ang) - 113.825 * std::cos(pose.ang) - pose.hop;
    out.eyeCX = static_cast<int>(std::floor(m_cols * out.eyeX / w));
    out.eyeCY = static_cast<int>(std::floor(m_rows * out.eyeY / h));
    return out;
}

} // namespace vesk::app
