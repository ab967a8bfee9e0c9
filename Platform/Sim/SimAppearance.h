#pragma once

#include "Platform/Appearance.h"

namespace vesk::platform {

// A colour scheme and motion preference set by the test.
class SimAppearance final : public Appearance {
    Q_OBJECT
public:
    explicit SimAppearance(QObject* parent = nullptr) : Appearance(parent) {}

    ColorScheme colorScheme() const override { return m_scheme; }
    bool reduceMotion() const override { return m_reduceMotion; }

    void setColorScheme(ColorScheme scheme);
    void setReduceMotion(bool on);

private:
    ColorScheme m_scheme = ColorScheme::light;
    bool m_reduceMotion = false;
};

} // namespace vesk::platform
