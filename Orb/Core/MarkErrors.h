#pragma once

#include <stdexcept>
#include <string>

namespace vesk::app {

// A brand mark whose sprites, pose canvas or fill schedule cannot be made.
// Whoever builds a mark catches it and shows the orb without the mark.
class MarkConstructionError : public std::runtime_error {
public:
    enum class Kind { sprite, canvas, propagation };
    MarkConstructionError(Kind kind, const std::string& detail) : std::runtime_error(detail), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace vesk::app
