#include "VeskKit/ScreenContext/ScreenContextCapture.h"

#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/ScreenContext/ElectronAccessibilityPrimer.h"
#include "VeskKit/ScreenContext/ScreenContextSummary.h"
#include "VeskKit/ScreenContext/ScreenTermExtractor.h"
#include "VeskKit/ScreenContext/SurfaceContextResolver.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <map>

namespace vesk {

VESK_LOGGING_CATEGORY(lcScreenContext, "ScreenContext")

namespace {

bool hasText(const std::optional<QString>& text) { return text && !text->isEmpty(); }

std::optional<QString> normalizedVisibleLine(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QString plain = *text;
    plain.replace(QChar(0x00A0), QLatin1Char(' '));
    static const QRegularExpression whitespace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const QString joined = plain.split(whitespace, Qt::SkipEmptyParts).join(QLatin1Char(' ')).trimmed();
    if (joined.isEmpty()) return std::nullopt;
    return joined;
}

std::optional<QString> cutLine(std::optional<QString> line, std::int64_t limit) {
    if (line && graphemeCount(*line) > limit) line = graphemePrefix(*line, limit);
    return line;
}

QStringList visibleLines(const ScreenNodeWire& node, std::int64_t limit) {
    QStringList lines;
    if (auto title = cutLine(normalizedVisibleLine(node.title), limit)) lines << *title;
    if (auto value = normalizedVisibleLine(node.value)) {
        if (graphemeCount(*value) <= limit) {
            lines << *value;
        } else if (node.frame && !node.usedVisibleChildren &&
                   (node.role == QLatin1String("AXStaticText") || node.role == QLatin1String("AXHeading") ||
                    node.role == QLatin1String("AXLink"))) {
            lines << graphemePrefix(*value, limit);
        }
    }
    if (auto description = cutLine(normalizedVisibleLine(node.descriptionText), limit)) lines << *description;
    return lines;
}

std::optional<QString> joinedVisibleLines(const QStringList& lines, std::int64_t budget) {
    QString text;
    qsizetype length = 0;
    for (const QString& line : lines) {
        const qsizetype separator = text.isEmpty() ? 0 : 1;
        const qsizetype lineLength = graphemeCount(line);
        if (length + separator + lineLength <= budget) {
            if (separator) text += QLatin1Char('\n');
            text += line;
            length += separator + lineLength;
            continue;
        }
        const qsizetype room = budget - length - separator;
        if (room >= 1) {
            if (separator) text += QLatin1Char('\n');
            text += graphemePrefix(line, room);
        }
        break;
    }
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

struct Listed {
    std::int32_t pid = 0;
    QString bundleID;
    QString name;
    bool primary = false;
};

// One application's dump on a worker, primed first when asked; the result
// joins the others in the order the dumps finish.
QCoro::Task<void> dumpInto(ScreenContextEnvironment env, Listed app, bool prime, std::int64_t maxNodes,
                           std::int64_t maxDepth, Duration deadline, bool debugLogging,
                           std::shared_ptr<std::vector<AXDumpResult>> results) {
    auto job = [env, app, prime, maxNodes, maxDepth, deadline, debugLogging] {
        if (prime)
            ElectronAccessibilityPrimer::prime(env.accessibility, env.accessibility.applicationElement(app.pid),
                                               app.bundleID, ElectronAccessibilityPrimer::Purpose::activeCapture);
        AXTreeDumper dumper(env.accessibility, env.workspace, env.clock);
        return dumper.dumpBlocking(app.pid, app.name, app.bundleID, app.primary, deadline, maxNodes, maxDepth,
                                   ScreenContextCapture::standardMaxValueLength, debugLogging, true);
    };
    AXDumpResult result = co_await runOnWorker(std::move(job));
    results->push_back(std::move(result));
}

std::int64_t elapsedMs(const Clock& clock, Duration start) {
    return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - start).count());
}

} // namespace

ScreenContextCapture::ScreenContextCapture(ScreenContextEnvironment environment)
    : m_environment(std::move(environment)) {}

bool ScreenContextCapture::accessibilityAvailable() const {
    return m_environment.accessibilityAvailable && m_environment.accessibilityAvailable();
}

QString ScreenContextCapture::ownBundleID() const {
    const auto own = m_environment.workspace.ownBundleIdentifier();
    return own && !own->isEmpty() ? *own : fallbackOwnBundleID;
}

