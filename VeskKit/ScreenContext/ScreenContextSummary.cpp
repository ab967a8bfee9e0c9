#include "VeskKit/ScreenContext/ScreenContextSummary.h"

#include "VeskKit/Core/Text.h"

#include <QSet>

namespace vesk {

namespace {

constexpr qsizetype maxWindowTitle = 80;
constexpr qsizetype maxTabTitle = 60;
constexpr qsizetype listedBackgroundApps = 8;
constexpr qsizetype listedTabs = 6;

bool isTab(const AXNodeSnapshot& node) {
    return node.role == QLatin1String("AXRadioButton") || node.role == QLatin1String("AXTab") ||
           (node.role == QLatin1String("AXButton") && node.subrole == QLatin1String("AXTabButton"));
}

} // namespace

std::optional<QString> ScreenContextSummary::extractWindowTitle(const AXDumpResult& result) {
    for (const AXNodeSnapshot& node : result.nodes)
        if (node.role == QLatin1String("AXWindow") && node.title && !node.title->isEmpty())
            return graphemePrefix(*node.title, maxWindowTitle);
    return std::nullopt;
}

QStringList ScreenContextSummary::extractTabTitles(const AXDumpResult& result) {
    QStringList titles;
    QSet<QString> seen;
    for (const AXNodeSnapshot& node : result.nodes) {
        if (!isTab(node) || !node.title || graphemeCount(*node.title) < 2) continue;
        const QString folded = nfc(node.title->toLower());
        if (seen.contains(folded)) continue;
        seen.insert(folded);
        titles << graphemePrefix(*node.title, maxTabTitle);
    }
    return titles;
}

QString ScreenContextSummary::generate(const std::vector<AXDumpResult>& results) {
    if (results.empty()) return {};
    const AXDumpResult* front = nullptr;
    for (const AXDumpResult& result : results)
        if (result.isFrontmost) {
            front = &result;
            break;
        }
    QStringList sentences;
    if (front) {
        QString sentence = QStringLiteral("Frontmost app: ") + front->appName;
        if (const auto title = extractWindowTitle(*front))
            sentence += QStringLiteral(" \u2014 \"") + *title + QLatin1Char('"');
        sentences << sentence;
    }
    QStringList background;
    for (const AXDumpResult& result : results)
        if (!result.isFrontmost && result.nodesIncluded > 0) background << result.appName;
    if (!background.isEmpty()) {
        QString sentence = QStringLiteral("Background apps: ") + background.mid(0, listedBackgroundApps).join(", ");
        if (background.size() > listedBackgroundApps)
            sentence += QStringLiteral(" and %1 more").arg(background.size() - listedBackgroundApps);
        sentences << sentence + QLatin1Char('.');
    }
    if (front) {
        const QStringList tabs = extractTabTitles(*front);
        if (!tabs.isEmpty()) {
            QString sentence = QStringLiteral("Open tabs/documents: ") + tabs.mid(0, listedTabs).join("; ");
            if (tabs.size() > listedTabs) sentence += QStringLiteral(" (+%1 more)").arg(tabs.size() - listedTabs);
            sentences << sentence + QLatin1Char('.');
        }
    }
    std::int64_t nodes = 0;
    for (const AXDumpResult& result : results) nodes += result.nodesIncluded;
    sentences << QStringLiteral("%1 UI elements across %2 apps.").arg(nodes).arg(results.size());
    return sentences.join(QLatin1Char(' '));
}

} // namespace vesk
