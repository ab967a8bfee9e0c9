#include "Orb/Runtime/FlowRuntime.h"

#include "Orb/Core/MarkErrors.h"
#include "Platform/Clock.h"
#include "VeskKit/Audio/AudioLevelMeter.h"
#include "VeskKit/Core/Async.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::app {

namespace {

constexpr double heartbeatSeconds = 1.0;

double clamp01(double value) {
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

// Moves `x` toward `y` with time constant `tau` over `d` seconds.
void approach(double& x, double y, double tau, double d) {
    x += (y - x) * std::min(d / tau, 1.0);
}

double shaped(double level) {
    return std::pow(std::clamp((level - 0.012) / 0.288, 0.0, 1.0), 0.55);
}

bool isListeningPhase(FlowPhase phase) {
    return phase == FlowPhase::listening || phase == FlowPhase::editListen || phase == FlowPhase::actListen;
}

bool heldWithin(const std::vector<double>& previous, const std::vector<double>& current, double tolerance) {
    if (previous.size() != current.size())
        return false;
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (std::abs(previous[i] - current[i]) > tolerance)
            return false;
    }
    return true;
}

QCoro::Task<void> feedLevels(QPointer<FlowRuntime> runtime, std::shared_ptr<LevelStream> stream,
                             AudioLevelMeter* meter) {
    while (auto level = co_await stream->next()) {
        if (!runtime)
            co_return;
        runtime->engine().noteMicLevel(*level, meter->takePeakRMS());
    }
}

} // namespace

void SpeechPace::feed(double level, bool speechDetected, double dt) {
    const double d = std::isnan(dt) ? 0.0 : std::clamp(dt, 0.0, 0.05);
    const double clampedLevel = clamp01(level);

    double target = shaped(clampedLevel);
    if (speechDetected)
        target = std::max(target, 0.38);
    approach(pace, target, target > pace ? 0.045 : 0.34, d);
    if (std::abs(pace - target) <= 0.001)
        pace = target;

    const double raw = std::isnan(level) ? 0.0 : level;
    double sample = 0;
    double tau = 0;
    if (raw > 0.0005) {
        sample = std::min(raw, 1.0);
        silentFor = 0;
        tau = 0.35;
    } else {
        silentFor += d;
        tau = silentFor < 0.6 ? 2.5 : 0.3;
    }
    approach(levelAverage, sample, tau, d);

    const double targetAmplitude = shaped(std::max(0.0, std::min(levelAverage, 1.0)));
    if (targetAmplitude >= amplitude) {
        amplitude += (targetAmplitude - amplitude) * std::min(4 * d, 1.0);
        holdRemaining = 0;
    } else {
        approach(amplitude, targetAmplitude, 0.4, d);
    }
    if (std::abs(amplitude - targetAmplitude) <= 0.001)
        amplitude = targetAmplitude;
}

platform::FrameRateRange FlowRuntime::frameRateRange(BandTier tier) {
    switch (tier) {
    case BandTier::rest:
        return {20, 30, 24};
    case BandTier::thrift:
        return {10, 20, 15};
    case BandTier::steady:
        return {20, 30, 30};
    case BandTier::morph:
        return {24, 30, 30};
    }
    return {20, 30, 30};
}

FlowRuntime::FlowRuntime(FlowStore& store, bool useDemoServices, Clock& clock, platform::SystemLoad* systemLoad,
                         AudioLevelMeter* levels, AppEventBus* bus, QObject* parent)
    : QObject(parent), m_clock(clock), m_systemLoad(systemLoad) {
    m_cues = std::make_shared<CueBus>(clock, std::make_shared<NoopEarconPlayer>(), std::make_shared<NoopHapticPlayer>());
    m_announcedFrame = announcementCopy(FlowFrame());
    m_epoch = uptimeSeconds();
    m_engine = std::make_unique<FlowEngine>(store, std::function<double()>(), useDemoServices, nullptr, nullptr, &clock,
                                            bus);
    try {
        m_mark = std::make_unique<ZeebMarkEngine>(38, 24, 0.18, 1);
    } catch (const MarkConstructionError&) {
        m_mark.reset();
    }

    // The cue sink holds the bus and the override; nothing it holds keeps the runtime alive.
    m_engine->onStateTransition = [cues = m_cues, override = &m_markOverride](CueEvent event) {
        cues->publish(event);
        override->arm(event.kind);
    };
    m_wakeRelay->runtime = this;
    m_engine->onServiceWorkEnqueued = [relay = m_wakeRelay](bool urgent) {
        // Any thread. The call is queued with the runtime as context while
        // the runtime cannot go away, so a destroyed runtime drops it.
        std::lock_guard guard(relay->lock);
        if (FlowRuntime* runtime = relay->runtime) {
            QMetaObject::invokeMethod(
                runtime,
                [runtime, urgent] {
                    if (urgent || !runtime->displayLinkAlive())
                        runtime->nudge();
                },
                Qt::QueuedConnection);
        }
    };
    QPointer<FlowRuntime> weak(this);
    FlowEngine* engine = m_engine.get();
    m_cues->hapticsEnabled = [weak, engine] {
        return weak && engine->settings().haptics && !engine->settings().reduceMotion;
    };
    m_cues->soundsEnabled = [weak, engine] { return weak && engine->settings().sounds; };
    m_cues->scheduleStartEarcon = [](std::function<void()> work) { postToMain(std::move(work)); };
    m_engine->onFocusBoxRequested = [weak] {
        if (!weak)
            return;
        weak->m_focusRequestedForEditor = true;
        weak->focusIfReady();
    };
    if (levels)
        startLevelFeed(*levels);
}