QCoro::Task<AXDumpResult> ScreenContextCapture::standardDump(std::int32_t pid, QString appName, QString bundleID,
                                                             bool isFrontmost, std::int64_t maxNodesPerApp,
                                                             std::int64_t maxDepth, Duration perAppDeadline,
                                                             bool debugLogging) const {
    auto dumper = std::make_shared<AXTreeDumper>(m_environment.accessibility, m_environment.workspace,
                                                 m_environment.clock);
    auto dumping = dumper->dump(pid, appName, bundleID, isFrontmost, perAppDeadline, maxNodesPerApp, maxDepth,
                                standardMaxValueLength, debugLogging, true);
    AXDumpResult result = co_await std::move(dumping);
    co_return result;
}

QCoro::Task<ScreenContextSnapshot> ScreenContextCapture::capture(std::int64_t maxNodesPerApp, std::int64_t maxDepth,
                                                                 Duration perAppDeadline, bool frontmostOnly,
                                                                 bool includeFrontmostScreenNodes,
                                                                 std::optional<QString> targetAppBundleID,
                                                                 bool activelyPrimeAccessibility,
                                                                 bool debugLogging) const {
    if (!accessibilityAvailable()) co_return ScreenContextSnapshot(ScreenContextSnapshot::empty());
    const QString own = ownBundleID();
    platform::Workspace& workspace = m_environment.workspace;
    std::vector<platform::RunningApplication> candidates;
    for (const auto& app : workspace.runningApplications())
        if (app.activationPolicy == platform::ActivationPolicy::regular && app.bundleIdentifier && !app.terminated &&
            *app.bundleIdentifier != QLatin1String("com.apple.loginwindow") && *app.bundleIdentifier != own)
            candidates.push_back(app);

    std::optional<platform::RunningApplication> primary;
    const QString target = targetAppBundleID.value_or(QString()).trimmed();
    if (!target.isEmpty()) {
        for (const auto& app : candidates)
            if (*app.bundleIdentifier == target) {
                primary = app;
                break;
            }
        if (!primary) co_return ScreenContextSnapshot(ScreenContextSnapshot::empty());
    } else {
        primary = workspace.frontmostApplication();
        if (primary && primary->bundleIdentifier == own) primary.reset();
    }
    const std::optional<QString> primaryBundleID = primary ? primary->bundleIdentifier : std::nullopt;
    const auto listed = [&](const platform::RunningApplication& app) {
        const QString bundleID = app.bundleIdentifier.value_or(QStringLiteral("unknown"));
        const QString name = !app.localizedName.isEmpty() ? app.localizedName
                             : app.bundleIdentifier     ? *app.bundleIdentifier
                                                        : QStringLiteral("Unknown");
        return Listed{app.pid, bundleID, name, primaryBundleID && primaryBundleID == app.bundleIdentifier};
    };
    std::vector<Listed> apps;
    if (primary) apps.push_back(listed(*primary));
    if (!frontmostOnly)
        for (const auto& app : candidates)
            if (!primaryBundleID || app.bundleIdentifier != primaryBundleID) apps.push_back(listed(app));
    if (apps.empty()) co_return ScreenContextSnapshot(ScreenContextSnapshot::empty());

    const Duration start = m_environment.clock.uptime();
    auto results = std::make_shared<std::vector<AXDumpResult>>();
    std::vector<QCoro::Task<void>> children;
    for (const Listed& app : apps)
        children.push_back(dumpInto(m_environment, app, activelyPrimeAccessibility && app.primary, maxNodesPerApp,
                                    maxDepth, perAppDeadline, debugLogging, results));
    for (auto& child : children) co_await std::move(child);

    ScreenContextSnapshot snapshot;
    snapshot.wallTimeMs = elapsedMs(m_environment.clock, start);
    for (const AXDumpResult& result : *results) snapshot.totalNodes += result.nodesIncluded;
    const QList<ScreenTerm> raw = ScreenTermExtractor::extract(*results);
    snapshot.terms = capTerms(raw);
    snapshot.summary = ScreenContextSummary::generate(*results);
    std::map<ScreenTermCategory, int> byCategory;
    for (const ScreenTerm& term : snapshot.terms) ++byCategory[term.category];
    qCInfo(lcScreenContext).noquote()
        << QStringLiteral("capture complete: %1 apps, %2 nodes, %3ms wall, %4 terms (raw=%5 files=%6 names=%7 "
                          "tech=%8 links=%9)")
               .arg(results->size())
               .arg(snapshot.totalNodes)
               .arg(snapshot.wallTimeMs)
               .arg(snapshot.terms.size())
               .arg(raw.size())
               .arg(byCategory[ScreenTermCategory::fileName])
               .arg(byCategory[ScreenTermCategory::properNoun])
               .arg(byCategory[ScreenTermCategory::technicalTerm])
               .arg(byCategory[ScreenTermCategory::link]);

    const auto front = std::find_if(results->cbegin(), results->cend(), [](const AXDumpResult& r) { return r.isFrontmost; });
    if (includeFrontmostScreenNodes && front != results->cend()) {
        const QList<ScreenNodeWire> nodes = screenNodes(*front, front->appBundleID, front->appName);
        snapshot.screenNodes = nodes;
        if (!nodes.isEmpty()) {
            const SurfaceContext surface =
                SurfaceContextResolver::resolve(front->appBundleID, front->appName, nodes, std::nullopt);
            snapshot.surfaceContexts = {surface};
            snapshot.primarySurfaceID = surface.surfaceID;
        }
    }
    snapshot.appCount = std::int64_t(results->size());
    snapshot.capturedAt = m_environment.clock.now();
    co_return snapshot;
}

