#pragma once

#include <QImage>
#include <QPainterPath>

#include <unordered_map>
#include <vector>

namespace vesk::app {

class PuzzlePropagationEngine;

// The three sprites every walking pose is cut from: white where the mask has
// ink inside the sprite's region. Rows 119...126 belong to the body and to a
// leg, so the hips stay covered when a leg swings.
struct MarkSprites {
    QImage body;
    QImage legL;
    QImage legR;

    // Throws MarkConstructionError when an image cannot be made.
    static MarkSprites make();
};

// A walking pose, quantised so that a few rasters serve almost every frame.
struct GaitKey {
    int phase = 0; // 0...47
    int amt = 0;   // 0...7
    bool operator==(const GaitKey&) const = default;
};

struct DotSample {
    double x = 0;        // cell centre in mask coordinates
    double y = 0;
    double coverage = 0;
    int cell = 0;         // row * cols + column
    int materialNode = 0; // node of the fill schedule
};

// One sampled pose. The outline and the dots are only sampled for a gait
// that has a fill schedule (the dot mark); the wave mark uses coverage alone.
struct GaitRaster {
    std::vector<float> cov; // cols * rows, row-major, 0...1
    int eyeCX = 0;
    int eyeCY = 0;
    double eyeX = 0;
    double eyeY = 0;
    QPainterPath path;
    std::vector<DotSample> dots;
};

// Composes poses from the sprites into a 120 x 162 canvas and samples them
// into the mark's dot grid, with a first-in-first-out cache of 64 rasters.
class MarkGait {
public:
    static constexpr int cacheCapacity = 64;
    static constexpr int phases = 48;
    static constexpr double dotThreshold = 0.36;

    // `propagation` (not owned, may be null) maps dots to fill nodes; without
    // it no outline or dots are sampled. Throws MarkConstructionError.
    MarkGait(int cols, int rows, const PuzzlePropagationEngine* propagation);

    static GaitKey quantise(double clock, double amt);

    // The raster of the pose at walk clock `clock` (radians) and amount `amt`;
    // valid until the next call.
    const GaitRaster& raster(double clock, double amt);

    const std::vector<GaitKey>& cacheOrder() const { return m_fifo; }
    int evictionCursor() const { return m_cursor; }
    bool isCached(GaitKey key) const { return m_cache.count(hashOf(key)) != 0; }
    int cacheSize() const { return static_cast<int>(m_cache.size()); }
    // Sampled rasters (cache misses) since construction.
    int sampleCount() const { return m_samples; }

private:
    struct Pose {
        double ang;
        double hop;
    };
    static int hashOf(GaitKey key) { return key.phase * 8 + key.amt; }
    Pose composeFrame(double clock, double amt);
    GaitRaster sample(Pose pose) const;

    int m_cols;
    int m_rows;
    const PuzzlePropagationEngine* m_propagation;
    MarkSprites m_sprites;
    QImage m_canvas;
    std::unordered_map<int, GaitRaster> m_cache;
    std::vector<GaitKey> m_fifo;
    int m_cursor = 0;
    int m_samples = 0;
};

} // namespace vesk::app
