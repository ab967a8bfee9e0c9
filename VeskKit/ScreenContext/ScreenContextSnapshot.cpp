#include "VeskKit/ScreenContext/ScreenContextSnapshot.h"

#include "VeskKit/Core/Text.h"

#include <QHash>

namespace vesk {

namespace {

using Category = ScreenTermCategory;
constexpr detail::RawTable<Category, 4> kCategories{{
    {Category::fileName, "FILE"},
    {Category::properNoun, "NAME"},
    {Category::technicalTerm, "TECH"},
    {Category::link, "LINK"},
}};

template <typename T>
QList<T> readList(const nlohmann::json& json, std::string_view key) {
    QList<T> list;
    if (const auto* array = optionalArray(json, key))
        for (const auto& item : *array) list.push_back(T::fromJson(item));
    return list;
}

} // namespace

QString rawValue(ScreenTermCategory category) { return detail::rawOf(kCategories, category); }
template <>
std::optional<ScreenTermCategory> fromRaw<ScreenTermCategory>(QStringView raw) {
    return detail::parseRaw(kCategories, raw);
}

nlohmann::json ScreenTerm::toJson() const {
    return {{"category", rawValue(category).toStdString()}, {"term", term.toStdString()}};
}

ScreenTerm ScreenTerm::fromJson(const nlohmann::json& json) {
    ScreenTerm term;
    term.category = decodeRaw<ScreenTermCategory>(requireValue(json, "category"), "category");
    term.term = requireString(json, "term");
    return term;
}

bool operator==(const ScreenTerm& a, const ScreenTerm& b) {
    return a.category == b.category && canonicallyEquivalent(a.term, b.term);
}

size_t qHash(const ScreenTerm& term, size_t seed) {
    return qHashMulti(seed, int(term.category), nfc(term.term));
}

const ScreenContextSnapshot& ScreenContextSnapshot::empty() {
    static const ScreenContextSnapshot value{.capturedAt = QDateTime::currentDateTimeUtc()};
    return value;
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
    if (primarySurfaceID) {
        const bool kept = std::any_of(filtered.surfaceContexts.cbegin(), filtered.surfaceContexts.cend(),
                                      [&](const SurfaceContext& s) { return s.surfaceID == *primarySurfaceID; });
        if (!kept) filtered.primarySurfaceID.reset();
    }
    return filtered;
}

const MergedScreenContext& MergedScreenContext::empty() {
    static const MergedScreenContext value;
    return value;
}

MergedScreenContext MergedScreenContext::withTerms(QList<ScreenTerm> terms, QString summary) {
    MergedScreenContext merged;
    merged.terms = std::move(terms);
    merged.summary = std::move(summary);
    return merged;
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

MergedScreenContext MergedScreenContext::merge(const std::optional<ScreenContextSnapshot>& start,
                                               const std::optional<ScreenContextSnapshot>& end) {
    if (!start && !end) return empty();
    MergedScreenContext merged;
    QSet<ScreenTerm> seen;
    for (const auto* snapshot : {&start, &end}) {
        if (!*snapshot) continue;
        for (const ScreenTerm& term : (*snapshot)->terms) {
            if (seen.contains(term)) continue;
            seen.insert(term);
            merged.terms.push_back(term);
        }
    }
    QStringList parts;
    if (start && !start->summary.isEmpty()) parts << start->summary;
    if (end && !end->summary.isEmpty() && (!start || !canonicallyEquivalent(end->summary, start->summary)))
        parts << QStringLiteral("At end of recording: ") + end->summary;
    merged.summary = graphemePrefix(parts.join(QLatin1Char(' ')), maxSummaryCharacters);

    merged.focusedField = end && end->focusedField ? end->focusedField : start ? start->focusedField : std::nullopt;
    merged.screenNodes = end && end->screenNodes ? end->screenNodes : start ? start->screenNodes : std::nullopt;
    if (end && !end->surfaceContexts.isEmpty()) merged.surfaceContexts = end->surfaceContexts;
    else if (start) merged.surfaceContexts = start->surfaceContexts;
    merged.primarySurfaceID =
        end && end->primarySurfaceID ? end->primarySurfaceID : start ? start->primarySurfaceID : std::nullopt;
    return merged;
}

bool MergedScreenContext::isEmpty() const {
    return terms.isEmpty() && summary.isEmpty() && !focusedField && (!screenNodes || screenNodes->isEmpty()) &&
           surfaceContexts.isEmpty();
}

std::optional<SurfaceContext> MergedScreenContext::primarySurfaceContext() const {
    if (!primarySurfaceID) {
        if (surfaceContexts.isEmpty()) return std::nullopt;
        return surfaceContexts.first();
    }
    for (const SurfaceContext& surface : surfaceContexts)
        if (surface.surfaceID == *primarySurfaceID) return surface;
    return std::nullopt;
}

nlohmann::json MergedScreenContext::toJson() const {
    nlohmann::json termList = nlohmann::json::array();
    for (const ScreenTerm& term : terms) termList.push_back(term.toJson());
    nlohmann::json surfaces = nlohmann::json::array();
    for (const SurfaceContext& surface : surfaceContexts) surfaces.push_back(surface.toJson());
    nlohmann::json json = {{"terms", termList}, {"summary", summary.toStdString()}, {"surface_contexts", surfaces}};
    if (focusedField) json["focused_field"] = focusedField->toJson();
    if (screenNodes) {
        nlohmann::json nodes = nlohmann::json::array();
        for (const ScreenNodeWire& node : *screenNodes) nodes.push_back(node.toJson());
        json["screen_nodes"] = nodes;
    }
    if (primarySurfaceID) json["primary_surface_id"] = primarySurfaceID->toStdString();
    return json;
}

MergedScreenContext MergedScreenContext::fromJson(const nlohmann::json& json) {
    MergedScreenContext merged;
    merged.terms = readList<ScreenTerm>(json, "terms");
    merged.summary = optionalString(json, "summary").value_or(QString());
    if (const auto* field = optionalObject(json, "focused_field")) merged.focusedField = FocusedFieldWire::fromJson(*field);
    if (optionalArray(json, "screen_nodes")) merged.screenNodes = readList<ScreenNodeWire>(json, "screen_nodes");
    merged.primarySurfaceID = optionalString(json, "primary_surface_id");
    merged.surfaceContexts = readList<SurfaceContext>(json, "surface_contexts");
    return merged;
}

} // namespace vesk
