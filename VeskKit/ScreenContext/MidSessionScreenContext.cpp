#include "VeskKit/ScreenContext/MidSessionScreenContext.h"

#include "VeskKit/Core/Log.h"

namespace vesk {

VESK_LOGGING_CATEGORY(lcMidSession, "MidSessionScreenContext")

MidSessionScreenContext::MidSessionScreenContext(ScreenContextEnvironment environment)
    : m_capture(std::move(environment)) {}

bool MidSessionScreenContext::matchesExpectedApp(const std::optional<QString>& currentBundleID,
                                                 const std::optional<QString>& expectedBundleID) {
    if (!currentBundleID || !expectedBundleID) return false;
    const QString current = currentBundleID->trimmed();
    const QString expected = expectedBundleID->trimmed();
    if (current.isEmpty() || expected.isEmpty()) return false;
    return current.compare(expected, Qt::CaseInsensitive) == 0;
}

QCoro::Task<QList<ScreenNodeWire>> MidSessionScreenContext::capture(std::int64_t maxNodes,
                                                                    QString expectedBundleID) const {
    if (maxNodes <= 0 || !m_capture.accessibilityAvailable()) co_return QList<ScreenNodeWire>{};
    const ScreenContextEnvironment& env = m_capture.environment();
    const auto own = env.workspace.ownBundleIdentifier();
    const auto front = env.workspace.frontmostApplication();
    const bool qualifies = front && !front->terminated &&
                           front->activationPolicy == platform::ActivationPolicy::regular &&
                           front->bundleIdentifier && *front->bundleIdentifier != own &&
                           *front->bundleIdentifier != ScreenContextCapture::fallbackOwnBundleID &&
                           matchesExpectedApp(front->bundleIdentifier, expectedBundleID);
    if (!qualifies) {
        qCDebug(lcMidSession) << "mid-session capture skipped: starting app is not frontmost";
        co_return QList<ScreenNodeWire>{};
    }
    const QString bundleID = *front->bundleIdentifier;
    const QString name = front->localizedName.isEmpty() ? bundleID : front->localizedName;
    auto dumper = std::make_shared<AXTreeDumper>(env.accessibility, env.workspace, env.clock);
    auto dumping =
        dumper->dump(front->pid, name, bundleID, true, captureDeadline, maxNodes, maxDepth, maxValueLength, false, false);
    const AXDumpResult result = co_await std::move(dumping);
    QList<ScreenNodeWire> nodes = ScreenContextCapture::screenNodes(result, bundleID, name);

    const auto after = env.workspace.frontmostApplication();
    if (!matchesExpectedApp(after ? after->bundleIdentifier : std::nullopt, expectedBundleID)) {
        qCDebug(lcMidSession) << "mid-session capture discarded: frontmost app changed during capture";
        co_return QList<ScreenNodeWire>{};
    }
    if (nodes.size() > maxNodes) nodes.resize(maxNodes);
    qCDebug(lcMidSession).noquote() << QStringLiteral("mid-session capture: app=%1 nodes=%2").arg(bundleID).arg(nodes.size());
    co_return nodes;
}

} // namespace vesk
