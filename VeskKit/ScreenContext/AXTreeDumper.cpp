#include "VeskKit/ScreenContext/AXTreeDumper.h"

#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/ScreenContext/VisibleRegion.h"

#include <QLocale>

#include <algorithm>
#include <deque>
#include <unordered_set>

namespace vesk {

VESK_LOGGING_CATEGORY(lcAXTreeDumper, "AXTreeDumper")

namespace ax = platform::ax;
using platform::AXElement;
using platform::AXValue;

namespace {

enum Attr { role, subrole, title, value, description, identifier, roleDescription, focused, selected, position, size };

std::optional<QString> stringOf(const platform::AXResult<AXValue>& read) {
    if (!read.ok()) return std::nullopt;
    if (const auto* text = read.value.get<QString>()) return *text;
    return std::nullopt;
}

std::optional<QString> coerceString(const platform::AXResult<AXValue>& read) {
    if (!read.ok()) return std::nullopt;
    const AXValue& v = read.value;
    if (const auto* text = v.get<QString>()) return *text;
    if (const auto* flag = v.get<bool>()) return *flag ? QStringLiteral("true") : QStringLiteral("false");
    if (const auto* integer = v.get<std::int64_t>()) return QString::number(*integer);
    if (const auto* real = v.get<double>()) return QString::number(*real, 'g', QLocale::FloatingPointShortest);
    return std::nullopt;
}

bool flagOf(const platform::AXResult<AXValue>& read) {
    if (!read.ok()) return false;
    if (const auto flag = read.value.toBool()) return *flag;
    if (const auto number = read.value.toDouble()) return *number != 0;
    return false;
}

std::optional<QRectF> combineFrame(const platform::AXResult<AXValue>& position,
                                   const platform::AXResult<AXValue>& size) {
    if (!position.ok() || !size.ok()) return std::nullopt;
    const auto* point = position.value.get<platform::AXPoint>();
    const auto* extent = size.value.get<platform::AXSize>();
    if (!point || !extent || !(extent->width > 0) || !(extent->height > 0)) return std::nullopt;
    return QRectF(point->x, point->y, extent->width, extent->height);
}

// Cuts to `limit` user-perceived characters; true when it cut.
bool cut(std::optional<QString>& text, std::int64_t limit) {
    if (!text || graphemeCount(*text) <= limit) return false;
    text = graphemePrefix(*text, limit);
    return true;
}

bool holdsText(const AXNodeSnapshot& node) {
    return (node.value && !node.value->isEmpty()) || (node.title && !node.title->isEmpty());
}

bool isTextEntry(const AXNodeSnapshot& node) {
    return node.role == QLatin1String(ax::roleTextArea) || node.role == QLatin1String(ax::roleTextField);
}

struct ElementHash {
    std::size_t operator()(const AXElement& element) const { return std::size_t(element.hash()); }
};

} // namespace

const QStringList& dumpedAttributes() {
    static const QStringList names{
        QString::fromLatin1(ax::role),        QString::fromLatin1(ax::subrole),
        QString::fromLatin1(ax::title),       QString::fromLatin1(ax::value),
        QString::fromLatin1(ax::description), QString::fromLatin1(ax::identifier),
        QString::fromLatin1(ax::roleDescription), QString::fromLatin1(ax::focused),
        QString::fromLatin1(ax::selected),    QString::fromLatin1(ax::position),
        QString::fromLatin1(ax::size),
    };
    return names;
}

const QSet<QString>& skippedRoles() {
    static const QSet<QString> roles{
        QStringLiteral("AXMenuBar"),         QStringLiteral("AXMenu"),          QStringLiteral("AXMenuItem"),
        QStringLiteral("AXMenuButton"),      QStringLiteral("AXScrollBar"),     QStringLiteral("AXGrowArea"),
        QStringLiteral("AXSplitter"),        QStringLiteral("AXBusyIndicator"), QStringLiteral("AXProgressIndicator"),
        QStringLiteral("AXSystemWideElement"), QStringLiteral("AXUnknown"),     QStringLiteral("AXValueIndicator"),
        QStringLiteral("AXCheckBox"),        QStringLiteral("AXSlider"),        QStringLiteral("AXIncrementor"),
    };
    return roles;
}

struct AXTreeDumper::Pass {
    std::vector<AXNodeSnapshot> nodes;
    std::int64_t totalVisited = 0;
    std::optional<QString> truncationReason;
    std::int64_t offScreenSkipped = 0;
    std::int64_t zOrderWindowsAbove = 0;
};

AXTreeDumper::AXTreeDumper(platform::Accessibility& accessibility, platform::Workspace& workspace, Clock& clock)
    : m_accessibility(accessibility), m_workspace(workspace), m_clock(clock) {}

QCoro::Task<AXDumpResult> AXTreeDumper::dump(std::int32_t pid, QString appName, QString appBundleID,
                                             bool isFrontmost, Duration deadline,
                                             std::optional<std::int64_t> maxNodes, std::int64_t maxDepth,
                                             std::int64_t maxValueLength, bool debugLogging, bool allowSparseRetry,
                                             CancellationToken cancellation) {
    auto job = [this, pid, appName, appBundleID, isFrontmost, deadline, maxNodes, maxDepth, maxValueLength,
                debugLogging, allowSparseRetry, cancellation] {
        return dumpBlocking(pid, appName, appBundleID, isFrontmost, deadline, maxNodes, maxDepth, maxValueLength,
                            debugLogging, allowSparseRetry, cancellation);
    };
    AXDumpResult result = co_await runOnWorker(std::move(job));
    co_return result;
}

AXDumpResult AXTreeDumper::dumpBlocking(std::int32_t pid, const QString& appName, const QString& appBundleID,
                                        bool isFrontmost, Duration deadline, std::optional<std::int64_t> maxNodes,
                                        std::int64_t maxDepth, std::int64_t maxValueLength, bool debugLogging,
                                        bool allowSparseRetry, const CancellationToken& cancellation) {
    const Duration start = m_clock.uptime();
    const Limits limits{start + deadline, maxNodes, maxDepth, std::max<std::int64_t>(0, maxValueLength)};
    AXDumpResult result;
    result.appName = appName;
    result.appBundleID = appBundleID;
    result.pid = pid;
    result.isFrontmost = isFrontmost;
    const auto elapsedMs = [&] {
        return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.uptime() - start).count());
    };

    const AXElement application = m_accessibility.applicationElement(pid);
    m_accessibility.setMessagingTimeout(application, applicationMessagingTimeout);
    std::vector<AXElement> windows;
    const auto focused = m_accessibility.copyAttributeValue(application, QString::fromLatin1(ax::focusedWindow));
    if (const auto window = focused.ok() ? focused.value.toElement() : std::nullopt; window && !window->isNull())
        windows = {*window};
    else
        windows = orderedWindows(application);
    if (windows.empty()) {
        result.elapsedMs = elapsedMs();
        return result;
    }

    Pass pass = walk(pid, windows, limits, cancellation);
    bool retried = false;
    if (allowSparseRetry && std::int64_t(pass.nodes.size()) < sparseNodeCount &&
        limits.cutoff - m_clock.uptime() > sparseRetryMinimumLeft) {
        // A sparse tree is often still being built: look once more at every window.
        m_clock.sleepBlocking(sparseRetryDelay);
        Pass second = walk(pid, orderedWindows(application), limits, cancellation);
        if (second.nodes.size() > pass.nodes.size()) {
            pass = std::move(second);
            retried = true;
        }
    }
    if (debugLogging) {
        qCDebug(lcAXTreeDumper).noquote()
            << QStringLiteral("[AXTreeDumper] %1: visited=%2 emitted=%3 offScreenSkipped=%4 windows=%5 "
                              "zOrderAbove=%6 truncation=%7 retried=%8 elapsed=%9ms")
                   .arg(appName)
                   .arg(pass.totalVisited)
                   .arg(pass.nodes.size())
                   .arg(pass.offScreenSkipped)
                   .arg(windows.size())
                   .arg(pass.zOrderWindowsAbove)
                   .arg(pass.truncationReason.value_or(QStringLiteral("none")))
                   .arg(retried ? 1 : 0)
                   .arg(elapsedMs());
    }
    result.nodesIncluded = std::int64_t(pass.nodes.size());
    result.nodes = std::move(pass.nodes);
    result.totalNodesVisited = pass.totalVisited;
    result.truncationReason = pass.truncationReason;
    result.truncated = pass.truncationReason.has_value();
    result.elapsedMs = elapsedMs();
    return result;
}

