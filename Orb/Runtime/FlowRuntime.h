#pragma once

#include "Orb/Core/ZeebMarkEngine.h"
#include "Orb/Engine/FlowEngine.h"
#include "Orb/Runtime/CueBus.h"
#include "Platform/DisplayLink.h"
#include "Platform/SystemLoad.h"
#include "VeskKit/Core/AsyncStream.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "VeskKit/Dictation/DictationCoordinator.h"

namespace vesk {
class AppEventBus;
class AudioLevelMeter;
class Clock;
class HTTPPerforming;
class KeychainStore;
class SettingsStore;
class StyleCatalog;
class VeskEndpoint;
class VeskRESTClient;
struct AppContextWire;
namespace platform {
class LaunchEnvironment;
}
} // namespace vesk

namespace vesk::app {

class FlowStore;

// Counts the runtime's steps; views that must redraw on every tick bind to it.
class FlowTicker final : public QObject {
    Q_OBJECT
    Q_PROPERTY(quint64 tickCount READ tickCount NOTIFY tickCountChanged)

public:
    using QObject::QObject;
    quint64 tickCount() const { return m_tickCount; }
    void bump() {
        ++m_tickCount;
        emit tickCountChanged();
    }

signals:
    void tickCountChanged();

private:
    quint64 m_tickCount = 0;
};

// Smoothed speech measures that drive the brand mark while the user talks.
struct SpeechPace {
    double silentFor = 0;
    double pace = 0;
    double amplitude = 0;
    double holdRemaining = 0;
    double levelAverage = 0;

    void feed(double level, bool speechDetected, double dt);
    bool operator==(const SpeechPace&) const = default;
};

// The clock of the orb overlay: a display link on the overlay's view steps
// the engine once per refresh, drives the brand mark, publishes the frame
// and parks the link when nothing moves (a 1 s heartbeat keeps the engine's
// timers alive meanwhile). Main thread only.
class FlowRuntime final : public QObject {
    Q_OBJECT
    Q_PROPERTY(vesk::app::FlowFrame frame READ frame NOTIFY frameChanged)
    Q_PROPERTY(bool editorHasKeyboard READ editorHasKeyboard WRITE setEditorHasKeyboard NOTIFY
                   editorHasKeyboardChanged)
    Q_PROPERTY(bool displayLinkAlive READ displayLinkAlive NOTIFY displayLinkAliveChanged)

public:
    enum class BandTier { rest, thrift, steady, morph };
    static constexpr std::array<BandTier, 4> allBandTiers{BandTier::rest, BandTier::thrift, BandTier::steady,
                                                          BandTier::morph};
    static platform::FrameRateRange frameRateRange(BandTier tier);

    struct TickPerfStats {
        int ticks = 0;
        double sumStepMs = 0;
        double maxStepMs = 0;
        double maxGapMs = 0;
        int gap250 = 0;
        int gap1000 = 0;
    };

    // e^2.2 - 1: the walk's curvature at full amplitude.
    static constexpr double gaitCurvatureNorm = 8.025013499434122;

    // `systemLoad` and `levels` may be null (no thrift, no level feed).
    FlowRuntime(FlowStore& store, bool useDemoServices, Clock& clock, platform::SystemLoad* systemLoad = nullptr,
                AudioLevelMeter* levels = nullptr, AppEventBus* bus = nullptr, QObject* parent = nullptr);
    ~FlowRuntime() override;

    FlowEngine& engine() { return *m_engine; }
    const FlowEngine& engine() const { return *m_engine; }
    // Null when the brand mark could not be built; the orb then shows none.
    ZeebMarkEngine* mark() { return m_mark.get(); }
    CueBus& cues() { return *m_cues; }
    MarkOverride& markOverride() { return m_markOverride; }
    FlowTicker& ticker() { return m_ticker; }

    const FlowFrame& frame() const { return m_frame; }
    ZeebMarkState effectiveMarkState() const { return m_effectiveMarkState; }
    bool editorHasKeyboard() const { return m_editorHasKeyboard; }
    void setEditorHasKeyboard(bool on);
    bool displayLinkAlive() const { return m_displayLink != nullptr; }
    platform::DisplayLinkView* linkView() const { return m_linkView; }
    bool orbWantsTick() const { return m_orbWantsTick; }
    bool parkedAtRest() const { return m_parkedAtRest; }
    bool heartbeatRunning() const { return m_heartbeatRunning; }
    bool thrifting() const { return m_thrifting; }
    BandTier currentTier() const { return m_currentTier; }
    const TickPerfStats& perfStats() const { return m_perfStats; }
    const SpeechPace& speechPace() const { return m_speechPace; }

    void start(platform::DisplayLinkView* view);
    void stop();
    void attachLinkView(platform::DisplayLinkView* view);
    void detachLinkView(platform::DisplayLinkView* view);
    void keepAlive();
    void releaseKeepAlive();
    // Wakes for an input so that it shows at once.
    void nudge();
    void step(double dt);
    // The display link's callback; `timestamp` in seconds.
    void tick(double timestamp);
    void registerEditableTextView(const void* view);

