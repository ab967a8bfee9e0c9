#include "VeskKit/ScreenContext/SurfaceContext.h"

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
template <>
std::optional<SurfaceResolutionState> fromRaw<SurfaceResolutionState>(QStringView raw) {
    return detail::parseRaw(kStates, raw);
}

QString rawValue(SurfaceMessageSpeaker speaker) { return detail::rawOf(kSpeakers, speaker); }
template <>
std::optional<SurfaceMessageSpeaker> fromRaw<SurfaceMessageSpeaker>(QStringView raw) {
    return detail::parseRaw(kSpeakers, raw);
}

nlohmann::json SurfacePlaceResolution::toJson() const {
    nlohmann::json json = {{"state", s(rawValue(state))}, {"confidence", confidence}, {"reason", s(reason)}};
    setString(json, "kind", kind);
    setString(json, "label", label);
    setString(json, "key", key);
    return json;
}

SurfacePlaceResolution SurfacePlaceResolution::fromJson(const nlohmann::json& json) {
    SurfacePlaceResolution place;
    place.state = decodeRaw<SurfaceResolutionState>(requireValue(json, "state"), "state");
    place.kind = optionalString(json, "kind");
    place.label = optionalString(json, "label");
    place.key = optionalString(json, "key");
    place.confidence = requireDouble(json, "confidence");
    place.reason = requireString(json, "reason");
    return place;
}

nlohmann::json SurfaceMessage::toJson() const {
    return {{"id", s(id)},
            {"speaker", s(rawValue(speaker))},
            {"text", s(text)},
            {"confidence", confidence},
            {"visible_order", visibleOrder}};
}

SurfaceMessage SurfaceMessage::fromJson(const nlohmann::json& json) {
    SurfaceMessage message;
    message.id = requireString(json, "id");
    message.speaker = decodeRaw<SurfaceMessageSpeaker>(requireValue(json, "speaker"), "speaker");
    message.text = requireString(json, "text");
    message.confidence = requireDouble(json, "confidence");
    message.visibleOrder = requireInt64(json, "visible_order");
    return message;
}

SurfaceContext SurfaceContext::make(const QString& appBundleID, const QString& appName,
                                    std::optional<QString> observationSource, SurfacePlaceResolution place,
                                    QList<SurfaceMessage> messages) {
    SurfaceContext context;
    context.surfaceID = appBundleID + QStringLiteral("::") + place.key.value_or(QStringLiteral("app"));
    context.appBundleID = appBundleID;
    context.appName = appName;
    context.observationSource = std::move(observationSource);
    context.place = std::move(place);
    if (messages.size() > maxMessages) messages = messages.mid(messages.size() - maxMessages);
    context.messages = std::move(messages);
    return context;
}

SurfaceContext SurfaceContext::withObservationSource(std::optional<QString> source) const {
    return make(appBundleID, appName, std::move(source), place, messages);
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

SurfaceContext SurfaceContext::fromJson(const nlohmann::json& json) {
    SurfaceContext context;
    context.surfaceID = requireString(json, "surface_id");
    context.appBundleID = requireString(json, "app_bundle_id");
    context.appName = requireString(json, "app_name");
    context.observationSource = optionalString(json, "observation_source");
    context.place = SurfacePlaceResolution::fromJson(requireObject(json, "place"));
    const auto& messages = requireArray(json, "messages");
    for (const auto& message : messages) context.messages.push_back(SurfaceMessage::fromJson(message));
    return context;
}

} // namespace vesk
