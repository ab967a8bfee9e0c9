#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vesk {

// An app-control query recognised by the service inside a parsed-action
// message. The stream only carries it on; the search side reads its parts.
struct VeskQuery {
    enum class IntentKind { appQuery };
    // The time filter of a history query.
    enum class TimeRange { today, yesterday, lastWeek, lastMonth, allTime };

    IntentKind intentKind = IntentKind::appQuery;
    std::optional<QString> action{};
    std::optional<QString> section{};
    // Kept as received; the search side interprets them.
    std::optional<nlohmann::json> facets{};
    std::optional<nlohmann::json> mutation{};
    std::optional<double> confidence{};
    std::optional<QString> rawTranscript{};

    bool operator==(const VeskQuery&) const = default;

    // Nothing unless "envelope" is "vesk_query" and "intent_kind" names a
    // known kind; the other keys never make the result nothing.
    static std::optional<VeskQuery> decode(const nlohmann::json& object);
};

} // namespace vesk
