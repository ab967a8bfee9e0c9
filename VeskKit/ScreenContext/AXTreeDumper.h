#pragma once

// Reads one application's accessibility tree breadth-first into flat node
// snapshots, bounded by a node cap, a depth cap, a deadline and
// cancellation, and clipped to what is visible on screen. Password fields,
// menus and similar controls never enter a dump.

#include "Platform/Accessibility.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/Workspace.h"

#include <qcoro/qcorotask.h>
#include <QRectF>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vesk {

// One accessibility element as captured.
struct AXNodeSnapshot {
    QString role;                     // "AXUnknown" when unreadable
    std::optional<QString> subrole;
    std::optional<QString> title;       // cut to the value length limit
    std::optional<QString> value;       // coerced to text, cut to the limit
    std::optional<QString> description; // cut to the limit
    std::optional<QString> identifier;  // never cut
    std::optional<QString> roleDescription;
    bool isFocused = false;
    bool isSelected = false;
    std::int64_t depth = 0;
    std::int64_t childCount = 0;
    bool valueTruncated = false;
    // The element's own frame, never the clipped one.
    std::optional<QRectF> frame;
    bool usedVisibleChildren = false;

    bool operator==(const AXNodeSnapshot&) const = default;
};

struct AXDumpResult {
    QString appName;
    QString appBundleID;
    std::int32_t pid = 0;
    bool isFrontmost = false;
    std::vector<AXNodeSnapshot> nodes;
    std::int64_t totalNodesVisited = 0;
    std::int64_t nodesIncluded = 0;
    std::int64_t elapsedMs = 0;
    bool truncated = false;
    // "max_nodes", "deadline" or "cancelled".
    std::optional<QString> truncationReason;
};

// The eleven attributes read from every element, in one batched call.
const QStringList& dumpedAttributes();
// Roles whose elements, with their subtrees, never enter a dump.
const QSet<QString>& skippedRoles();

class AXTreeDumper {
public:
    static constexpr Duration applicationMessagingTimeout = std::chrono::milliseconds(500);
    static constexpr Duration sparseRetryDelay = std::chrono::milliseconds(250);
    static constexpr std::int64_t sparseNodeCount = 20;
    static constexpr Duration sparseRetryMinimumLeft = std::chrono::milliseconds(300);
    static constexpr double minimumVisibleSize = 2;

    AXTreeDumper(platform::Accessibility& accessibility, platform::Workspace& workspace, Clock& clock);

    // On a worker, never on the caller's thread; never throws.
    QCoro::Task<AXDumpResult> dump(std::int32_t pid, QString appName, QString appBundleID, bool isFrontmost,
                                   Duration deadline, std::optional<std::int64_t> maxNodes, std::int64_t maxDepth,
                                   std::int64_t maxValueLength, bool debugLogging, bool allowSparseRetry,
                                   CancellationToken cancellation = {});
    // The same, blocking the calling thread (a worker).
    AXDumpResult dumpBlocking(std::int32_t pid, const QString& appName, const QString& appBundleID, bool isFrontmost,
                              Duration deadline, std::optional<std::int64_t> maxNodes, std::int64_t maxDepth,
                              std::int64_t maxValueLength, bool debugLogging, bool allowSparseRetry,
                              const CancellationToken& cancellation = {});

private:
    struct Pass;
    struct Limits {
        Duration cutoff;
        std::optional<std::int64_t> maxNodes;
        std::int64_t maxDepth;
        std::int64_t maxValueLength;
    };

    std::vector<platform::AXElement> orderedWindows(const platform::AXElement& application);
    std::optional<std::vector<platform::AXElement>> copyElements(const platform::AXElement& element,
                                                                 const char* attribute);
    std::optional<AXNodeSnapshot> readAttributes(const platform::AXElement& element, std::int64_t depth,
                                                 std::int64_t maxValueLength);
    std::optional<QRectF> extractFrame(const platform::AXElement& element);
    Pass walk(std::int32_t pid, const std::vector<platform::AXElement>& windows, const Limits& limits,
              const CancellationToken& cancellation);

    platform::Accessibility& m_accessibility;
    platform::Workspace& m_workspace;
    Clock& m_clock;
};

} // namespace vesk
