#pragma once

#include "VeskKit/Auth/AuthToken.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vesk {

// Yields the signed-in user's id as canonical upper-case UUID text, or
// nothing. Must be safe to call from any task.
using UserIDProvider = std::function<QCoro::Task<std::optional<QString>>()>;

} // namespace vesk
