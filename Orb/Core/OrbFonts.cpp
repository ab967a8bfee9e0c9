#include "Orb/Core/OrbFonts.h"

#include <QFontDatabase>

#include <cmath>

namespace vesk::app {

namespace {

struct FontFace {
    const char* name;
    const char* family;
    QFont::Weight weight;
    bool mono;
};

constexpr FontFace faces[] = {
    {"Matter-Light", "Matter", QFont::Light, false},
    {"Matter-Regular", "Matter", QFont::Normal, false},
    {"Matter-Medium", "Matter", QFont::Medium, false},
    {"Matter-SemiBold", "Matter", QFont::DemiBold, false},
    {"Matter-Bold", "Matter", QFont::Bold, false},
    {"MatterMono-Regular", "Matter Mono", QFont::Normal, true},
    {"MatterSemiMono-Regular", "Matter SemiMono", QFont::Normal, true},
    {"SpaceGrotesk-Regular", "Space Grotesk", QFont::Normal, false},
    {"SpaceGrotesk-Medium", "Space Grotesk", QFont::Medium, false},
    {"SpaceGrotesk-SemiBold", "Space Grotesk", QFont::DemiBold, false},
    {"SpaceGrotesk-Bold", "Space Grotesk", QFont::Bold, false},
};

// Sizes are points of the overlay's layout, which are device-independent
// pixels: the same number Qt Quick takes as a pixel size.
void applySize(QFont& font, double size) {
    if (size == std::floor(size) && size >= 1) {
        font.setPixelSize(static_cast<int>(size));
    } else {
        font.setPointSizeF(size * 72.0 / 96.0);
    }
}

} // namespace

const QString OrbFonts::substituteFamily = QStringLiteral("DejaVu Sans");
const QString OrbFonts::substituteMonoFamily = QStringLiteral("DejaVu Sans Mono");

std::optional<QFont> OrbFonts::font(const QString& name, double size) {
    for (const auto& face : faces) {
        if (name != QLatin1String(face.name)) continue;
        const QString family = QString::fromLatin1(face.family);
        QFont font(QFontDatabase::hasFamily(family) ? family
                   : face.mono                      ? substituteMonoFamily
                                                    : substituteFamily);
        font.setWeight(face.weight);
        applySize(font, size);
        return font;
    }
    return std::nullopt;
}

QFont OrbFonts::fontOrSystem(const QString& name, double size) {
    if (auto known = font(name, size)) return *known;
    QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    applySize(system, size);
    return system;
}

QFont OrbFonts::fontOrFixed(const QString& name, double size) {
    if (auto known = font(name, size)) return *known;
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setWeight(QFont::Normal);
    applySize(fixed, size);
    return fixed;
}

} // namespace vesk::app
