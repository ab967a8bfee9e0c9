#pragma once

#include "Platform/Workspace.h"

#include <QString>

#include <optional>

namespace vesk {

// The identity of a running application: its bundle identifier, else (with
// the v2 paste pipeline on) "nobundle:" and 12 hex digits of the SHA-256 of
// its executable path; none when neither is known.
std::optional<QString> hostAppIdentity(const platform::RunningApplication& application);

} // namespace vesk
