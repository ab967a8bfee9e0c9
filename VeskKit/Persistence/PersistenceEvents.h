#pragma once

#include "VeskKit/Diagnostics/AppEvent.h"

#include <QString>

#include <exception>
#include <optional>

namespace vesk::persistence {

// "error=<domain>#<code>" for a detail: SQLite's extended result code, a
// file error's errno, a decode error's kind; other errors read "Vesk#0".
QString errorDetail(const std::exception& error);

// Publishes on the shared event bus.
void publish(AppEvent::Category category, AppEvent::Severity severity, const QString& label,
             const std::optional<QString>& detail = std::nullopt);

} // namespace vesk::persistence
