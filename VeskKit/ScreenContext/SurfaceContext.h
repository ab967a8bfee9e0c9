#pragma once

#include "VeskKit/Core/RawValue.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace vesk {

enum class SurfaceResolutionState { resolved, notApplicable, unresolved };
QString rawValue(SurfaceResolutionState state);
template <>
std::optional<SurfaceResolutionState> fromRaw<SurfaceResolutionState>(QStringView raw);

// Where on the surface the dictation lands (a chat thread, a document).
struct SurfacePlaceResolution {
    SurfaceResolutionState state = SurfaceResolutionState::unresolved;
    std::optional<QString> kind{};
    std::optional<QString> label{};
    // 64 lower-case hexadecimal characters when resolved.
    std::optional<QString> key{};
    double confidence = 0;
    QString reason{};

    bool operator==(const SurfacePlaceResolution&) const = default;
    // "kind", "label" and "key" are left out when absent.
    nlohmann::json toJson() const;
    static SurfacePlaceResolution fromJson(const nlohmann::json& json);
};

enum class SurfaceMessageSpeaker { user, recipient, unknown };
QString rawValue(SurfaceMessageSpeaker speaker);
template <>
std::optional<SurfaceMessageSpeaker> fromRaw<SurfaceMessageSpeaker>(QStringView raw);

// One message visible on the surface.
struct SurfaceMessage {
    QString id{};
    SurfaceMessageSpeaker speaker = SurfaceMessageSpeaker::unknown;
    QString text{};
    double confidence = 0;
    std::int64_t visibleOrder = 0;

    bool operator==(const SurfaceMessage&) const = default;
    nlohmann::json toJson() const;
    static SurfaceMessage fromJson(const nlohmann::json& json);
};

// One resolved surface of the screen context.
struct SurfaceContext {
    static constexpr qsizetype maxMessages = 3;

    // The application's bundle identifier, "::" and the resolved place's
    // key ("app" when the place has none).
    QString surfaceID{};
    QString appBundleID{};
    QString appName{};
    std::optional<QString> observationSource{};
    SurfacePlaceResolution place{};
    QList<SurfaceMessage> messages{};

    // Derives the identifier and keeps the last three messages, so one place
    // of one application has one identifier across takes.
    static SurfaceContext make(const QString& appBundleID, const QString& appName,
                               std::optional<QString> observationSource, SurfacePlaceResolution place,
                               QList<SurfaceMessage> messages);
    // Rebuilt through `make`, so the identifier follows the rule again.
    SurfaceContext withObservationSource(std::optional<QString> source) const;

    bool operator==(const SurfaceContext&) const = default;

    // Only "observation_source" is left out when absent. A non-finite
    // confidence is kept as is: the wire encoder refuses the whole message.
    nlohmann::json toJson() const;
    // Member by member: the identifier is kept as read and the messages are
    // not cut. Throws JsonDecodeError.
    static SurfaceContext fromJson(const nlohmann::json& json);
};

} // namespace vesk
