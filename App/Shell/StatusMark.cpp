#include "App/Shell/StatusMark.h"

#include "Orb/Core/ZeebData.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vesk::app::statusMark {

namespace {
constexpr double pixelDensity = 3;

QRect maskBounds() {
    const auto& mask = ZeebData::mask();
    int minX = ZeebData::width, minY = ZeebData::height, maxX = -1, maxY = -1;
    for (int y = 0; y < ZeebData::height; ++y)
        for (int x = 0; x < ZeebData::width; ++x)
            if (mask[static_cast<std::size_t>(y * ZeebData::width + x)]) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    if (maxX < 0) return {0, 0, ZeebData::width, ZeebData::height};
    return QRect(QPoint(minX, minY), QPoint(maxX, maxY));
}
} // namespace

std::optional<QImage> appIconRep(const QImage& logo, int sidePx) {
    if (logo.isNull() || sidePx <= 0) return std::nullopt;
    QImage bitmap(sidePx, sidePx, QImage::Format_RGBA8888);
    if (bitmap.isNull()) return std::nullopt;
    bitmap.fill(Qt::transparent);
    QPainter painter(&bitmap);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, sidePx, sidePx), logo);
    painter.end();
    return bitmap;
}

void recolourBird(QImage& bitmap, const MarkRGB& color) {
    if (bitmap.isNull()) return;
    if (bitmap.format() != QImage::Format_RGBA8888) bitmap = bitmap.convertToFormat(QImage::Format_RGBA8888);
    const double c[3] = {color.r / 255.0, color.g / 255.0, color.b / 255.0};
    double light[3], dark[3];
    for (int i = 0; i < 3; ++i) {
        light[i] = (c[i] + (1 - c[i]) * 0.22) * 255;
        dark[i] = c[i] * 0.88 * 255;
    }
    for (int y = 0; y < bitmap.height(); ++y) {
        uchar* row = bitmap.scanLine(y);
        for (int x = 0; x < bitmap.width(); ++x) {
            uchar* px = row + x * 4;
            if (px[3] == 0) continue;
            const double r = px[0], g = px[1], b = px[2];
            double w = (g - std::max(r, b)) / 110.0;
            if (!(w >= 0.02)) continue;
            w = std::min(w, 1.0);
            double t = (g - 44) / 165.0;
            t = std::isnan(t) ? 0 : std::clamp(t, 0.0, 1.0);
            for (int i = 0; i < 3; ++i) {
                const double target = dark[i] + t * (light[i] - dark[i]);
                const double old = px[i];
                px[i] = static_cast<uchar>(std::clamp(old + (target - old) * w, 0.0, 255.0));
            }
        }
    }
}

QImage birdImage(const MarkRGB& color, double height) {
    static const QRect bounds = maskBounds();
    const double pad = 0.08 * height;
    const double scale = (height - 2 * pad) / bounds.height();
    const double drawnWidth = bounds.width() * scale;
    const double width = std::max(1.0, std::round(2 * pad + drawnWidth));
    QImage image(std::max(1, static_cast<int>(std::round(width * pixelDensity))),
                 std::max(1, static_cast<int>(std::round(height * pixelDensity))), QImage::Format_RGBA8888);
    image.setDevicePixelRatio(pixelDensity);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The mask faces left; the status mark faces right, as the orb's does.
    painter.translate((width + drawnWidth) / 2, pad);
    painter.scale(-scale, scale);
    painter.translate(-bounds.left(), -bounds.top());
    const QColor ink = QColor::fromRgbF(color.r / 255.0, color.g / 255.0, color.b / 255.0);
    const auto& mask = ZeebData::mask();
    for (int y = bounds.top(); y <= bounds.bottom(); ++y)
        for (int x = bounds.left(); x <= bounds.right(); ++x)
            if (mask[static_cast<std::size_t>(y * ZeebData::width + x)]) painter.fillRect(QRectF(x, y, 1, 1), ink);
    painter.end();
    return image;
}

QImage statusIcon(ZeebMarkState state, double height, bool inverted, const QImage& logo) {
    const int side = std::max(1, static_cast<int>(std::round(height * pixelDensity)));
    if (auto bitmap = appIconRep(logo, side)) {
        if (state != ZeebMarkState::idle) recolourBird(*bitmap, ZeebMarkEngine::stateColor(state, inverted));
        bitmap->setDevicePixelRatio(pixelDensity);
        return *bitmap;
    }
    const ZeebMarkState shown = state == ZeebMarkState::idle ? ZeebMarkState::done : state;
    return birdImage(ZeebMarkEngine::stateColor(shown, inverted), height);
}

} // namespace vesk::app::statusMark
