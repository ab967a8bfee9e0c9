#include "VeskKit/ScreenContext/RuntimeScreenContextSession.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/ScreenContext/ElectronBundleIDs.h"
#include "VeskKit/ScreenContext/ScreenContextSummary.h"
#include "VeskKit/ScreenContext/ScreenTermExtractor.h"
#include "VeskKit/ScreenContext/SurfaceContextResolver.h"
#include "VeskKit/ScreenContext/VisibleRegion.h"

#include <algorithm>
#include <cmath>

namespace vesk {

VESK_LOGGING_CATEGORY(lcRuntimeScreenContext, "ScreenContext")

namespace {

const QString sourceFocusedField = QStringLiteral("focused_editable_field");
const QString sourceInitialApp = QStringLiteral("initial_request_app");
const QString sourcePrimaryScreen = QStringLiteral("primary_screen_visible_app");
const QString sourceOtherScreen = QStringLiteral("other_screen_visible_app");
const QString sourceActivation = QStringLiteral("activation_event");

struct Seed {
    std::optional<FocusedFieldWire> focus;
    std::vector<platform::WindowInfo> windows;
};

QCoro::Task<AXDumpResult> dumpApplication(ScreenContextEnvironment environment, RuntimeScreenContextSession::AppInfo info,
                                          bool isFrontmost, std::int64_t maxNodes, bool debugLogging,
                                          CancellationToken token) {
    AXTreeDumper dumper(environment.accessibility, environment.workspace, environment.clock);
    AXDumpResult result = co_await dumper.dump(info.pid, info.appName, info.bundleID, isFrontmost,
                                               ScreenContextRuntimePolicy::perAppDeadline, maxNodes,
                                               ScreenContextRuntimePolicy::maxDepth,
                                               ScreenContextCapture::standardMaxValueLength, debugLogging, false,
                                               token);
    co_return result;
}

} // namespace

double ScreenContextRuntimePolicy::sessionStartDelayMs(std::optional<double> firstAudioFrameAtMs) {
    if (!firstAudioFrameAtMs || !std::isfinite(*firstAudioFrameAtMs)) return 1000;
    if (*firstAudioFrameAtMs <= startDelayMs) return startDelayMs;
    const double above = std::ceil((*firstAudioFrameAtMs - startDelayMs) / firstAudioFramePollMs) * firstAudioFramePollMs;
    return std::min(startDelayMs + above, startDelayMs + firstAudioFrameWaitCapMs);
}

std::shared_ptr<RuntimeScreenContextSession> RuntimeScreenContextSession::create(
    Dependencies dependencies, std::optional<QString> initialEligibleBundleID, std::int64_t maxScreenNodes,
    std::int64_t perAppMaxNodes) {
    return std::shared_ptr<RuntimeScreenContextSession>(new RuntimeScreenContextSession(
        std::move(dependencies), std::move(initialEligibleBundleID), maxScreenNodes, perAppMaxNodes));
}

RuntimeScreenContextSession::RuntimeScreenContextSession(Dependencies dependencies,
                                                         std::optional<QString> initialEligibleBundleID,
                                                         std::int64_t maxScreenNodes, std::int64_t perAppMaxNodes)
    : m_deps(std::move(dependencies)),
      m_perAppMaxNodes(perAppMaxNodes),
      m_maxScreenNodes(maxScreenNodes),
      m_maxCandidateApps(std::clamp<std::int64_t>(platform::performanceCoreCount(m_deps.processors), 1, 4)),
      m_seedInitialBundleID(std::move(initialEligibleBundleID)) {}

RuntimeScreenContextSession::~RuntimeScreenContextSession() {
    // Tasks hold the session weakly; they stop at their next check.
    m_seedTask.cancel();
    for (const TaskHandle& task : std::as_const(m_captureTasks)) task.cancel();
}

QSet<QString> RuntimeScreenContextSession::excludedBundleIDs() const {
    QSet<QString> excluded{QStringLiteral("dev.tarnel.Vesk"), ScreenContextCapture::fallbackOwnBundleID,
                           QStringLiteral("com.apple.loginwindow")};
    if (const auto own = m_deps.environment.workspace.ownBundleIdentifier(); own && !own->isEmpty()) excluded << *own;
    return excluded;
}

std::optional<RuntimeScreenContextSession::AppInfo>
RuntimeScreenContextSession::regularAppInfo(const std::optional<platform::RunningApplication>& app) const {
    if (!app || app->activationPolicy != platform::ActivationPolicy::regular || app->terminated ||
        !app->bundleIdentifier || excludedBundleIDs().contains(*app->bundleIdentifier))
        return std::nullopt;
    return AppInfo{app->pid, *app->bundleIdentifier,
                   app->localizedName.isEmpty() ? *app->bundleIdentifier : app->localizedName};
}

bool RuntimeScreenContextSession::isFrontmost(const AppInfo& info) const {
    const auto front = m_deps.environment.workspace.frontmostApplication();
    return front && front->bundleIdentifier == info.bundleID;
}

std::vector<RuntimeScreenContextSession::Candidate> RuntimeScreenContextSession::candidates() const {
    std::vector<Candidate> list(m_candidates.cbegin(), m_candidates.cend());
    std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) { return a.order < b.order; });
    return list;
}

