#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

namespace vesk {

// An inclusive range of audio sequence numbers on the dictation stream. A
// range whose last is below its first is empty.
struct AudioSequenceRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    bool isEmpty() const { return last < first; }
    bool operator==(const AudioSequenceRange&) const = default;

    // {"first": n, "last": n}
    nlohmann::json toJson() const;
    static AudioSequenceRange fromJson(const nlohmann::json& object);
};

} // namespace vesk
