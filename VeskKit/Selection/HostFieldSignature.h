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

    std::int64_t end() const { return location + length; }
    // Starts inside the text (location >= 0) and covers at least one unit.
    bool isSelection() const { return location >= 0 && length > 0; }
    // Non-negative and inside the UTF-16 units of `text`.
    bool isValid(QStringView text) const;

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

    // An identifier, title or description that is not blank.
    bool hasStableFieldIdentity() const;
    // The general same-field test: application, role and subrole, then the
    // identity texts (any shared one), else the process.
    bool matches(const HostFieldSignature& other) const;
    // Same application, role, subrole and process; the identity texts may
    // change with the write itself.
    bool isCompatibleTextSurface(const HostFieldSignature& other) const;
    // The strict test for a write bound to content read earlier: both
    // processes known, positive and equal; identifiers and document parts agree.
    bool matchesForContentBoundWrite(const HostFieldSignature& other) const;

    // Keys are the field names; absent fields are left out.
    nlohmann::json toJson() const;
    // Requires "appBundleID", "appName" and "role". Throws JsonDecodeError.
    static HostFieldSignature fromJson(const nlohmann::json& json);
};

// A text's fingerprint that is stable across runs: FNV-1a over the UTF-8 of
// the text with line ends normalized and blanks trimmed.
struct StableTextFingerprint {
    static std::uint64_t make(const QString& text);
};

} // namespace vesk