void RuntimeScreenContextSession::start(bool debugLogging) {
    if (m_started) return;
    m_started = true;
    m_debugLogging = debugLogging;
    m_captureStartedAt = m_deps.environment.clock.uptime();
    if (!m_deps.environment.accessibilityAvailable || !m_deps.environment.accessibilityAvailable()) {
        qCDebug(lcRuntimeScreenContext) << "runtime screen context: AX not trusted";
        return;
    }
    const std::weak_ptr<RuntimeScreenContextSession> weak = weak_from_this();
    m_observers.push_back(m_deps.environment.workspace.addObserver(
        platform::WorkspaceNotification::didActivateApplication,
        [weak](platform::WorkspaceNotification, const std::optional<platform::RunningApplication>& app) {
            const auto self = weak.lock();
            if (!self || self->m_finished || !app) return;
            if (const auto info = self->regularAppInfo(app))
                self->registerCandidate(*info, 4, sourceActivation, true);
        }));
    scheduleDeferredSeeding();
    qCInfo(lcRuntimeScreenContext).noquote()
        << QStringLiteral("runtime screen context started: maxCandidates=%1 seeding=deferred").arg(m_maxCandidateApps);
}

void RuntimeScreenContextSession::scheduleDeferredSeeding() {
    const std::weak_ptr<RuntimeScreenContextSession> weak = weak_from_this();
    const auto focus = m_deps.environment.focusedField;
    platform::Workspace* workspace = &m_deps.environment.workspace;
    m_seedTask = spawn([weak, focus, workspace](CancellationToken token) -> QCoro::Task<void> {
        auto job = [focus, workspace, token] {
            Seed seed;
            if (focus) seed.focus = focus(false, false);
            if (!token.isCancelled()) seed.windows = workspace->onScreenWindows();
            return seed;
        };
        Seed seed = co_await runOnWorker(std::move(job));
        if (token.isCancelled()) co_return;
        if (const auto self = weak.lock()) self->completeDeferredSeeding(std::move(seed.focus), seed.windows);
    });
}

