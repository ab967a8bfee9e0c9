#pragma once

#include "Orb/Core/MarkGait.h"
#include "Orb/Core/PuzzlePropagation.h"
#include "VeskKit/Core/RawValue.h"

#include <QSizeF>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

class QPainter;

namespace vesk::app {

enum class ZeebMarkState { idle, listening, processing, editing, speaking, done, error, waiting, acting, confirming };

QString rawValue(ZeebMarkState state);

namespace zeebMarkState {
const std::array<ZeebMarkState, 10>& allCases();
} // namespace zeebMarkState

// A colour as three channels on a 0-255 scale, divided by 255 only when drawn.
struct MarkRGB {
    double r = 0;
    double g = 0;
    double b = 0;
    bool operator==(const MarkRGB&) const = default;
    MarkRGB operator+(const MarkRGB& o) const { return {r + o.r, g + o.g, b + o.b}; }
    MarkRGB operator-(const MarkRGB& o) const { return {r - o.r, g - o.g, b - o.b}; }
    MarkRGB operator*(double k) const { return {r * k, g * k, b * k}; }
    double maxChannelDistance(const MarkRGB& o) const;
};

struct ZeebLivingParams {
    MarkRGB col;
    double walk = 0;   // 0 standing, 1 full walk, up to 2.2 when driven
    double listen = 0; // how much the listening wave shows
    double alpha = 0;
    double dot = 0;    // dot size factor
    MarkRGB bd;        // dark accent: wave troughs
    MarkRGB bl;        // light accent: wave crests and speech glow
    bool operator==(const ZeebLivingParams&) const = default;
};

struct MarkLogoColors {
    MarkRGB bodyTop;
    MarkRGB bodyBottom;
    MarkRGB eye;
};

namespace detail {

struct MarkStateSpec {
    MarkRGB col;
    double walk = 0;
    double listen = 0;
    double alpha = 0;
    double dot = 0;
    std::optional<MarkRGB> bd;
    std::optional<MarkRGB> bl;
};

using MarkTable = std::array<MarkStateSpec, 10>;

const MarkStateSpec& specOf(const MarkTable& table, ZeebMarkState state);

struct MarkEasing {
    double dt = 0;            // the step, clamped to 0...0.05 s
    bool reduceMotion = false;
    bool fastWalkAttack = false;
    double walkDrive = 1;
};

// One easing step of `current` toward `spec`; returns the clamped step.
double easeLivingParams(ZeebLivingParams& current, const MarkStateSpec& spec, const MarkRGB& targetColor,
                        bool listeningColorRate, const MarkEasing& easing);

// The settle rule shared by both engines.
bool livingParamsSettled(const ZeebLivingParams& current, const MarkStateSpec& spec, const MarkRGB& specColor);

// Round half away from zero, clamp to 0...255.
int markByte(double channel);

} // namespace detail

// The brand mark: a walking bird of dots that eases toward the look of one of
// ten states, fills from a few seeds when it leaves idle and paints itself
// into a painter whose origin is top left with y downward.
class ZeebMarkEngine {
public:
    // What the last `draw` evaluated, for diagnostics and tests.
    struct DrawState {
        double fill = 0;
        double settle = 0;
        double pulse = 0;
        double halo = 0; // halo opacity, 0 when none was painted
    };

    static constexpr MarkRGB eyeDark{22, 33, 14};
    static constexpr MarkRGB eyeLight{241, 244, 236};
    static constexpr double fillSeconds = 0.825;

    // Throws MarkConstructionError when a sprite, the pose canvas or the fill
    // schedule cannot be made.
    ZeebMarkEngine(double cssWidth, int cols, double gap, double volume);

    void step(double dt, ZeebMarkState target, bool inverted);
    void draw(QPainter& painter, double time);
    bool isVisuallySettled(ZeebMarkState target, bool inverted) const;

    static MarkRGB stateColor(ZeebMarkState state, bool inverted);
    static bool hasMotion(ZeebMarkState state);
    static int rowsFor(int cols);
    static std::vector<bool> materialCells(int columns, int rows);
    static std::uint32_t activationSeed(double time, std::uint32_t serial);

    QSizeF canvasSize() const { return m_canvasSize; }
    double walkClock() const { return m_walkClock; }
    const ZeebLivingParams& current() const { return m_current; }
    ZeebMarkState targetState() const { return m_targetState; }
    int lastDotCount() const { return m_lastDotCount; }
    const DrawState& lastDrawState() const { return m_lastDraw; }
    MarkRGB eyeColor() const { return m_eyeColor; }
    int cols() const { return m_cols; }
    int rows() const { return m_rows; }
    double cellStep() const { return m_cellStep; }
    double gap() const { return m_gap; }
    double volume() const { return m_volume; }
    const PuzzlePropagationEngine& propagation() const { return *m_propagation; }
    const MarkGait& gait() const { return *m_gait; }
    bool materialWasActive() const { return m_materialWasActive; }
    double materialEpoch() const { return m_materialEpoch; }
    double lastMaterialTime() const { return m_lastMaterialTime; }
    std::uint32_t materialActivationSeed() const { return m_materialActivationSeed; }
    std::uint32_t materialActivationSerial() const { return m_materialActivationSerial; }

    // Drive properties, set by the runtime before each step.
    bool breathingVolume = false;
    std::optional<MarkRGB> idleColorOverride;
    std::optional<MarkRGB> activeColorOverride;
    bool reduceMotion = false;
    bool freezeWalk = false;
    double listenLevel = 1.0;
    double walkDrive = 1.0;
    double speechGlow = 0;
    double warmupColorAmount = 0;
    std::optional<MarkLogoColors> logoColors;

private:
    struct Progress {
        double fill;
        double elapsed;
    };
    Progress materialProgress(double time, bool active);
    void drawLegacy(QPainter& painter);

    QSizeF m_canvasSize;
    double m_walkClock = 0;
    ZeebLivingParams m_current;
    ZeebMarkState m_targetState = ZeebMarkState::idle;
    int m_lastDotCount = 0;
    DrawState m_lastDraw;
    MarkRGB m_eyeColor = eyeDark;
    int m_cols;
    int m_rows;
    double m_cellStep;
    double m_gap;
    double m_volume;
    std::vector<double> m_volumeHL;
    std::vector<double> m_volumeLO;
    std::vector<double> m_wavePhaseCos;
    std::vector<double> m_wavePhaseSin;
    std::unique_ptr<PuzzlePropagationEngine> m_propagation;
    std::unique_ptr<MarkGait> m_gait;
    bool m_materialWasActive = false;
    double m_materialEpoch = 0;
    double m_lastMaterialTime = std::numeric_limits<double>::quiet_NaN();
    std::uint32_t m_materialActivationSeed = 0;
    std::uint32_t m_materialActivationSerial = 0;
};

} // namespace vesk::app

namespace vesk {
template <>
std::optional<app::ZeebMarkState> fromRaw<app::ZeebMarkState>(QStringView raw);
} // namespace vesk
