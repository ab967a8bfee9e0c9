#pragma once

#include <QString>

#include <optional>

namespace vesk {

// One resolved surface of the screen context.
struct SurfaceContext {
    // The application's bundle identifier, "::" and the resolved place's
    // key ("app" when the place has none).
    QString surfaceID{};
    QString appBundleID{};
    QString appName{};
    std::optional<QString> observationSource{};

    bool operator==(const SurfaceContext&) const = default;
};

} // namespace vesk
