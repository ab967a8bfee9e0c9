#pragma once

#include "Platform/Workspace.h"

#include <QString>

#include <optional>

namespace vesk {

// The identity of a running application: its bundle identifier, else one
// formed from its executable; none when neither is known.
std::optional<QString> hostAppIdentity(const platform::RunningApplication& application);

} // namespace vesk
