#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace vesk {

enum class SurfaceResolutionState { resolved, notApplicable, unresolved };
QString rawValue(SurfaceResolutionState state);

// Where on the surface the dictation lands (a chat thread, a document).
struct SurfacePlaceResolution {
    SurfaceResolutionState state = SurfaceResolutionState::unresolved;
    std::optional<QString> kind{};
    std::optional<QString> label{};
    std::optional<QString> key{};
    double confidence = 0;
    QString reason{};

    bool operator==(const SurfacePlaceResolution&) const = default;
    nlohmann::json toJson() const;
};

enum class SurfaceMessageSpeaker { user, recipient, unknown };
QString rawValue(SurfaceMessageSpeaker speaker);

// One message visible on the surface.
struct SurfaceMessage {
    QString id{};
    SurfaceMessageSpeaker speaker = SurfaceMessageSpeaker::unknown;
    QString text{};
    double confidence = 0;
    std::int64_t visibleOrder = 0;

    bool operator==(const SurfaceMessage&) const = default;
    nlohmann::json toJson() const;
};

// One resolved surface of the screen context.
struct SurfaceContext {
    // The application's bundle identifier, "::" and the resolved place's
    // key ("app" when the place has none).
    QString surfaceID{};
    QString appBundleID{};
    QString appName{};
    std::optional<QString> observationSource{};
    SurfacePlaceResolution place{};
    QList<SurfaceMessage> messages{};

    bool operator==(const SurfaceContext&) const = default;

    // Only "observation_source" is left out when absent. A non-finite
    // confidence is kept as is: the wire encoder refuses the whole message.
    nlohmann::json toJson() const;
};

} // namespace vesk