    // Settled steps needed before parking (8 while the orb shows itself only
    // when needed).
    int restSettleTicks = 48;
    std::function<void(bool)> onParkChanged;
    std::function<void()> onFocusBox;
    std::function<void(const QString&)> onCopyRequested;
    std::function<void()> onReleaseToHost;
    std::function<void()> onFrameTick;
    std::function<void(double x, double y)> onBarDragChanged;
    std::function<void()> onBarDragEnded;
    std::function<void()> onBarDragRestore;
    std::function<void(OrbMenuItem)> onOrbMenuItem;
    // Set when live services are installed.
    std::shared_ptr<DictationCoordinator> dictationCoordinator;

    // MARK: Live services

    using AppContextProvider = std::function<std::optional<AppContextWire>()>;

    // What the application environment supplies to live services: the
    // process environment, the transport and keychain for a signed-in
    // endpoint, and the coordinator's platform parts (audio source, clock,
    // ledger, client factory).
    struct LiveServiceParts {
        const platform::LaunchEnvironment* environment = nullptr;
        std::shared_ptr<HTTPPerforming> http;
        KeychainStore* keychain = nullptr;
        AppEventBus* bus = nullptr;
        DictationCoordinator::Dependencies coordinator;
    };

    // "VESK_LIVE" = "1" in the environment (only against a loopback
    // endpoint), the Bool "VESK_LIVE" in the shared suite, `bypassAuth`, a
    // locked endpoint that allows anonymous use, or a configured endpoint
    // that does not.
    static bool shouldUseLiveServices(const SettingsStore& settings, bool bypassAuth,
                                      const std::optional<VeskEndpoint>& lockedEndpoint,
                                      const platform::LaunchEnvironment& environment);
    // False, with the engine's services kept, when live services are not to be used.
    bool installServices(SettingsStore& settings, AppContextProvider appContext, LiveServiceParts parts);
    void installSharedServices(std::shared_ptr<DictationCoordinator> coordinator, std::shared_ptr<VeskRESTClient> rest,
                               std::shared_ptr<StyleCatalog> styleCatalog, SettingsStore& settings,
                               AppContextProvider appContext, std::function<bool()> isLikelyOffline = {});

    // The frame with its fast-moving fields reset: what decides whether the
    // views that observe the runtime redraw.
    static FlowFrame announcementCopy(FlowFrame frame);
    static std::vector<double> geometrySignature(const FlowFrame& frame);

signals:
    // Only when something but the fast-moving fields changed.
    void frameChanged();
    // Every step's frame.
    void frames(const vesk::app::FlowFrame& frame);
    void effectiveMarkStateChanged();
    void editorHasKeyboardChanged();
    void displayLinkAliveChanged();

private:
    bool ticksWanted() const;
    void unpark();
    void reconcileLink();
    void tearDownLink();
    void reconcileRestHeartbeat();
    void armHeartbeat();
    void retuneFrameRate();
    BandTier bandTier(const FlowFrame& frame);
    void updateSystemLoadThrift();
    void updateRestPark(const FlowFrame& frame);
    bool openBoxIdle(const FlowFrame& frame) const;
    void focusIfReady();
    double uptimeSeconds() const;
    void startLevelFeed(AudioLevelMeter& meter);

    struct WakeRelay {
        std::mutex lock;
        FlowRuntime* runtime = nullptr;
    };

    Clock& m_clock;
    platform::SystemLoad* m_systemLoad;
    std::shared_ptr<WakeRelay> m_wakeRelay = std::make_shared<WakeRelay>();
    // The engine's cue sink reaches these two, so they outlive it.
    std::shared_ptr<CueBus> m_cues;
    MarkOverride m_markOverride;
    std::unique_ptr<FlowEngine> m_engine;
    std::unique_ptr<ZeebMarkEngine> m_mark;
    ZeebMarkState m_effectiveMarkState = ZeebMarkState::idle;
    FlowFrame m_frame;
    FlowFrame m_announcedFrame;
    FlowTicker m_ticker;
    bool m_editorHasKeyboard = false;
    std::unique_ptr<platform::DisplayLink> m_displayLink;
    double m_lastTimestamp = 0;
    double m_epoch = 0;
    SpeechPace m_speechPace;
    std::shared_ptr<LevelStream> m_levels;
    std::shared_ptr<VeskRESTClient> m_rest;
    std::shared_ptr<void> m_tokenManager;
    platform::DisplayLinkView* m_linkView = nullptr;
    bool m_orbWantsTick = false;
    int m_keepAliveCount = 0;
    bool m_parkedAtRest = false;
    int m_settledTicks = 0;
    TimerHandle m_heartbeat;
    bool m_heartbeatRunning = false;
    const void* m_editableTextView = nullptr;
    bool m_wasExpanded = false;
    bool m_focusRequestedForEditor = false;
    std::vector<double> m_lastSettleSig;
    TickPerfStats m_perfStats;
    std::optional<double> m_perfLastTickWall;
    bool m_thrifting = false;
    std::optional<platform::CpuLoadCounters> m_previousLoad;
    quint64 m_lastLoadSampleTick = 0;
    BandTier m_currentTier = BandTier::rest;
    std::vector<double> m_lastGeoSig;
};

} // namespace vesk::app
