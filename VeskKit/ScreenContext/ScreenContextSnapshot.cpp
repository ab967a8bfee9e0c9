#include "VeskKit/ScreenContext/ScreenContextSnapshot.h"

namespace vesk {

QString wireCategory(ScreenTerm::Category category) {
    switch (category) {
    case ScreenTerm::Category::fileName:
        return QStringLiteral("FILE");
    case ScreenTerm::Category::properNoun:
        return QStringLiteral("NAME");
    case ScreenTerm::Category::technicalTerm:
        return QStringLiteral("TECH");
    case ScreenTerm::Category::link:
        return QStringLiteral("LINK");
    }
    return QStringLiteral("NAME");
}

ScreenContextSnapshot ScreenContextSnapshot::filterBySeenApps(const QSet<QString>& bundleIDs) const {
    ScreenContextSnapshot filtered = *this;
    filtered.terms.clear();
    for (const ScreenTerm& term : terms)
        if (!term.sourceBundleID || bundleIDs.contains(*term.sourceBundleID)) filtered.terms.push_back(term);
    if (screenNodes) {
        QList<ScreenNodeWire> nodes;
        for (const ScreenNodeWire& node : *screenNodes)
            if (bundleIDs.contains(node.bundleID)) nodes.push_back(node);
        filtered.screenNodes = nodes;
    }
    if (focusedField && !bundleIDs.contains(focusedField->appBundleID)) filtered.focusedField.reset();
    filtered.surfaceContexts.clear();
    for (const SurfaceContext& surface : surfaceContexts)
        if (bundleIDs.contains(surface.appBundleID)) filtered.surfaceContexts.push_back(surface);
    return filtered;
}

MergedScreenContext MergedScreenContext::from(const ScreenContextSnapshot& snapshot) {
    MergedScreenContext merged;
    merged.terms = snapshot.terms;
    merged.summary = snapshot.summary;
    merged.focusedField = snapshot.focusedField;
    merged.screenNodes = snapshot.screenNodes;
    merged.primarySurfaceID = snapshot.primarySurfaceID;
    merged.surfaceContexts = snapshot.surfaceContexts;
    return merged;
}

} // namespace vesk