FocusedFieldWire ScreenContextCapture::withoutPlaceholderValue(FocusedFieldWire wire) {
    if (wire.appBundleID == QLatin1String("com.anthropic.claudefordesktop") &&
        wire.value == QStringLiteral("Describe a task or ask a question\n"))
        wire.value = QString(QLatin1String(""));
    return wire;
}

QCoro::Task<ScreenContextSnapshot> ScreenContextCapture::captureForFocusedField(
    std::int64_t maxNodesPerApp, std::int64_t maxDepth, Duration perAppDeadline, bool includeSettableValueFields,
    bool fallbackToFrontmostApp, std::optional<QString> fallbackAppBundleID, bool activelyPrimeAccessibility,
    bool debugLogging) const {
    if (!accessibilityAvailable()) co_return ScreenContextSnapshot(ScreenContextSnapshot::empty());
    const auto reader = m_environment.focusedField;
    auto read = [reader, includeSettableValueFields, activelyPrimeAccessibility]() -> std::optional<FocusedFieldWire> {
        return reader ? reader(includeSettableValueFields, activelyPrimeAccessibility) : std::nullopt;
    };
    const std::optional<FocusedFieldWire> field = co_await runOnWorker(std::move(read));
    const std::optional<QString> expected =
        fallbackAppBundleID ? std::optional<QString>(fallbackAppBundleID->trimmed()) : std::nullopt;
    const bool unusable = !field || field->appBundleID == ownBundleID() ||
                          (expected && !expected->isEmpty() && *expected != field->appBundleID);
    if (unusable) {
        qCDebug(lcScreenContext) << "captureForFocusedField: focused field unavailable for expected app";
        if (!fallbackToFrontmostApp) co_return ScreenContextSnapshot(ScreenContextSnapshot::empty());
        auto fallback = capture(maxNodesPerApp, maxDepth, perAppDeadline, true, true, expected,
                                activelyPrimeAccessibility, debugLogging);
        ScreenContextSnapshot snapshot = co_await std::move(fallback);
        co_return snapshot;
    }

    const Duration start = m_environment.clock.uptime();
    auto dumping = standardDump(field->appPID, field->appLocalizedName, field->appBundleID, true, maxNodesPerApp,
                                maxDepth, perAppDeadline, debugLogging);
    const AXDumpResult result = co_await std::move(dumping);
    ScreenContextSnapshot snapshot;
    snapshot.wallTimeMs = elapsedMs(m_environment.clock, start);
    const std::vector<AXDumpResult> results{result};
    snapshot.terms = capTerms(ScreenTermExtractor::extract(results));
    snapshot.summary = ScreenContextSummary::generate(results);
    const QList<ScreenNodeWire> nodes = screenNodes(result, field->appBundleID, field->appLocalizedName);
    snapshot.screenNodes = nodes;
    snapshot.focusedField = withoutPlaceholderValue(*field);
    const SurfaceContext surface =
        SurfaceContextResolver::resolve(field->appBundleID, field->appLocalizedName, nodes, snapshot.focusedField);
    snapshot.surfaceContexts = {surface};
    snapshot.primarySurfaceID = surface.surfaceID;
    snapshot.appCount = 1;
    snapshot.totalNodes = result.nodesIncluded;
    snapshot.capturedAt = m_environment.clock.now();
    qCInfo(lcScreenContext).noquote() << QStringLiteral("captureForFocusedField: %1 (%2) \u2014 %3 nodes, %4ms wall, %5 terms")
                                             .arg(field->appLocalizedName, field->role)
                                             .arg(result.nodesIncluded)
                                             .arg(snapshot.wallTimeMs)
                                             .arg(snapshot.terms.size());
    if (debugLogging) {
        std::map<QString, int> census;
        for (const ScreenNodeWire& node : nodes) ++census[node.role];
        std::vector<std::pair<QString, int>> roles(census.begin(), census.end());
        std::stable_sort(roles.begin(), roles.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        QStringList top;
        for (std::size_t i = 0; i < roles.size() && i < 5; ++i)
            top << roles[i].first + QLatin1Char(':') + QString::number(roles[i].second);
        qCDebug(lcScreenContext).noquote()
            << QStringLiteral("[ScreenContext] focusedField=%1 role=%2 nodesBeforeFilter=%3 nodesAfterFilter=%4 topRoles=[%5]")
                   .arg(field->appLocalizedName, field->role)
                   .arg(result.nodesIncluded)
                   .arg(nodes.size())
                   .arg(top.join(QLatin1Char(' ')));
    }
    co_return snapshot;
}

QCoro::Task<std::optional<QString>> ScreenContextCapture::captureFrontmostVisibleText(
    std::optional<QString> excludingBundleID, std::int64_t maxNodesPerApp, std::int64_t maxDepth,
    Duration perAppDeadline, std::int64_t maxCharacters, std::int64_t maxNodeTextCharacters, bool debugLogging) const {
    if (!accessibilityAvailable()) co_return std::nullopt;
    QSet<QString> excluded{fallbackOwnBundleID};
    if (excludingBundleID) excluded.insert(*excludingBundleID);
    if (const auto own = m_environment.workspace.ownBundleIdentifier()) excluded.insert(*own);
    const auto front = m_environment.workspace.frontmostApplication();
    if (!front || front->terminated || front->activationPolicy != platform::ActivationPolicy::regular ||
        !front->bundleIdentifier || excluded.contains(*front->bundleIdentifier))
        co_return std::nullopt;
    const QString bundleID = *front->bundleIdentifier;
    const QString name = front->localizedName.isEmpty() ? bundleID : front->localizedName;
    auto dumping = standardDump(front->pid, name, bundleID, true, maxNodesPerApp, maxDepth, perAppDeadline,
                                debugLogging);
    const AXDumpResult result = co_await std::move(dumping);
    const QList<ScreenNodeWire> nodes = screenNodes(result, bundleID, name);
    std::optional<QString> text = visibleText(nodes, maxCharacters, maxNodeTextCharacters);
    if (text)
        qCInfo(lcScreenContext).noquote() << QStringLiteral("captureFrontmostVisibleText: %1 nodes=%2 chars=%3")
                                                 .arg(name)
                                                 .arg(nodes.size())
                                                 .arg(graphemeCount(*text));
    co_return text;
}

QList<ScreenNodeWire> ScreenContextCapture::screenNodes(const AXDumpResult& result, const QString& bundleID,
                                                        const std::optional<QString>& appName) {
    QList<ScreenNodeWire> nodes;
    for (const AXNodeSnapshot& snapshot : result.nodes) {
        if (!hasText(snapshot.title) && !hasText(snapshot.value) && !hasText(snapshot.description) &&
            !hasText(snapshot.identifier))
            continue;
        ScreenNodeWire node;
        node.bundleID = bundleID;
        node.appName = appName.value_or(result.appName);
        node.role = snapshot.role;
        node.subrole = snapshot.subrole;
        node.title = snapshot.title;
        node.value = snapshot.value;
        node.descriptionText = snapshot.description;
        node.identifier = snapshot.identifier;
        if (snapshot.frame) node.frame = FrameWire(*snapshot.frame);
        node.isFocused = snapshot.isFocused;
        node.isSelected = snapshot.isSelected;
        node.depth = snapshot.depth;
        node.usedVisibleChildren = snapshot.usedVisibleChildren;
        nodes.push_back(std::move(node));
    }
    return nodes;
}

QList<ScreenTerm> ScreenContextCapture::capTerms(QList<ScreenTerm> terms) {
    if (terms.size() > maxTerms) terms.resize(maxTerms);
    return terms;
}

std::optional<QString> ScreenContextCapture::visibleText(const QList<ScreenNodeWire>& nodes,
                                                         std::int64_t maxCharacters,
                                                         std::int64_t maxNodeTextCharacters) {
    if (maxCharacters <= 0 || maxNodeTextCharacters <= 0) return std::nullopt;
    QStringList kept;
    QSet<QString> seen;
    for (const ScreenNodeWire& node : nodes)
        for (const QString& line : visibleLines(node, maxNodeTextCharacters)) {
            const QString key = nfc(line);
            if (seen.contains(key)) continue;
            seen.insert(key);
            kept << line;
        }
    if (kept.isEmpty()) return std::nullopt;
    return joinedVisibleLines(kept, maxCharacters);
}

} // namespace vesk