void RuntimeScreenContextSession::completeDeferredSeeding(std::optional<FocusedFieldWire> focusSeed,
                                                          const std::vector<platform::WindowInfo>& windows) {
    if (m_finished || m_cancelled) return;
    if (focusSeed && !excludedBundleIDs().contains(focusSeed->appBundleID)) {
        m_focusedField = focusSeed;
        registerCandidate(AppInfo{focusSeed->appPID, focusSeed->appBundleID, focusSeed->appLocalizedName}, 0,
                          sourceFocusedField, true);
    }
    platform::Workspace& workspace = m_deps.environment.workspace;
    if (m_seedInitialBundleID && !excludedBundleIDs().contains(*m_seedInitialBundleID)) {
        for (const auto& running : workspace.applications(*m_seedInitialBundleID)) {
            if (running.terminated) continue;
            if (const auto info = regularAppInfo(running)) registerCandidate(*info, 1, sourceInitialApp, isFrontmost(*info));
            break;
        }
    }
    const auto visible = topVisibleAppsByScreen(windows, workspace.screens(), [this, &workspace](std::int32_t pid) {
        return regularAppInfo(workspace.application(pid));
    });
    for (std::size_t i = 0; i < visible.size(); ++i)
        registerCandidate(visible[i], i == 0 ? 2 : 3, i == 0 ? sourcePrimaryScreen : sourceOtherScreen,
                          isFrontmost(visible[i]));
    qCInfo(lcRuntimeScreenContext).noquote()
        << QStringLiteral("runtime screen context seeded: scheduled=%1").arg(m_captureTasks.size());
}

std::vector<RuntimeScreenContextSession::AppInfo> RuntimeScreenContextSession::topVisibleAppsByScreen(
    const std::vector<platform::WindowInfo>& windows, const std::vector<platform::ScreenInfo>& screens,
    const std::function<std::optional<AppInfo>(std::int32_t)>& app) {
    // Screen frames share the window list's top-left coordinate space: used as they come.
    std::vector<std::optional<AppInfo>> assigned(screens.size());
    QSet<QString> seen;
    for (const auto& window : windows) {
        const QRectF frame = window.bounds.normalized();
        if (!window.onScreen || window.layer != 0 || frame.width() <= 10 || frame.height() <= 10) continue;
        const auto info = app(window.ownerPid);
        if (!info) continue;
        std::optional<std::size_t> best;
        double bestArea = 0;
        for (std::size_t i = 0; i < screens.size(); ++i) {
            const auto overlap = visibleRegion::intersection(frame, screens[i].frame);
            const double area = overlap ? overlap->width() * overlap->height() : 0;
            if (area > bestArea) {
                bestArea = area;
                best = i;
            }
        }
        if (!best || assigned[*best] || seen.contains(info->bundleID)) continue;
        seen.insert(info->bundleID);
        assigned[*best] = info;
        if (std::all_of(assigned.begin(), assigned.end(), [](const auto& a) { return a.has_value(); })) break;
    }
    std::vector<AppInfo> result;
    for (const auto& entry : assigned)
        if (entry) result.push_back(*entry);
    return result;
}

void RuntimeScreenContextSession::registerCandidate(const AppInfo& info, std::int64_t priority, const QString& source,
                                                    bool frontmost) {
    if (excludedBundleIDs().contains(info.bundleID)) return;
    if (const auto existing = m_candidates.find(info.bundleID); existing != m_candidates.end()) {
        if (priority >= existing->priority) return;
        *existing = Candidate{info, priority, existing->order, source};
        return;
    }
    if (m_candidates.size() < m_maxCandidateApps) {
        m_candidates.insert(info.bundleID, Candidate{info, priority, m_candidateOrder++, source});
        scheduleCapture(info, frontmost);
        return;
    }
    qCDebug(lcRuntimeScreenContext).noquote()
        << QStringLiteral("runtime screen context: drop candidate %1 source=%2 cap=%3")
               .arg(info.bundleID, source)
               .arg(m_maxCandidateApps);
}

