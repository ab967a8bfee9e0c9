#include "VeskKit/Flags/FeatureFlag.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Time.h"

#include <algorithm>
#include <cmath>

namespace vesk {

// MARK: Attribute

std::optional<QString> FeatureFlagAttribute::stringValue() const {
    if (const auto* v = std::get_if<0>(&m_value)) return *v;
    return std::nullopt;
}

std::optional<double> FeatureFlagAttribute::doubleValue() const {
    if (const auto* v = std::get_if<1>(&m_value)) return *v;
    return std::nullopt;
}

std::optional<std::int64_t> FeatureFlagAttribute::intValue() const {
    const auto number = doubleValue();
    if (!number) return std::nullopt;
    const double rounded = roundHalfAwayFromZero(*number);
    // 2^63 itself does not fit; -2^63 does.
    constexpr double kLimit = 9223372036854775808.0;
    if (std::isnan(rounded) || rounded >= kLimit || rounded < -kLimit) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::optional<bool> FeatureFlagAttribute::boolValue() const {
    if (const auto* v = std::get_if<2>(&m_value)) return *v;
    return std::nullopt;
}

nlohmann::json FeatureFlagAttribute::toJson() const {
    switch (m_value.index()) {
    case 0:
        return std::get<0>(m_value);
    case 1:
        return std::get<1>(m_value);
    case 2:
        return std::get<2>(m_value);
    case 3: {
        auto array = nlohmann::json::array();
        for (const auto& s : std::get<3>(m_value)) array.push_back(s);
        return array;
    }
    default: {
        auto array = nlohmann::json::array();
        for (double d : std::get<4>(m_value)) array.push_back(d);
        return array;
    }
    }
}

FeatureFlagAttribute FeatureFlagAttribute::fromJson(const nlohmann::json& json) {
    if (json.is_boolean()) return boolean(json.get<bool>());
    if (json.is_string()) return string(asString(json, ""));
    if (json.is_number()) return number(json.get<double>());
    if (json.is_array()) {
        const bool allStrings = std::all_of(json.begin(), json.end(), [](const auto& e) { return e.is_string(); });
        if (allStrings) {
            QStringList list;
            for (const auto& e : json) list.append(asString(e, ""));
            return strings(std::move(list));
        }
        const bool allNumbers = std::all_of(json.begin(), json.end(), [](const auto& e) { return e.is_number(); });
        if (allNumbers) {
            std::vector<double> list;
            for (const auto& e : json) list.push_back(e.get<double>());
            return numbers(std::move(list));
        }
    }
    throw JsonDecodeError(JsonDecodeError::Kind::invalidValue, "", "unsupported feature flag attribute type");
}

// MARK: Flag

nlohmann::json FeatureFlag::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["enabled"] = enabled;
    setIfPresent(json, "variant", variant);
    auto map = nlohmann::json::object();
    for (const auto& [key, attribute] : attributes) map[key.toStdString()] = attribute.toJson();
    json["attributes"] = std::move(map);
    return json;
}

FeatureFlag FeatureFlag::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::wrongType, "", "a flag must be an object");
    FeatureFlag flag;
    if (const auto it = json.find("enabled"); it != json.end() && it->is_boolean()) flag.enabled = it->get<bool>();
    if (const auto it = json.find("variant"); it != json.end() && it->is_string()) flag.variant = asString(*it, "variant");
    if (const auto it = json.find("attributes"); it != json.end() && it->is_object()) {
        try {
            for (const auto& [key, value] : it->items()) {
                flag.attributes.insert_or_assign(QString::fromStdString(key), FeatureFlagAttribute::fromJson(value));
            }
        } catch (const JsonDecodeError&) {
            // One unreadable attribute costs the flag its attributes, not its state.
            flag.attributes.clear();
        }
    }
    return flag;
}

// MARK: Set

const FeatureFlagSet& FeatureFlagSet::empty() {
    static const FeatureFlagSet set;
    return set;
}

bool FeatureFlagSet::isEnabled(const QString& name, bool defaultValue) const {
    const auto it = flags.find(name);
    return it == flags.end() ? defaultValue : it->second.enabled;
}

std::optional<QString> FeatureFlagSet::variant(const QString& name) const {
    const auto it = flags.find(name);
    return it == flags.end() ? std::nullopt : it->second.variant;
}

std::optional<FeatureFlagAttribute> FeatureFlagSet::attribute(const QString& key, const QString& flag) const {
    const auto it = flags.find(flag);
    if (it == flags.end() || !it->second.enabled) return std::nullopt;
    const auto found = it->second.attributes.find(key);
    if (found == it->second.attributes.end()) return std::nullopt;
    return found->second;
}

nlohmann::json FeatureFlagSet::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["rev"] = rev;
    auto map = nlohmann::json::object();
    for (const auto& [name, flag] : flags) map[name.toStdString()] = flag.toJson();
    json["flags"] = std::move(map);
    return json;
}

FeatureFlagSet FeatureFlagSet::fromJson(const nlohmann::json& json) {
    FeatureFlagSet set;
    set.rev = requireString(json, "rev");
    for (const auto& [name, value] : requireObject(json, "flags").items()) {
        try {
            set.flags.insert_or_assign(QString::fromStdString(name), FeatureFlag::fromJson(value));
        } catch (const JsonDecodeError& error) {
            throw JsonDecodeError(error.kind(), "flags." + name, error.what());
        }
    }
    return set;
}

} // namespace vesk
