#pragma once

// The screen context of one dictation take, gathered while the user speaks:
// the focused field's application, the application the take started in, the
// topmost application of each display and applications activated during the
// take are each dumped on a worker as soon as they are picked; at end of
// speech what has completed becomes one snapshot and the rest is cancelled.
// Main thread only.

#include "Platform/ProcessorCount.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/ScreenContext/ScreenContextCapture.h"

#include <QHash>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesk {

// Screen-context constants shared with the take driver.
namespace ScreenContextRuntimePolicy {
inline constexpr double startDelayMs = 250;
inline constexpr double firstAudioFrameWaitCapMs = 750;
inline constexpr double firstAudioFramePollMs = 50;
inline constexpr std::int64_t totalNodeLimit = 2000;
inline constexpr std::int64_t perAppNodeLimit = 1500;
inline constexpr std::int64_t maxDepth = 50;
inline constexpr Duration perAppDeadline = std::chrono::seconds(2);

// When the session starts, in milliseconds after the take started, given
// when its first audio frame was captured.
double sessionStartDelayMs(std::optional<double> firstAudioFrameAtMs);
} // namespace ScreenContextRuntimePolicy

class RuntimeScreenContextSession : public std::enable_shared_from_this<RuntimeScreenContextSession> {
public:
    static constexpr std::int64_t perAppNodeLimit = 1500;
    static constexpr std::int64_t maxTermsPerCapture = 80;
    static constexpr std::int64_t thinCaptureNodeThreshold = 20;
    static constexpr Duration secondDumpDelay = std::chrono::milliseconds(250);

    struct Dependencies {
        ScreenContextEnvironment environment; // its trust test: the probe's effective trust
        platform::ProcessorCountReading processors = platform::ProcessorCountReading::system();
    };

    struct AppInfo {
        std::int32_t pid = 0;
        QString bundleID;
        QString appName;
        bool operator==(const AppInfo&) const = default;
    };

    struct Candidate {
        AppInfo info;
        std::int64_t priority = 0;
        std::int64_t order = 0;
        QString source;
    };

    static std::shared_ptr<RuntimeScreenContextSession> create(Dependencies dependencies,
                                                               std::optional<QString> initialEligibleBundleID,
                                                               std::int64_t maxScreenNodes,
                                                               std::int64_t perAppMaxNodes);
    ~RuntimeScreenContextSession();

    // Returns at once; seeding and dumps run on workers.
    void start(bool debugLogging);
    // Never fails; a second call returns the same snapshot.
    QCoro::Task<ScreenContextSnapshot> finish();
    // Stops everything and discards completed results.
    void cancel();

    std::int64_t maxCandidateApps() const { return m_maxCandidateApps; }
    // In registration order of their first registration.
    std::vector<Candidate> candidates() const;

    // At most `maxTotal` nodes: everything when it fits, else a fair share
    // per application in order, then one node per application in turns.
    static std::optional<QList<ScreenNodeWire>> cappedScreenNodes(const std::vector<QList<ScreenNodeWire>>& perApp,
                                                                  std::int64_t maxTotal);
    // The topmost regular application of each display, main display first.
    static std::vector<AppInfo> topVisibleAppsByScreen(const std::vector<platform::WindowInfo>& windows,
                                                       const std::vector<platform::ScreenInfo>& screens,
                                                       const std::function<std::optional<AppInfo>(std::int32_t)>& app);

private:
    RuntimeScreenContextSession(Dependencies dependencies, std::optional<QString> initialEligibleBundleID,
                                std::int64_t maxScreenNodes, std::int64_t perAppMaxNodes);

    QSet<QString> excludedBundleIDs() const;
    std::optional<AppInfo> regularAppInfo(const std::optional<platform::RunningApplication>& app) const;
    bool isFrontmost(const AppInfo& info) const;
    void scheduleDeferredSeeding();
    void completeDeferredSeeding(std::optional<FocusedFieldWire> focusSeed,
                                 const std::vector<platform::WindowInfo>& windows);
    void registerCandidate(const AppInfo& info, std::int64_t priority, const QString& source, bool isFrontmost);
    void scheduleCapture(const AppInfo& info, bool isFrontmost);
    void recordCompletedResult(AXDumpResult result);
    void removeObservers();
    void cancelCaptures();

    Dependencies m_deps;
    const std::int64_t m_perAppMaxNodes;
    const std::int64_t m_maxScreenNodes;
    const std::int64_t m_maxCandidateApps;
    const std::optional<QString> m_seedInitialBundleID;
    QHash<QString, Candidate> m_candidates;
    QHash<QString, TaskHandle> m_captureTasks;
    QHash<QString, AXDumpResult> m_completedResults;
    std::vector<platform::WorkspaceObserverId> m_observers;
    std::optional<Duration> m_captureStartedAt;
    std::optional<FocusedFieldWire> m_focusedField;
    bool m_debugLogging = false;
    bool m_started = false;
    bool m_finished = false;
    bool m_cancelled = false;
    std::optional<ScreenContextSnapshot> m_cachedSnapshot;
    std::int64_t m_candidateOrder = 0;
    TaskHandle m_seedTask;
};

} // namespace vesk
