#pragma once

#include "Orb/Core/OrbBoxV3.h"
#include "Orb/Core/OrbWords.h"
#include "Orb/Core/ZeebMarkEngine.h"
#include "Orb/Models/FlowModels.h"
#include "Orb/Models/FlowSettings.h"
#include "Orb/Models/OrbConversation.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace vesk::app {

// One shadow or glow layer.
struct ShadowSpec {
    double blur = 0;
    double spread = 0;
    double yOffset = 0;
    double alpha = 0;
    bool operator==(const ShadowSpec&) const = default;
};

// The tint of the edit satellite.
struct SatTint {
    enum class Kind { green, blue, none };
    Kind kind = Kind::none;
    std::int64_t r = 0;
    std::int64_t g = 0;
    std::int64_t b = 0;
    double glowRadius = 0;
    double glowAlpha = 0;

    static SatTint none() { return {}; }
    static SatTint green(std::int64_t r, std::int64_t g, std::int64_t b, double radius, double alpha) {
        return {Kind::green, r, g, b, radius, alpha};
    }
    static SatTint blue(std::int64_t r, std::int64_t g, std::int64_t b, double radius, double alpha) {
        return {Kind::blue, r, g, b, radius, alpha};
    }
    // `none` carries no payload, so two `none` tints are always equal.
    bool operator==(const SatTint& other) const {
        if (kind != other.kind)
            return false;
        return kind == Kind::none
               || (r == other.r && g == other.g && b == other.b && glowRadius == other.glowRadius
                   && glowAlpha == other.glowAlpha);
    }
};

// Progress of the raw-to-final token animation in the box.
struct DiffProgress {
    double landing = 0;
    double landingEased = 0;
    double collapse = 0;
    bool operator==(const DiffProgress&) const = default;
};

// A one-shot scroll request to the box; a new id makes a repeated target a
// new command.
struct ScrollCommand {
    struct HeyVeskTurn {
        QString turnID;
        bool operator==(const HeyVeskTurn&) const = default;
    };
    struct Top {
        bool operator==(const Top&) const = default;
    };
    struct Bottom {
        bool operator==(const Bottom&) const = default;
    };
    using Target = std::variant<HeyVeskTurn, Top, Bottom>;

    std::int64_t id = 0;
    Target target = Top{};
    bool operator==(const ScrollCommand&) const = default;
};

enum class PillSign { none, mic, offline };

struct GlowColor {
    double r = 214;
    double g = 220;
    double b = 230;
    bool operator==(const GlowColor&) const = default;
};

// The orb menu panel.
namespace OrbPanelMenuMetrics {
inline constexpr double width = 176;
inline constexpr double rowHeight = 30;
inline constexpr double inset = 4;
inline constexpr double orbGap = 10;
inline constexpr double height(std::int64_t rows) { return static_cast<double>(rows) * rowHeight + 2 * inset; }
} // namespace OrbPanelMenuMetrics

// Everything the overlay shows in one display tick. A plain value: the
// engine fills one per tick from `FlowFrame()`, the views draw it. Equality
// visits the fields in declaration order and stops at the first difference.
struct FlowFrame {
    Q_GADGET

public:
    // Time, phase and brand mark.
    double now = 0;
    double breath = 0;
    FlowPhase phase = FlowPhase::rest;
    ZeebMarkState markState = ZeebMarkState::idle;
    bool inverted = true;

    // Orb body, light and glow.
    double open = 0;
    double orbWidth = 39;
    double orbHeight = 15;
    double orbRadius = 7.5;
    double drop = -6;
    double press = 1;
    double fillAlpha = 0.72;
    double backdropBlur = 10;
    ShadowSpec glowCore;
    ShadowSpec glowHalo;
    GlowColor glowColor;
    ShadowSpec dropShadow;
    double markOpacity = 0;
    double sphereOpacity = 0;
    double lightX = -0.42;
    double lightY = -0.52;
    double eyeScale = 1;
    double eyeOpacity = 0;
    double eyeOpen = 0;

    // Hints.
    double hintShiftX = 0;
    QString hotkeyLabel = QStringLiteral("fn");
    QString editComboLabel = QStringLiteral("\u2303");
    HintContent hint{QStringLiteral("tap / hold to talk"), true, HintAccent::idle, HintSeverity::info};
    double hintOpacity = 0;
    double hintRise = 5;
    bool hintInteractive = false;
    bool hintForced = false;
    bool hintNote = false;
    std::optional<OrbNoteAction> hintNoteAction;
    std::optional<HintContent> hintB;
    double hint2Opacity = 0;
    double hint2Rise = 4;
    QString hint2Verb = QStringLiteral("to edit");

    // Selection pill.
    QString selectionPillText;
    std::optional<QString> selectionPillAppBundleID;
    double selectionPillOpacity = 0;
    double selectionPillWidth = 39;

    // Pill face, wave and processing.
    double pillPop = 0;
    double pillWaveFreezeAt = 0;
    double pillWaveFreezeMicLevel = 0;
    std::vector<double> waveHistory;
    double waveHistoryPhase = 0;
    std::int64_t waveHistorySlot = 0;
    double pillProcessingSettle = 0;
    bool pillProcessingExitActive = false;
    double pillProcessingExitProgress = 1;
    bool pillFaceSuppressed = false;
    bool followUpOnPill = false;