void RuntimeScreenContextSession::scheduleCapture(const AppInfo& info, bool frontmost) {
    if (m_captureTasks.contains(info.bundleID)) return;
    const std::weak_ptr<RuntimeScreenContextSession> weak = weak_from_this();
    const ScreenContextEnvironment environment = m_deps.environment;
    const std::int64_t maxNodes = m_perAppMaxNodes;
    const bool debugLogging = m_debugLogging;
    TaskHandle task = spawn([weak, environment, info, frontmost, maxNodes,
                             debugLogging](CancellationToken token) -> QCoro::Task<void> {
        if (weak.expired()) co_return;
        AXDumpResult first = co_await dumpApplication(environment, info, frontmost, maxNodes, debugLogging, token);
        if (token.isCancelled()) co_return;
        const std::int64_t firstNodes = first.nodesIncluded;
        if (const auto self = weak.lock()) self->recordCompletedResult(std::move(first));
        else co_return;
        // Electron trees and thin results are often still being built: look once more.
        if (!electronBundleIDs().contains(info.bundleID) && firstNodes >= thinCaptureNodeThreshold) co_return;
        try {
            co_await environment.clock.sleep(secondDumpDelay, token);
        } catch (const CancellationError&) {
        }
        if (token.isCancelled()) co_return;
        AXDumpResult second = co_await dumpApplication(environment, info, frontmost, maxNodes, debugLogging, token);
        if (token.isCancelled()) co_return;
        if (const auto self = weak.lock()) self->recordCompletedResult(std::move(second));
    });
    // A task that already ended (nothing to await) still counts as scheduled.
    m_captureTasks.insert(info.bundleID, task);
}

void RuntimeScreenContextSession::recordCompletedResult(AXDumpResult result) {
    const QString bundleID = result.appBundleID;
    if (!m_captureTasks.contains(bundleID)) return;
    if (const auto stored = m_completedResults.constFind(bundleID);
        stored != m_completedResults.cend() && stored->nodesIncluded >= result.nodesIncluded)
        return;
    m_completedResults.insert(bundleID, std::move(result));
}

std::optional<QList<ScreenNodeWire>>
RuntimeScreenContextSession::cappedScreenNodes(const std::vector<QList<ScreenNodeWire>>& perApp, std::int64_t maxTotal) {
    if (maxTotal <= 0) return std::nullopt;
    std::int64_t total = 0;
    for (const auto& nodes : perApp) total += nodes.size();
    if (total == 0) return std::nullopt;
    QList<ScreenNodeWire> output;
    if (total <= maxTotal) {
        for (const auto& nodes : perApp) output += nodes;
        return output;
    }
    const std::int64_t share = std::max<std::int64_t>(1, maxTotal / std::int64_t(perApp.size()));
    std::vector<qsizetype> taken(perApp.size(), 0);
    for (std::size_t i = 0; i < perApp.size(); ++i) {
        const qsizetype count = qsizetype(std::min<std::int64_t>(
            {share, std::int64_t(perApp[i].size()), maxTotal - std::int64_t(output.size())}));
        output += perApp[i].mid(0, count);
        taken[i] = count;
    }
    bool progressed = true;
    while (std::int64_t(output.size()) < maxTotal && progressed) {
        progressed = false;
        for (std::size_t i = 0; i < perApp.size() && std::int64_t(output.size()) < maxTotal; ++i) {
            if (taken[i] >= perApp[i].size()) continue;
            output.push_back(perApp[i][taken[i]++]);
            progressed = true;
        }
    }
    return output;
}

