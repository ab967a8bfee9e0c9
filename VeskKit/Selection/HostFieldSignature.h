#pragma once

#include "VeskKit/Core/Json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace vesk {

// A range in a host field's text, in UTF-16 code units.
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;

    bool operator==(const TextRange&) const = default;

    nlohmann::json toJson() const;
    // Requires "location" and "length". Throws JsonDecodeError.
    static TextRange fromJson(const nlohmann::json& json);
};

// The identity of a text field in another application, as read through
// the accessibility interface.
struct HostFieldSignature {
    QString appBundleID{};
    QString appName{};
    std::optional<std::int32_t> pid{};
    QString role{};
    std::optional<QString> subrole{};
    std::optional<QString> title{};
    std::optional<QString> descriptionText{};
    std::optional<QString> identifier{};
    std::optional<QString> docURLHost{};
    std::optional<QString> docURLPath{};

    bool operator==(const HostFieldSignature&) const = default;

    // This (expected) signature names the same field as `current`: the same
    // application, role and subrole, and the identifier, title, description
    // and document parts equal where both carry them. The process is not
    // compared, so a relaunched host still matches.
    bool matches(const HostFieldSignature& current) const;

    // An identifier, title or description that is not blank lets the field
    // be found again.
    bool hasStableFieldIdentity() const;

    // Keys are the field names; absent fields are left out.
    nlohmann::json toJson() const;
    // Requires "appBundleID", "appName" and "role". Throws JsonDecodeError.
    static HostFieldSignature fromJson(const nlohmann::json& json);
};

} // namespace vesk