std::vector<AXElement> AXTreeDumper::orderedWindows(const AXElement& application) {
    const auto focusedRead = m_accessibility.copyAttributeValue(application, QString::fromLatin1(ax::focusedWindow));
    const std::optional<AXElement> focused = focusedRead.ok() ? focusedRead.value.toElement() : std::nullopt;
    std::vector<AXElement> windows;
    if (focused && !focused->isNull()) windows.push_back(*focused);
    for (const AXElement& window : copyElements(application, ax::windows).value_or(std::vector<AXElement>{}))
        if (!focused || window != *focused) windows.push_back(window);
    return windows;
}

std::optional<std::vector<AXElement>> AXTreeDumper::copyElements(const AXElement& element, const char* attribute) {
    const auto read = m_accessibility.copyAttributeValue(element, QString::fromLatin1(attribute));
    if (!read.ok()) return std::nullopt;
    const auto* array = read.value.get<platform::AXArray>();
    if (!array) return std::nullopt;
    std::vector<AXElement> elements;
    elements.reserve(array->size());
    for (const AXValue& item : *array) {
        const auto* child = item.get<AXElement>();
        if (!child) return std::nullopt;
        elements.push_back(*child);
    }
    return elements;
}

std::optional<AXNodeSnapshot> AXTreeDumper::readAttributes(const AXElement& element, std::int64_t depth,
                                                           std::int64_t maxValueLength) {
    const auto read = m_accessibility.copyMultipleAttributeValues(element, dumpedAttributes());
    if (!read.ok() || read.value.size() != std::size_t(dumpedAttributes().size())) return std::nullopt;
    const auto& v = read.value;
    AXNodeSnapshot node;
    node.role = stringOf(v[Attr::role]).value_or(QStringLiteral("AXUnknown"));
    node.subrole = stringOf(v[Attr::subrole]);
    node.title = stringOf(v[Attr::title]);
    node.value = coerceString(v[Attr::value]);
    node.description = stringOf(v[Attr::description]);
    node.identifier = stringOf(v[Attr::identifier]);
    node.roleDescription = stringOf(v[Attr::roleDescription]);
    node.isFocused = flagOf(v[Attr::focused]);
    node.isSelected = flagOf(v[Attr::selected]);
    node.frame = combineFrame(v[Attr::position], v[Attr::size]);
    const bool valueCut = cut(node.value, maxValueLength);
    const bool titleCut = cut(node.title, maxValueLength);
    const bool descriptionCut = cut(node.description, maxValueLength);
    node.valueTruncated = valueCut || titleCut || descriptionCut;
    node.depth = depth;
    return node;
}

