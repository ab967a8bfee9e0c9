#include "VeskKit/Search/VeskQuery.h"

namespace vesk {

namespace {

std::optional<QString> stringAt(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

std::optional<VeskQuery> VeskQuery::decode(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    if (stringAt(object, "envelope") != QStringLiteral("vesk_query")) return std::nullopt;
    if (stringAt(object, "intent_kind") != QStringLiteral("app_query")) return std::nullopt;
    VeskQuery query;
    query.action = stringAt(object, "action");
    query.section = stringAt(object, "section");
    if (auto it = object.find("facets"); it != object.end() && !it->is_null()) query.facets = *it;
    if (auto it = object.find("mutation"); it != object.end() && !it->is_null()) query.mutation = *it;
    if (auto it = object.find("confidence"); it != object.end() && it->is_number()) query.confidence = it->get<double>();
    query.rawTranscript = stringAt(object, "raw_transcript");
    return query;
}

} // namespace vesk
