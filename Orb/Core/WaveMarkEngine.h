#pragma once

#include "Orb/Core/ZeebMarkEngine.h"

namespace vesk::app {

// The lighter sibling of the dot mark for the sign-in badge: the same bird,
// states, easing and gait, painted as a plain grid of dots in the canvas's
// own points with a travelling colour wave while it listens. No fill, halo
// or warm-up.
class WaveMarkEngine {
public:
    static constexpr MarkRGB eyeDark{23, 116, 35};
    static constexpr MarkRGB eyeLight{246, 243, 234};

    // Throws MarkConstructionError when a sprite or the pose canvas cannot be made.
    WaveMarkEngine(double cssWidth, int cols, double gap, double volume);

    void step(double dt, ZeebMarkState target, bool inverted);
    void draw(QPainter& painter, double time);
    bool isVisuallySettled(ZeebMarkState target, bool inverted) const;

    static MarkRGB stateColor(ZeebMarkState state, bool inverted);
    static bool hasMotion(ZeebMarkState state);

    QSizeF canvasSize() const { return m_canvasSize; }
    double walkClock() const { return m_walkClock; }
    const ZeebLivingParams& current() const { return m_current; }
    int lastDotCount() const { return m_lastDotCount; }
    MarkRGB eyeColor() const { return m_eyeColor; }
    int cols() const { return m_cols; }
    int rows() const { return m_rows; }
    double cellStep() const { return m_cellStep; }
    const MarkGait& gait() const { return m_gait; }

    bool breathingVolume = false;
    std::optional<MarkRGB> idleColorOverride;
    bool reduceMotion = false;
    bool freezeWalk = false;
    double listenLevel = 1.0;
    double walkDrive = 1.0;
    double speechGlow = 0;
    std::optional<MarkLogoColors> logoColors;

private:
    QSizeF m_canvasSize;
    double m_walkClock = 0;
    ZeebLivingParams m_current;
    int m_lastDotCount = 0;
    MarkRGB m_eyeColor = eyeDark;
    int m_cols;
    int m_rows;
    double m_cellStep;
    double m_gap;
    double m_volume;
    MarkGait m_gait;
};

} // namespace vesk::app