std::optional<QRectF> AXTreeDumper::extractFrame(const AXElement& element) {
    return combineFrame(m_accessibility.copyAttributeValue(element, QString::fromLatin1(ax::position)),
                        m_accessibility.copyAttributeValue(element, QString::fromLatin1(ax::size)));
}

AXTreeDumper::Pass AXTreeDumper::walk(std::int32_t pid, const std::vector<AXElement>& windows, const Limits& limits,
                                      const CancellationToken& cancellation) {
    struct Entry {
        AXElement element;
        std::int64_t depth = 0;
        std::optional<QRectF> inheritedVisibleRect;
    };
    Pass pass;
    const std::vector<WindowZInfo> zOrder = visibleRegion::onScreenWindowZOrder(m_workspace);
    std::deque<Entry> queue;
    for (const AXElement& window : windows) {
        const auto frame = extractFrame(window);
        const bool fullScreen = visibleRegion::isFullScreenWindow(m_accessibility, m_workspace, window, frame);
        queue.push_back({window, 0, fullScreen ? std::nullopt : visibleRegion::zOrderVisibleRect(frame, pid, zOrder)});
    }
    if (const auto frame = extractFrame(windows.front())) {
        if (const WindowZInfo* match = visibleRegion::matchWindow(*frame, pid, zOrder))
            pass.zOrderWindowsAbove = std::count_if(zOrder.begin(), zOrder.end(),
                                                    [&](const WindowZInfo& w) { return w.zOrder < match->zOrder; });
    }

    std::unordered_set<AXElement, ElementHash> visited;
    std::vector<AXNodeSnapshot> nodes;
    nodes.reserve(1024);
    const auto capReached = [&] { return limits.maxNodes && std::int64_t(nodes.size()) >= *limits.maxNodes; };
    while (!queue.empty()) {
        if (capReached()) {
            pass.truncationReason = QStringLiteral("max_nodes");
            break;
        }
        if (cancellation.isCancelled()) {
            pass.truncationReason = QStringLiteral("cancelled");
            break;
        }
        if (m_clock.uptime() > limits.cutoff) {
            pass.truncationReason = QStringLiteral("deadline");
            break;
        }
        Entry entry = std::move(queue.front());
        queue.pop_front();
        if (!visited.insert(entry.element).second) continue;
        ++pass.totalVisited;
        if (entry.depth > limits.maxDepth) continue;
        auto node = readAttributes(entry.element, entry.depth, limits.maxValueLength);
        if (!node) continue;
        // Nothing of a password field, or of anything inside one, is ever kept.
        if (node->role == QLatin1String(ax::roleSecureTextField) ||
            node->subrole == QLatin1String(ax::roleSecureTextField))
            continue;
        if (skippedRoles().contains(node->role)) continue;

        const ClipDecision decision =
            clipFrame(entry.inheritedVisibleRect, node->frame, entry.depth, minimumVisibleSize);
        bool kept = true;
        std::optional<QRectF> childRect = entry.inheritedVisibleRect;
        if (decision.kind == ClipDecision::Kind::pruned)
            kept = isTextEntry(*node) && holdsText(*node);
        else
            childRect = decision.rect;

        std::vector<AXElement> children;
        if (auto visible = copyElements(entry.element, ax::visibleChildren); visible && !visible->empty()) {
            children = std::move(*visible);
            node->usedVisibleChildren = true;
        } else {
            children = copyElements(entry.element, ax::children).value_or(std::vector<AXElement>{});
        }
        if (kept) {
            node->childCount = std::int64_t(children.size());
            nodes.push_back(std::move(*node));
        } else {
            ++pass.offScreenSkipped;
        }
        for (AXElement& child : children) queue.push_back({std::move(child), entry.depth + 1, childRect});
    }
    if (!pass.truncationReason && capReached()) pass.truncationReason = QStringLiteral("max_nodes");

    for (AXNodeSnapshot& node : nodes) {
        const bool keep = node.frame ? (node.frame->width() >= minimumVisibleSize &&
                                        node.frame->height() >= minimumVisibleSize) ||
                                           (isTextEntry(node) && holdsText(node))
                                     : node.role != QLatin1String(ax::roleStaticText);
        if (keep) pass.nodes.push_back(std::move(node));
        else ++pass.offScreenSkipped;
    }
    return pass;
}

} // namespace vesk
