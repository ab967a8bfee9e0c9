#pragma once

#include "VeskKit/Core/RawValue.h"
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

enum class ScreenTermCategory { fileName, properNoun, technicalTerm, link };
// "FILE", "NAME", "TECH", "LINK"; reading matches these exactly.
QString rawValue(ScreenTermCategory category);
template <>
std::optional<ScreenTermCategory> fromRaw<ScreenTermCategory>(QStringView raw);

// One term seen on screen around the take.
struct ScreenTerm {
    using Category = ScreenTermCategory;

    Category category = Category::properNoun;
    QString term{};
    // In memory only: never written, and a term read back has none.
    std::optional<QString> sourceBundleID{};

    // Texts compare under canonical equivalence; the source application
    // takes no part in equality or hashing.
    friend bool operator==(const ScreenTerm& a, const ScreenTerm& b);

    nlohmann::json toJson() const;
    static ScreenTerm fromJson(const nlohmann::json& json);
};

size_t qHash(const ScreenTerm& term, size_t seed = 0);

// The wire category of a term: "FILE", "NAME", "TECH" or "LINK".
inline QString wireCategory(ScreenTermCategory category) { return rawValue(category); }

// One capture of the screen for a take. Never written to JSON itself.
struct ScreenContextSnapshot {
    QList<ScreenTerm> terms{};
    QString summary{};
    QDateTime capturedAt{};
    std::int64_t appCount = 0;
    std::int64_t totalNodes = 0;
    std::int64_t wallTimeMs = 0;
    std::optional<FocusedFieldWire> focusedField{};
    // Absent (not captured) differs from an empty list.
    std::optional<QList<ScreenNodeWire>> screenNodes{};
    std::optional<QString> primarySurfaceID{};
    QList<SurfaceContext> surfaceContexts{};

    // Built once, stamped with the moment of its first use.
    static const ScreenContextSnapshot& empty();

    // Only what belongs to the given applications; the summary and the
    // counts keep describing the whole capture.
    ScreenContextSnapshot filterBySeenApps(const QSet<QString>& bundleIDs) const;

    bool operator==(const ScreenContextSnapshot&) const = default;
};

// The screen context of a take as it is sent.
struct MergedScreenContext {
    static constexpr qsizetype maxSummaryCharacters = 2000;

    QList<ScreenTerm> terms{};
    QString summary{};
    std::optional<FocusedFieldWire> focusedField{};
    std::optional<QList<ScreenNodeWire>> screenNodes{};
    std::optional<QString> primarySurfaceID{};
    QList<SurfaceContext> surfaceContexts{};

    static const MergedScreenContext& empty();
    static MergedScreenContext withTerms(QList<ScreenTerm> terms, QString summary);
    // The snapshot as it is: what the take driver sends at end of speech.
    static MergedScreenContext from(const ScreenContextSnapshot& snapshot);
    // Two snapshots of one take: terms of both without repeats (first wins),
    // both summaries, and otherwise the end's fields over the start's.
    static MergedScreenContext merge(const std::optional<ScreenContextSnapshot>& start,
                                     const std::optional<ScreenContextSnapshot>& end);

    // The primary surface id is not consulted.
    bool isEmpty() const;
    // The surface the primary id names, or the first one when there is no id.
    std::optional<SurfaceContext> primarySurfaceContext() const;

    // "terms", "summary" and "surface_contexts" always; the others only when present.
    nlohmann::json toJson() const;
    // Missing or null keys never fail; a present value of the wrong type or a
    // bad nested record does (JsonDecodeError).
    static MergedScreenContext fromJson(const nlohmann::json& json);
};

} // namespace vesk
