#pragma once

#include "VeskKit/Paste/SurfaceProfile.h"

#include <QSet>
#include <QString>

#include <optional>

namespace vesk {

// Which document service a browser page is, and whether only its window
// title says so.
enum class BrowserDocumentDetection {
    none,
    googleDocsAXURL,
    googleSheetsAXURL,
    notionAXURL,
    googleDocsTitleHeuristic,
    googleSheetsTitleHeuristic,
    notionTitleHeuristic,
};

bool isHeuristic(BrowserDocumentDetection detection);

// Classifies a target application and field by a fixed decision list over
// bundle identifiers, roles, browser hosts, paths and titles: the first rule
// that matches decides the whole profile. Pure; any thread.
class SurfaceProfileResolver {
public:
    SurfaceProfileResolver() = delete;

    static SurfaceProfile resolve(const SurfaceSignals& observed);

    static bool isBrowser(const QString& bundleID);
    static bool isElectronApp(const QString& bundleID);
    static bool isLikelyTerminal(const QString& bundleID);
    static const QSet<QString>& terminalBundleIDs();
    static BrowserDocumentDetection browserDocumentDetection(const std::optional<QString>& host,
                                                             const std::optional<QString>& path,
                                                             const std::optional<QString>& title);
    // Whether a value read from a field means the field is empty, for
    // authoring into it: the empty string, or a lone line feed in the plain
    // text area of a composer that shows its empty state that way.
    static bool isEmptyAuthorshipValue(const std::optional<QString>& value,
                                       const std::optional<HostFieldSignature>& fieldSignature);

private:
    static SurfaceProfile browserProfile(const QString& bundleID, const std::optional<QString>& host,
                                         const std::optional<QString>& path, const std::optional<QString>& title,
                                         bool hasTabularSelection);
    static bool isChromiumBrowser(const QString& bundleID);
    static bool isRichMessagingApp(const QString& bundleID);
    static bool isCursorLike(const QString& bundleID);
    static bool isDeferredSurface(const QString& bundleID);

    // Which element of a developer tool has the focus: its code editor, a
    // chat or agent composer, or another input.
    static EditableSurfaceKind developerSurfaceKind(const SurfaceSignals& observed);
    static bool containsWord(const QString& word, const QString& text);
    // A value that looks like indented source code.
    static bool highConfidenceCodeBuffer(const std::optional<QString>& value);
};

} // namespace vesk
