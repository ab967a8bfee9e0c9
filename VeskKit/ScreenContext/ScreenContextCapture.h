#pragma once

// The screen-context capture entry points and the pieces they share: the
// accessibility gate, this application's own identity (never captured), the
// standard one-application dump and the projection of dumps into wire
// nodes. Entry points never throw; what cannot run gives nothing.

#include "Platform/Accessibility.h"
#include "Platform/Clock.h"
#include "Platform/Workspace.h"
#include "VeskKit/ScreenContext/AXTreeDumper.h"
#include "VeskKit/ScreenContext/ScreenContextSnapshot.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vesk {

// The platform services and neighbours a capture reads through.
struct ScreenContextEnvironment {
    platform::Accessibility& accessibility;
    platform::Workspace& workspace;
    Clock& clock;
    // The trust probe's `accessibilityAvailable()`; asked once per call.
    std::function<bool()> accessibilityAvailable;
    // The focused text field as FocusedFieldCapture admits it, read blocking
    // on a worker (includeSettableValueFields, activelyPrimeAccessibility);
    // none when there is none.
    std::function<std::optional<FocusedFieldWire>(bool, bool)> focusedField = {};
};

class ScreenContextCapture {
public:
    static constexpr qsizetype maxTerms = 80;
    static constexpr std::int64_t standardMaxValueLength = 10000;
    static inline const QString fallbackOwnBundleID = QStringLiteral("dev.tarnel.vesk.native");

    explicit ScreenContextCapture(ScreenContextEnvironment environment);

    bool accessibilityAvailable() const;
    // The main bundle's identifier, else "dev.tarnel.vesk.native".
    QString ownBundleID() const;

    // One fresh dumper for one application, values cut at 10,000 characters,
    // with the sparse retry.
    QCoro::Task<AXDumpResult> standardDump(std::int32_t pid, QString appName, QString bundleID, bool isFrontmost,
                                           std::int64_t maxNodesPerApp, std::int64_t maxDepth,
                                           Duration perAppDeadline, bool debugLogging) const;

    // Several applications at once: the target (or frontmost) one first and,
    // unless `frontmostOnly`, every other regular application.
    QCoro::Task<ScreenContextSnapshot> capture(std::int64_t maxNodesPerApp, std::int64_t maxDepth,
                                               Duration perAppDeadline, bool frontmostOnly,
                                               bool includeFrontmostScreenNodes,
                                               std::optional<QString> targetAppBundleID,
                                               bool activelyPrimeAccessibility, bool debugLogging) const;

    // The focused text field's application; when the field cannot be used,
    // `capture` of the expected or frontmost application if allowed.
    QCoro::Task<ScreenContextSnapshot> captureForFocusedField(std::int64_t maxNodesPerApp, std::int64_t maxDepth,
                                                              Duration perAppDeadline, bool includeSettableValueFields,
                                                              bool fallbackToFrontmostApp,
                                                              std::optional<QString> fallbackAppBundleID,
                                                              bool activelyPrimeAccessibility,
                                                              bool debugLogging) const;

    // Claude's empty composer shows its placeholder as its value.
    static FocusedFieldWire withoutPlaceholderValue(FocusedFieldWire wire);

    // The readable text the frontmost application shows, lines joined by
    // line feeds, at most `maxCharacters` characters; none when there is none.
    QCoro::Task<std::optional<QString>> captureFrontmostVisibleText(std::optional<QString> excludingBundleID,
                                                                    std::int64_t maxNodesPerApp,
                                                                    std::int64_t maxDepth, Duration perAppDeadline,
                                                                    std::int64_t maxCharacters,
                                                                    std::int64_t maxNodeTextCharacters,
                                                                    bool debugLogging) const;

    // Nodes with any text, in dump order; the application name falls back to
    // the result's.
    static QList<ScreenNodeWire> screenNodes(const AXDumpResult& result, const QString& bundleID,
                                             const std::optional<QString>& appName);
    // The first 80 terms.
    static QList<ScreenTerm> capTerms(QList<ScreenTerm> terms);
    // Lines of titles, short values and descriptions, each once, joined and
    // cut to the budget; long container values are left out rather than cut.
    static std::optional<QString> visibleText(const QList<ScreenNodeWire>& nodes, std::int64_t maxCharacters,
                                              std::int64_t maxNodeTextCharacters);

    const ScreenContextEnvironment& environment() const { return m_environment; }

private:
    ScreenContextEnvironment m_environment;
};

} // namespace vesk