QCoro::Task<ScreenContextSnapshot> RuntimeScreenContextSession::finish() {
    if (m_cachedSnapshot) co_return ScreenContextSnapshot(*m_cachedSnapshot);
    if (m_finished) co_return ScreenContextSnapshot(ScreenContextSnapshot::empty());
    m_finished = true;
    m_seedTask.cancel();
    removeObservers();
    const ScreenContextEnvironment& env = m_deps.environment;
    if (!env.accessibilityAvailable || !env.accessibilityAvailable()) {
        m_cachedSnapshot = ScreenContextSnapshot::empty();
        co_return ScreenContextSnapshot(*m_cachedSnapshot);
    }

    std::vector<Candidate> eligible;
    for (const Candidate& candidate : std::as_const(m_candidates))
        if (m_completedResults.contains(candidate.info.bundleID)) eligible.push_back(candidate);
    std::stable_sort(eligible.begin(), eligible.end(), [](const Candidate& a, const Candidate& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.order < b.order;
    });
    std::vector<AXDumpResult> results;
    std::vector<QList<ScreenNodeWire>> perApp;
    std::int64_t totalNodes = 0;
    for (const Candidate& candidate : eligible) {
        const AXDumpResult& result = m_completedResults[candidate.info.bundleID];
        results.push_back(result);
        totalNodes += result.nodesIncluded;
        perApp.push_back(ScreenContextCapture::screenNodes(result, candidate.info.bundleID, candidate.info.appName));
    }

    ScreenContextSnapshot snapshot;
    snapshot.screenNodes = cappedScreenNodes(perApp, m_maxScreenNodes);
    snapshot.terms = ScreenContextCapture::capTerms(ScreenTermExtractor::extract(results));
    snapshot.summary = ScreenContextSummary::generate(results);
    snapshot.wallTimeMs =
        m_captureStartedAt
            ? std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(env.clock.uptime() - *m_captureStartedAt).count())
            : 0;
    for (std::size_t i = 0; i < eligible.size(); ++i) {
        const Candidate& candidate = eligible[i];
        const auto field =
            m_focusedField && m_focusedField->appBundleID == candidate.info.bundleID ? m_focusedField : std::nullopt;
        snapshot.surfaceContexts.push_back(
            SurfaceContextResolver::resolve(candidate.info.bundleID, candidate.info.appName, perApp[i], field)
                .withObservationSource(candidate.source));
    }
    const auto surfaceOf = [&](const std::optional<QString>& bundleID) -> std::optional<QString> {
        if (!bundleID) return std::nullopt;
        for (const SurfaceContext& surface : snapshot.surfaceContexts)
            if (surface.appBundleID == *bundleID) return surface.surfaceID;
        return std::nullopt;
    };
    const auto front = env.workspace.frontmostApplication();
    snapshot.primarySurfaceID = surfaceOf(front ? front->bundleIdentifier : std::nullopt);
    if (!snapshot.primarySurfaceID && m_focusedField) snapshot.primarySurfaceID = surfaceOf(m_focusedField->appBundleID);
    if (!snapshot.primarySurfaceID && !snapshot.surfaceContexts.isEmpty())
        snapshot.primarySurfaceID = snapshot.surfaceContexts.first().surfaceID;
    snapshot.capturedAt = env.clock.now();
    snapshot.appCount = std::int64_t(eligible.size());
    snapshot.totalNodes = totalNodes;
    snapshot.focusedField = m_focusedField;
    m_cachedSnapshot = snapshot;
    for (const TaskHandle& task : std::as_const(m_captureTasks)) task.cancel();

    qCInfo(lcRuntimeScreenContext).noquote()
        << QStringLiteral("runtime screen context complete: scheduled=%1 completed=%2 emittedApps=%3 nodes=%4 "
                          "rawNodes=%5 wallMs=%6")
               .arg(m_captureTasks.size())
               .arg(m_completedResults.size())
               .arg(eligible.size())
               .arg(snapshot.screenNodes ? snapshot.screenNodes->size() : 0)
               .arg(totalNodes)
               .arg(snapshot.wallTimeMs);
    if (m_debugLogging) {
        QStringList entries;
        for (const Candidate& candidate : eligible)
            entries << QStringLiteral("%1(%2):%3").arg(candidate.info.appName, candidate.info.bundleID, candidate.source);
        qCDebug(lcRuntimeScreenContext).noquote() << "[ScreenContext] eligibleApps=" + entries.join(QLatin1Char(','));
    }
    co_return snapshot;
}

void RuntimeScreenContextSession::removeObservers() {
    for (const auto observer : m_observers) m_deps.environment.workspace.removeObserver(observer);
    m_observers.clear();
}

void RuntimeScreenContextSession::cancel() {
    m_cancelled = true;
    m_seedTask.cancel();
    removeObservers();
    for (const TaskHandle& task : std::as_const(m_captureTasks)) task.cancel();
    m_captureTasks.clear();
    m_completedResults.clear();
}

} // namespace vesk
