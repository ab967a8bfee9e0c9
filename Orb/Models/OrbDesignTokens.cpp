#include "Orb/Models/OrbDesignTokens.h"

#include "Orb/Core/OrbBoxV3.h"

namespace vesk::app::DS {

Color Toast::closeFill(bool night, bool hover) {
    if (night)
        return hover ? Color{51, 51, 51} : Color{31, 31, 31};
    return hover ? Color{229, 229, 230} : Color{238, 238, 238};
}

Color Toast::buttonFill(bool night, bool hover) {
    if (!hover)
        return {187, 217, 135};
    return night ? Color{200, 225, 158} : Color{174, 203, 124};
}

Color Toast::iconMark(bool night) {
    return night ? Color{252, 81, 48} : Color{198, 65, 41};
}

Color Toast::iconTint(bool night) {
    return night ? Color{252, 81, 48, 0.2} : Color{198, 65, 41, 0.11};
}

QString Fonts::display(Weight weight) {
    switch (weight) {
    case Weight::medium:
        return QStringLiteral("PlusJakartaSans-Regular_SemiBold");
    case Weight::semibold:
    case Weight::bold:
        return QStringLiteral("PlusJakartaSans-Regular_Bold");
    default:
        return QStringLiteral("PlusJakartaSans-Regular_Medium");
    }
}

QString Fonts::reading(Weight weight) {
    if (!OrbBoxV3::isOn())
        return display(weight);
    switch (weight) {
    case Weight::medium:
        return QStringLiteral("Matter-Medium");
    case Weight::semibold:
    case Weight::bold:
        return QStringLiteral("Matter-SemiBold");
    default:
        return QStringLiteral("Matter-Regular");
    }
}

} // namespace vesk::app::DS
