#include "VeskKit/ScreenContext/SurfaceContext.h"

#include "VeskKit/Core/RawValue.h"

namespace vesk {

namespace {

using State = SurfaceResolutionState;
constexpr detail::RawTable<State, 3> kStates{{
    {State::resolved, "resolved"},
    {State::notApplicable, "not_applicable"},
    {State::unresolved, "unresolved"},
}};

using Speaker = SurfaceMessageSpeaker;
constexpr detail::RawTable<Speaker, 3> kSpeakers{{
    {Speaker::user, "user"},
    {Speaker::recipient, "recipient"},
    {Speaker::unknown, "unknown"},
}};

std::string s(const QString& text) { return text.toStdString(); }

void setString(nlohmann::json& json, const char* key, const std::optional<QString>& value) {
    if (value) json[key] = s(*value);
}

} // namespace

QString rawValue(SurfaceResolutionState state) { return detail::rawOf(kStates, state); }

QString rawValue(SurfaceMessageSpeaker speaker) { return detail::rawOf(kSpeakers, speaker); }

nlohmann::json SurfacePlaceResolution::toJson() const {
    nlohmann::json json = {{"state", s(rawValue(state))}, {"confidence", confidence}, {"reason", s(reason)}};
    setString(json, "kind", kind);
    setString(json, "label", label);
    setString(json, "key", key);
    return json;
}

nlohmann::json SurfaceMessage::toJson() const {
    return {{"id", s(id)},
            {"speaker", s(rawValue(speaker))},
            {"text", s(text)},
            {"confidence", confidence},
            {"visible_order", visibleOrder}};
}

nlohmann::json SurfaceContext::toJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& message : messages) list.push_back(message.toJson());
    nlohmann::json json = {{"surface_id", s(surfaceID)},
                           {"app_bundle_id", s(appBundleID)},
                           {"app_name", s(appName)},
                           {"place", place.toJson()},
                           {"messages", list}};
    setString(json, "observation_source", observationSource);
    return json;
}

} // namespace vesk
