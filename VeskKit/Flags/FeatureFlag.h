#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace vesk {

// A typed extra value of a flag.
class FeatureFlagAttribute {
public:
    // One payload per case, in this order: string, number, bool, strings, numbers.
    using Value = std::variant<QString, double, bool, QStringList, std::vector<double>>;

    static FeatureFlagAttribute string(QString value) { return FeatureFlagAttribute(Value(std::in_place_index<0>, std::move(value))); }
    static FeatureFlagAttribute number(double value) { return FeatureFlagAttribute(Value(std::in_place_index<1>, value)); }
    static FeatureFlagAttribute boolean(bool value) { return FeatureFlagAttribute(Value(std::in_place_index<2>, value)); }
    static FeatureFlagAttribute strings(QStringList value) { return FeatureFlagAttribute(Value(std::in_place_index<3>, std::move(value))); }
    static FeatureFlagAttribute numbers(std::vector<double> value) { return FeatureFlagAttribute(Value(std::in_place_index<4>, std::move(value))); }

    const Value& value() const { return m_value; }

    // Each is absent unless the case matches.
    std::optional<QString> stringValue() const;
    std::optional<double> doubleValue() const;
    // A number rounded half away from zero; absent outside the 64-bit range.
    std::optional<std::int64_t> intValue() const;
    std::optional<bool> boolValue() const;

    // Numbers compare numerically, so a NaN equals nothing.
    bool operator==(const FeatureFlagAttribute&) const = default;

    nlohmann::json toJson() const;
    // Tries Boolean, text, number, list of text, list of numbers, in that
    // order; anything else throws JsonDecodeError.
    static FeatureFlagAttribute fromJson(const nlohmann::json& json);

private:
    explicit FeatureFlagAttribute(Value value) : m_value(std::move(value)) {}
    Value m_value;
};

struct FeatureFlag {
    bool enabled = false;
    std::optional<QString> variant;
    std::map<QString, FeatureFlagAttribute> attributes;

    bool operator==(const FeatureFlag&) const = default;

    nlohmann::json toJson() const;
    // Lenient: each member is read on its own, and a member of the wrong
    // type reads as absent (a flag whose "enabled" is not a Boolean is off;
    // one bad attribute drops the attribute map). Throws only when `json`
    // is not an object.
    static FeatureFlag fromJson(const nlohmann::json& json);
};

// All flags of one server revision: the body of GET "v1/flags".
struct FeatureFlagSet {
    QString rev;
    std::map<QString, FeatureFlag> flags;

    static const FeatureFlagSet& empty();

    bool operator==(const FeatureFlagSet&) const = default;

    // The flag's state when the set has it (off answers false whatever the
    // default), else `defaultValue`.
    bool isEnabled(const QString& name, bool defaultValue) const;
    // The flag's variant, even when the flag is off.
    std::optional<QString> variant(const QString& name) const;
    // Absent when the set lacks the flag or the flag is off.
    std::optional<FeatureFlagAttribute> attribute(const QString& key, const QString& flag) const;

    nlohmann::json toJson() const;
    // Strict at this level: "rev" must be a string, "flags" an object whose
    // every member is an object; otherwise throws JsonDecodeError.
    static FeatureFlagSet fromJson(const nlohmann::json& json);
};

} // namespace vesk