FlowRuntime::~FlowRuntime() {
    {
        std::lock_guard guard(m_wakeRelay->lock);
        m_wakeRelay->runtime = nullptr;
    }
    m_heartbeat.cancel();
    if (m_levels)
        m_levels->cancel();
    if (m_displayLink)
        m_displayLink->invalidate();
}

void FlowRuntime::startLevelFeed(AudioLevelMeter& meter) {
    m_levels = std::make_shared<LevelStream>(meter.levels());
    [[maybe_unused]] auto task = feedLevels(QPointer<FlowRuntime>(this), m_levels, &meter);
}

double FlowRuntime::uptimeSeconds() const {
    return std::chrono::duration<double>(m_clock.uptime()).count();
}

void FlowRuntime::setEditorHasKeyboard(bool on) {
    if (on == m_editorHasKeyboard)
        return;
    m_editorHasKeyboard = on;
    emit editorHasKeyboardChanged();
}

FlowFrame FlowRuntime::announcementCopy(FlowFrame frame) {
    frame.now = 0;
    frame.breath = 0;
    frame.glowCore = {};
    frame.glowHalo = {};
    frame.eyeScale = 0;
    frame.eyeOpacity = 0;
    frame.satEditScale = 0;
    frame.satEditTint = SatTint::none();
    frame.txDots = QString();
    frame.waveHistory.clear();
    frame.waveHistoryPhase = 0;
    frame.waveHistorySlot = 0;
    return frame;
}

std::vector<double> FlowRuntime::geometrySignature(const FlowFrame& f) {
    return {f.open,     f.exp,      f.flowShiftX, f.boxShiftX, f.boxW,  f.boxH,
            f.boxGrowUp, f.txWrapWidth, f.orbWidth, f.orbHeight, f.drop, f.press,
            f.satEditShakeX, f.diffProgress ? 1.0 : 0.0, f.toastVisible ? 1.0 : 0.0, f.copyFlash ? 1.0 : 0.0};
}

void FlowRuntime::start(platform::DisplayLinkView* view) {
    m_linkView = view;
    m_orbWantsTick = true;
    unpark();
    reconcileLink();
}

void FlowRuntime::stop() {
    m_orbWantsTick = false;
    reconcileLink();
}

void FlowRuntime::attachLinkView(platform::DisplayLinkView* view) {
    m_linkView = view;
    reconcileLink();
}

void FlowRuntime::detachLinkView(platform::DisplayLinkView* view) {
    if (m_linkView != view)
        return;
    m_linkView = nullptr;
    tearDownLink();
    reconcileRestHeartbeat();
}

void FlowRuntime::keepAlive() {
    ++m_keepAliveCount;
    unpark();
    reconcileLink();
}

void FlowRuntime::releaseKeepAlive() {
    m_keepAliveCount = std::max(0, m_keepAliveCount - 1);
    reconcileLink();
}

void FlowRuntime::nudge() {
    unpark();
    if (!m_displayLink)
        reconcileLink();
    step(1.0 / 120);
    if (m_displayLink)
        retuneFrameRate();
}

void FlowRuntime::unpark() {
    if (!m_parkedAtRest)
        return;
    m_parkedAtRest = false;
    m_settledTicks = 0;
    if (onParkChanged)
        onParkChanged(false);
}

