#pragma once

#include "VeskKit/ScreenContext/FocusedFieldWire.h"
#include "VeskKit/ScreenContext/ScreenNodeWire.h"
#include "VeskKit/ScreenContext/SurfaceContext.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace vesk {

// One term seen on screen around the take.
struct ScreenTerm {
    enum class Category { fileName, properNoun, technicalTerm, link };

    Category category = Category::properNoun;
    QString term{};
    std::optional<QString> sourceBundleID{};

    bool operator==(const ScreenTerm&) const = default;
};

// The wire category of a term: "FILE", "NAME", "TECH" or "LINK".
QString wireCategory(ScreenTerm::Category category);

// One capture of the screen around the focused field.
struct ScreenContextSnapshot {
    QList<ScreenTerm> terms{};
    std::optional<QString> summary{};
    QDateTime capturedAt{};
    std::int64_t appCount = 0;
    std::int64_t totalNodes = 0;
    double wallTimeMs = 0;
    std::optional<FocusedFieldWire> focusedField{};
    std::optional<QList<ScreenNodeWire>> screenNodes{};
    std::optional<QString> primarySurfaceID{};
    QList<SurfaceContext> surfaceContexts{};

    // Only what belongs to the given applications.
    ScreenContextSnapshot filterBySeenApps(const QSet<QString>& bundleIDs) const;

    bool operator==(const ScreenContextSnapshot&) const = default;
};

// What a take sends with its end of speech and keeps for its paste.
struct MergedScreenContext {
    QList<ScreenTerm> terms{};
    std::optional<QString> summary{};
    std::optional<FocusedFieldWire> focusedField{};
    std::optional<QList<ScreenNodeWire>> screenNodes{};
    std::optional<QString> primarySurfaceID{};
    QList<SurfaceContext> surfaceContexts{};

    static const MergedScreenContext& empty() {
        static const MergedScreenContext value;
        return value;
    }
    static MergedScreenContext from(const ScreenContextSnapshot& snapshot);

    bool isEmpty() const { return *this == empty(); }
    bool operator==(const MergedScreenContext&) const = default;
};

} // namespace vesk
