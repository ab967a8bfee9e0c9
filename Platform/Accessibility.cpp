#include "Platform/Accessibility.h"

#include <cmath>

namespace vesk::platform {

const char* toString(AXError error) {
    switch (error) {
    case AXError::success: return "success";
    case AXError::failure: return "failure";
    case AXError::illegalArgument: return "illegalArgument";
    case AXError::invalidUIElement: return "invalidUIElement";
    case AXError::cannotComplete: return "cannotComplete";
    case AXError::attributeUnsupported: return "attributeUnsupported";
    case AXError::notImplemented: return "notImplemented";
    case AXError::notificationAlreadyRegistered: return "notificationAlreadyRegistered";
    case AXError::notificationNotRegistered: return "notificationNotRegistered";
    case AXError::apiDisabled: return "apiDisabled";
    case AXError::noValue: return "noValue";
    case AXError::parameterizedAttributeUnsupported: return "parameterizedAttributeUnsupported";
    }
    return "unknown";
}

AXElement AXElement::make(std::uint64_t token, std::int32_t pid) {
    AXElement element;
    element.m_ref = std::make_shared<Ref>();
    element.m_ref->token = token;
    element.m_ref->pid = pid;
    return element;
}

std::uint64_t AXElement::hash() const {
    // splitmix64: distinct tokens give well-spread, stable hashes.
    std::uint64_t z = token() + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::optional<Duration> AXElement::messagingTimeout() const {
    if (!m_ref) return std::nullopt;
    const auto ns = m_ref->timeoutNs.load();
    if (ns <= 0) return std::nullopt;
    return Duration(ns);
}

bool operator==(const AXAttributedString& a, const AXAttributedString& b) {
    return a.string == b.string && a.runs == b.runs;
}

bool operator==(const AXValue& a, const AXValue& b) {
    return a.m_storage == b.m_storage;
}

std::optional<QString> AXValue::toString() const {
    if (auto s = get<QString>()) return *s;
    return std::nullopt;
}

std::optional<std::int64_t> AXValue::toInteger() const {
    if (auto i = get<std::int64_t>()) return *i;
    if (auto d = get<double>(); d && std::isfinite(*d) && std::trunc(*d) == *d) return std::int64_t(*d);
    return std::nullopt;
}

std::optional<double> AXValue::toDouble() const {
    if (auto i = get<std::int64_t>()) return double(*i);
    if (auto d = get<double>()) return *d;
    return std::nullopt;
}

std::optional<bool> AXValue::toBool() const {
    if (auto b = get<bool>()) return *b;
    return std::nullopt;
}

std::optional<AXElement> AXValue::toElement() const {
    if (auto e = get<AXElement>()) return *e;
    return std::nullopt;
}

std::optional<AXRange> AXValue::toRange() const {
    if (auto r = get<AXRange>()) return *r;
    return std::nullopt;
}

const AXValue* AXValue::find(const QString& key) const {
    if (auto dict = get<AXDictionary>()) {
        for (const auto& entry : *dict) {
            if (entry.key == key) return &entry.value;
        }
    }
    return nullptr;
}

} // namespace vesk::platform