    // Satellites, copy key and pill sign.
    double satSettingsOpacity = 0;
    double satSettingsScale = 0.4;
    double satExpandOpacity = 0;
    double satExpandScale = 0.4;
    std::optional<double> satExpandVisualOpacity;
    bool satBottomInteractive = false;
    bool satEditShown = false;
    double satEditOpacity = 0;
    double satEditScale = 0.96;
    double satEditShakeX = 0;
    std::optional<QString> satEditAppBundleID;
    std::int64_t txWordCount = 0;
    SatTint satEditTint;
    double satCancelOpacity = 0;
    bool satManualCopy = false;
    bool satManualCopyHot = false;
    bool satCopyKeyVisual = false;
    bool copyJoined = false;
    double pillExtraW = 0;
    double pillCopyFocus = 0;
    bool micSilentSign = false;
    PillSign pillSign = PillSign::none;
    bool satRetry = false;
    bool satRetryHot = false;
    double satCancelScale = 0.4;
    bool satCancelInteractive = false;
    bool satEditLocked = false;
    bool satSettingsLocked = false;

    // Edit pane.
    double paneOpacity = 0;
    double paneScale = 0.92;
    double paneShiftX = 8;

    // Box geometry and placement.
    double exp = 0;
    bool expanded = false;
    double flowShiftX = 0;
    double boxShiftX = 0;
    double txWrapWidth = 0;
    double txWrapHeight = 0;
    bool txWrapClips = true;
    bool txClipped = false;
    double txOpacity = 0;
    bool txInteractive = false;
    double boxW = 322;
    double boxH = 108;
    double boxWTarget = 322;
    double boxHTarget = 108;
    double boxGrowUp = 0;
    bool boxMaxi = false;
    bool boxNeedsExpandedEnvelope = false;
    bool boxCanMaxi = false;
    bool boxOnLeft = false;
    bool flipY = false;

    // Transcript.
    TxStage txStage = TxStage::idle;
    std::vector<TxLine> txLines;
    QString txDots = QStringLiteral(".");
    std::optional<double> txDotsStartedAt;
    bool txAwaitingSpeech = false;
    bool micLive = false;
    double warmupVisualAmount = 0;
    bool linkReconnecting = false;
    bool linkReconnectExhausted = false;
    bool lateFinalChecking = false;
    std::optional<QString> txNotice;
    std::optional<QString> txBanner;
    bool txBannerFresh = false;
    bool txBannerQuiet = false;
    std::optional<DiffProgress> diffProgress;
    std::int64_t scrollRevision = 0;
    std::optional<ScrollCommand> scrollCommand;
    bool txEditable = true;
    QString txEditorSeed;

    // Hover, band and pager.
    std::optional<HoverTarget> hoveredTarget;
    bool bandHistOn = false;
    bool bandHistDim = false;
    bool bandHistShake = false;
    bool bandNoSteps = true;
    bool bandStepsDim = true;
    bool bandCanPrev = false;
    bool bandCanNext = false;
    std::int64_t txPagerIndex = 0;
    std::int64_t txPagerCount = 0;

    // Take and edit context.
    std::optional<QString> takeHostAppBundleID;
    bool retryOffered = false;
    std::int64_t takeRating = 0;
    bool takeRatable = false;
    std::optional<OrbNoteAction> txBannerAction;
    bool hasEditChain = false;
    std::optional<QString> editContextKind;
    std::optional<QString> editContextPreview;

    // Hey Vesk.
    std::optional<HeyVeskConversationPresentation> heyVeskConversation;
    bool heyVeskInvocationActive = false;
    std::optional<OrbUndoOffer> heyVeskUndo;
    QString heyVeskClarificationDraft;
    bool heyVeskClarificationSourceUnavailable = false;

    // Menus, copy and toast.
    bool copyFlash = false;
    std::vector<OrbBoxMenuItem> boxMenuItems;
    std::vector<OrbMenuItem> orbMenuItems;
    double orbMenuCenterX = 0;
    double orbMenuTop = 0;
    std::optional<QString> boxAppBundleID;
    bool copyHint = false;
    bool boxCopyMode = false;
    bool boxCopyAck = false;
    double boxShakeX = 0;
    QString toastText;
    bool toastVisible = false;

    FlowSettings settings;

    // The expand satellite's override wins when present.
    double effectiveSatExpandOpacity() const;
    double effectiveSatExpandScale() const;
    bool micWarmingUp() const;

    // Geometry in flow space (x = 0 on the orb's centre line, y down, the
    // mirror line y = 1.5); satellites are placed in satellite layout space
    // (local x + 31).
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };
    struct MenuRoom {
        double minX = 0;
        double maxX = 0;
        double minY = 0;
        double maxY = 0;
    };
    struct MenuPlacement {
        double centerX = 0;
        double top = 0;
        bool operator==(const MenuPlacement&) const = default;
    };
    double satSideLiveSize() const;
    double satSideLiveIconSize() const;
    double satCopyRest() const;
    double satRightLiveSize() const;
    double satRightLiveIconSize() const;
    Point satellitePlacement(double x, double y, double size, std::optional<double> liveSize, double partnerX,
                             double partnerY, double partnerSize) const;
    double hintDropY() const;
    std::optional<HoverTarget> interactiveTarget(double flowX, double flowY) const;
    bool isInteractive(double flowX, double flowY) const { return interactiveTarget(flowX, flowY).has_value(); }
    bool isOverBoxContent(double flowX, double flowY) const;
    bool isOverPillSign(double flowX, double flowY) const;
    MenuPlacement orbMenuPlacement(std::int64_t rows, const MenuRoom& room) const;

    bool operator==(const FlowFrame&) const = default;
};

} // namespace vesk::app