void FlowRuntime::tick(double timestamp) {
    const double dt = m_lastTimestamp > 0 ? std::clamp(timestamp - m_lastTimestamp, 0.0, 0.05) : 1.0 / 60;
    m_lastTimestamp = timestamp;
    const double wall = uptimeSeconds();
    if (m_perfLastTickWall) {
        const double gap = (wall - *m_perfLastTickWall) * 1000;
        m_perfStats.maxGapMs = std::max(m_perfStats.maxGapMs, gap);
        if (gap > 250)
            ++m_perfStats.gap250;
        if (gap > 1000)
            ++m_perfStats.gap1000;
    }
    QPointer<FlowRuntime> alive(this);
    step(dt);
    if (!alive)
        return;
    m_perfLastTickWall = uptimeSeconds();
    if (m_displayLink)
        retuneFrameRate();
}

void FlowRuntime::step(double dt) {
    const double started = uptimeSeconds();
    FlowFrame next = m_engine->step((uptimeSeconds() - m_epoch) * 1000);

    const bool warming = (next.phase == FlowPhase::listening || next.phase == FlowPhase::editListen) && !next.micLive;
    const double warmup = warming ? 1.0 : 0.0;
    next.warmupVisualAmount = warmup;

    const ZeebMarkState shown = m_markOverride.tick(next.markState);
    if (shown != m_effectiveMarkState) {
        m_effectiveMarkState = shown;
        emit effectiveMarkStateChanged();
    }

    if (m_mark && next.markOpacity > 0.001) {
        m_mark->reduceMotion = m_engine->settings().reduceMotion;
        m_mark->freezeWalk = m_engine->orbShowcase;
        m_mark->activeColorOverride.reset();
        m_mark->warmupColorAmount = warmup;
        if (isListeningPhase(next.phase)) {
            const double level = clamp01(m_engine->micLevel());
            m_speechPace.feed(level, !next.txAwaitingSpeech, dt);
            const double curvature =
                (std::exp(2.2 * std::pow(m_speechPace.amplitude, 1 / 0.55)) - 1) / gaitCurvatureNorm;
            const double fps = frameRateRange(m_currentTier).preferred;
            const double cap = std::clamp((fps * 2 * std::numbers::pi / 12 - 2.2) / 5.5, 0.3, 2.2);
            m_mark->walkDrive = std::min(1.45 * curvature + 0.75, cap);
            m_mark->speechGlow = m_speechPace.pace;
            m_mark->listenLevel = 1.55 * level + 0.16;
        } else {
            m_speechPace = SpeechPace();
            m_mark->walkDrive = 1;
            m_mark->speechGlow = 0;
            m_mark->listenLevel = 1;
        }
        m_mark->step(dt, shown, next.inverted);
    }

    FlowFrame copy = announcementCopy(next);
    const bool announce = copy != m_announcedFrame;
    if (announce)
        m_announcedFrame = std::move(copy);
    m_frame = std::move(next);
    if (announce)
        emit frameChanged();
    emit frames(m_frame);
    m_ticker.bump();
    updateSystemLoadThrift();
    updateRestPark(m_frame);
    reconcileLink();

    if (m_focusRequestedForEditor && m_frame.expanded && !m_frame.txEditable)
        m_focusRequestedForEditor = false;
    focusIfReady();
    if (m_wasExpanded && !m_frame.expanded) {
        m_focusRequestedForEditor = false;
        if (onReleaseToHost)
            onReleaseToHost();
    }
    m_wasExpanded = m_frame.expanded;
    if (onFrameTick)
        onFrameTick();

    const double stepMs = (uptimeSeconds() - started) * 1000;
    ++m_perfStats.ticks;
    m_perfStats.sumStepMs += stepMs;
    m_perfStats.maxStepMs = std::max(m_perfStats.maxStepMs, stepMs);
}

FlowRuntime::BandTier FlowRuntime::bandTier(const FlowFrame& frame) {
    if (frame.phase == FlowPhase::rest && frame.open < 0.01 && !frame.expanded)
        return BandTier::rest;
    std::vector<double> signature = geometrySignature(frame);
    const bool held = heldWithin(m_lastGeoSig, signature, 0.01);
    m_lastGeoSig = std::move(signature);
    if (m_thrifting)
        return BandTier::thrift;
    return held ? BandTier::steady : BandTier::morph;
}

void FlowRuntime::retuneFrameRate() {
    const BandTier tier = bandTier(m_frame);
    if (tier == m_currentTier)
        return;
    m_currentTier = tier;
    if (m_displayLink)
        m_displayLink->setPreferredFrameRateRange(frameRateRange(tier));
}

void FlowRuntime::updateSystemLoadThrift() {
    const quint64 ticks = m_ticker.tickCount();
    if (ticks - m_lastLoadSampleTick < 15)
        return;
    m_lastLoadSampleTick = ticks;
    if (!m_systemLoad)
        return;
    const std::optional<platform::CpuLoadCounters> sample = m_systemLoad->sample();
    if (!sample)
        return;
    const std::optional<platform::CpuLoadCounters> previous = m_previousLoad;
    m_previousLoad = sample;
    if (!previous || sample->total <= previous->total)
        return;
    const double fraction = clamp01((sample->busy - previous->busy) / (sample->total - previous->total));
    m_thrifting = m_thrifting ? fraction > 0.7 : fraction > 0.85;
}

