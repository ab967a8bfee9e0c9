#include "VeskKit/Settings/OrbDefaultsKeys.h"

namespace vesk {

namespace {

template <typename E, std::size_t N>
std::optional<E> findRaw(const std::array<E, N>& cases, QStringView raw) {
    for (const auto value : cases) {
        if (raw == rawValue(value)) return value;
    }
    return std::nullopt;
}

} // namespace

// MARK: Visibility

QString rawValue(OrbVisibility visibility) {
    switch (visibility) {
    case OrbVisibility::show:
        return QStringLiteral("show");
    case OrbVisibility::auto_:
        return QStringLiteral("auto");
    case OrbVisibility::hide:
        return QStringLiteral("hide");
    }
    return {};
}

template <>
std::optional<OrbVisibility> fromRaw<OrbVisibility>(QStringView raw) {
    return findRaw(orbVisibility::allCases(), raw);
}

namespace orbVisibility {
const std::array<OrbVisibility, 3>& allCases() {
    static constexpr std::array<OrbVisibility, 3> cases{OrbVisibility::show, OrbVisibility::auto_, OrbVisibility::hide};
    return cases;
}
QString label(OrbVisibility visibility) {
    return rawValue(visibility);
}
bool isShown(OrbVisibility visibility) {
    return visibility != OrbVisibility::hide;
}
bool allowsExpansion(OrbVisibility visibility) {
    return visibility != OrbVisibility::hide;
}
} // namespace orbVisibility

// MARK: Size

QString rawValue(OrbSizePref size) {
    switch (size) {
    case OrbSizePref::normal:
        return QStringLiteral("normal");
    case OrbSizePref::mini:
        return QStringLiteral("mini");
    case OrbSizePref::pill:
        return QStringLiteral("pill");
    }
    return {};
}

template <>
std::optional<OrbSizePref> fromRaw<OrbSizePref>(QStringView raw) {
    return findRaw(orbSizePref::allCases(), raw);
}

namespace orbSizePref {
const std::array<OrbSizePref, 3>& allCases() {
    static constexpr std::array<OrbSizePref, 3> cases{OrbSizePref::normal, OrbSizePref::mini, OrbSizePref::pill};
    return cases;
}
} // namespace orbSizePref

// MARK: Style

QString rawValue(OrbStylePref style) {
    switch (style) {
    case OrbStylePref::black:
        return QStringLiteral("black");
    case OrbStylePref::forest:
        return QStringLiteral("forest");
    case OrbStylePref::mist:
        return QStringLiteral("mist");
    }
    return {};
}

template <>
std::optional<OrbStylePref> fromRaw<OrbStylePref>(QStringView raw) {
    return findRaw(orbStylePref::allCases(), raw);
}

namespace orbStylePref {
const std::array<OrbStylePref, 3>& allCases() {
    static constexpr std::array<OrbStylePref, 3> cases{OrbStylePref::black, OrbStylePref::forest, OrbStylePref::mist};
    return cases;
}
std::uint32_t bodyHex(OrbStylePref style) {
    switch (style) {
    case OrbStylePref::black:
        return 0x0C0E0D;
    case OrbStylePref::forest:
        return 0x18300F;
    case OrbStylePref::mist:
        return 0xFCFAF3;
    }
    return 0;
}
std::uint32_t inkHex(OrbStylePref style) {
    switch (style) {
    case OrbStylePref::black:
        return 0xF6F3EA;
    case OrbStylePref::forest:
        return 0xE9E7DD;
    case OrbStylePref::mist:
        return 0x177423;
    }
    return 0;
}
std::uint32_t glowHex(OrbStylePref) {
    return 0x90C46A;
}
} // namespace orbStylePref

// MARK: Mark

QString rawValue(OrbMarkPref mark) {
    switch (mark) {
    case OrbMarkPref::egg:
        return QStringLiteral("eggShader");
    case OrbMarkPref::dots:
        return QStringLiteral("dots");
    }
    return {};
}

template <>
std::optional<OrbMarkPref> fromRaw<OrbMarkPref>(QStringView raw) {
    return findRaw(orbMarkPref::allCases(), raw);
}

namespace orbMarkPref {
const std::array<OrbMarkPref, 2>& allCases() {
    static constexpr std::array<OrbMarkPref, 2> cases{OrbMarkPref::egg, OrbMarkPref::dots};
    return cases;
}
QString label(OrbMarkPref mark) {
    return mark == OrbMarkPref::egg ? QStringLiteral("classic") : QStringLiteral("pixel");
}
} // namespace orbMarkPref

// MARK: Bar position

QString rawValue(BarPosition position) {
    switch (position) {
    case BarPosition::topLeft:
        return QStringLiteral("top-left");
    case BarPosition::topRight:
        return QStringLiteral("top-right");
    case BarPosition::bottomLeft:
        return QStringLiteral("bottom-left");
    case BarPosition::bottomRight:
        return QStringLiteral("bottom-right");
    }
    return {};
}

template <>
std::optional<BarPosition> fromRaw<BarPosition>(QStringView raw) {
    return findRaw(barPosition::allCases(), raw);
}

namespace barPosition {
const std::array<BarPosition, 4>& allCases() {
    static constexpr std::array<BarPosition, 4> cases{BarPosition::topLeft, BarPosition::topRight,
                                                      BarPosition::bottomLeft, BarPosition::bottomRight};
    return cases;
}
QString label(BarPosition position) {
    return rawValue(position).replace(QLatin1Char('-'), QLatin1Char(' '));
}
QString orbVerticalRaw(BarPosition position) {
    const bool top = position == BarPosition::topLeft || position == BarPosition::topRight;
    return top ? QStringLiteral("top") : QStringLiteral("bottom");
}
BarPosition fromOrbVerticalRaw(const std::optional<QString>& raw) {
    return !raw || *raw == u"bottom" ? BarPosition::bottomRight : BarPosition::topRight;
}
} // namespace barPosition

} // namespace vesk