bool FlowRuntime::openBoxIdle(const FlowFrame& f) const {
    return f.expanded && f.exp >= 0.999 && (f.phase == FlowPhase::rest || f.phase == FlowPhase::idle)
           && f.hintOpacity <= 0.001 && !m_editorHasKeyboard && f.boxMenuItems.empty() && f.orbMenuItems.empty();
}

void FlowRuntime::updateRestPark(const FlowFrame& f) {
    std::vector<double> signature{f.hintOpacity, f.hint2Opacity,       f.satEditOpacity,
                                  f.satSettingsOpacity, f.satCancelOpacity, f.paneOpacity};
    const std::vector<double> geometry = geometrySignature(f);
    signature.insert(signature.end(), geometry.begin(), geometry.end());
    const bool held = heldWithin(m_lastSettleSig, signature, 0.002);
    m_lastSettleSig = std::move(signature);

    const bool settled = (f.phase == FlowPhase::rest && f.open < 0.01 && !f.expanded && f.hintOpacity <= 0.001)
                         || (openBoxIdle(f) && held);
    if (settled && !m_engine->needsRuntimeTicks()) {
        ++m_settledTicks;
        if (m_settledTicks >= restSettleTicks && !m_parkedAtRest) {
            m_parkedAtRest = true;
            reconcileLink();
            if (onParkChanged)
                onParkChanged(true);
        }
    } else {
        m_settledTicks = 0;
        unpark();
    }
}

bool FlowRuntime::ticksWanted() const {
    return ((m_orbWantsTick || m_keepAliveCount > 0) && !m_parkedAtRest) || m_engine->needsRuntimeTicks();
}

void FlowRuntime::tearDownLink() {
    if (!m_displayLink)
        return;
    m_displayLink->invalidate();
    m_displayLink.reset();
    emit displayLinkAliveChanged();
}

void FlowRuntime::reconcileLink() {
    if (!ticksWanted()) {
        tearDownLink();
        m_perfLastTickWall.reset();
        reconcileRestHeartbeat();
        return;
    }
    if (!m_linkView)
        return;
    if (m_linkView->hasWindow() && (!m_linkView->windowVisible() || m_linkView->windowConcealed())) {
        tearDownLink();
        m_perfLastTickWall.reset();
        reconcileRestHeartbeat();
        return;
    }
    if (m_displayLink)
        return;
    QPointer<FlowRuntime> weak(this);
    auto link = m_linkView->makeDisplayLink([weak](double timestamp) {
        if (weak)
            weak->tick(timestamp);
    });
    m_currentTier = bandTier(m_frame);
    link->setPreferredFrameRateRange(frameRateRange(m_currentTier));
    m_lastTimestamp = 0;
    m_perfLastTickWall.reset();
    m_displayLink = std::move(link);
    emit displayLinkAliveChanged();
    reconcileRestHeartbeat();
}

void FlowRuntime::reconcileRestHeartbeat() {
    const bool wanted = !m_displayLink && m_linkView;
    if (wanted == m_heartbeatRunning)
        return;
    m_heartbeatRunning = wanted;
    m_heartbeat.cancel();
    if (wanted)
        armHeartbeat();
}

void FlowRuntime::armHeartbeat() {
    QPointer<FlowRuntime> weak(this);
    m_heartbeat = m_clock.scheduleOn(this, std::chrono::seconds(1), [weak] {
        if (!weak || !weak->m_heartbeatRunning)
            return;
        weak->armHeartbeat();
        weak->step(heartbeatSeconds);
        if (weak && weak->ticksWanted() && !weak->m_displayLink)
            weak->reconcileLink();
    });
}

void FlowRuntime::registerEditableTextView(const void* view) {
    const bool replaced = m_editableTextView && m_editableTextView != view;
    m_editableTextView = view;
    if (replaced && m_editorHasKeyboard)
        m_focusRequestedForEditor = true;
    focusIfReady();
}

void FlowRuntime::focusIfReady() {
    if (!m_focusRequestedForEditor || !m_frame.expanded || !m_frame.txEditable || !m_editableTextView)
        return;
    m_focusRequestedForEditor = false;
    QPointer<FlowRuntime> weak(this);
    QTimer::singleShot(0, this, [weak] {
        if (weak && weak->onFocusBox)
            weak->onFocusBox();
    });
}

} // namespace vesk::app
