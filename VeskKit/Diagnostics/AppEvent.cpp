#include "VeskKit/Diagnostics/AppEvent.h"

#include <chrono>

namespace vesk {

namespace {

constexpr detail::RawTable<AppEvent::Category, 8> kCategories{{
    {AppEvent::Category::app, "app"},
    {AppEvent::Category::persistence, "persistence"},
    {AppEvent::Category::take, "take"},
    {AppEvent::Category::paste, "paste"},
    {AppEvent::Category::hotkey, "hotkey"},
    {AppEvent::Category::mainThread, "mainThread"},
    {AppEvent::Category::auth, "auth"},
    {AppEvent::Category::network, "network"},
}};

constexpr detail::RawTable<AppEvent::Severity, 3> kSeverities{{
    {AppEvent::Severity::info, "info"},
    {AppEvent::Severity::warning, "warning"},
    {AppEvent::Severity::error, "error"},
}};

double uptimeMs(const Clock& clock) {
    return std::chrono::duration<double, std::milli>(clock.uptime()).count();
}

} // namespace

AppEvent::AppEvent(double timestampMs, QDateTime wallClock, Category category, Severity severity, QString label,
                   std::optional<QString> detail)
    : timestampMs(timestampMs),
      wallClock(std::move(wallClock)),
      category(category),
      severity(severity),
      label(std::move(label)),
      detail(std::move(detail)) {}

AppEvent::AppEvent(Category category, Severity severity, QString label, std::optional<QString> detail,
                   const Clock& clock)
    : AppEvent(uptimeMs(clock), clock.now(), category, severity, std::move(label), std::move(detail)) {}

QString rawValue(AppEvent::Category category) {
    return detail::rawOf(kCategories, category);
}

QString rawValue(AppEvent::Severity severity) {
    return detail::rawOf(kSeverities, severity);
}

template <>
std::optional<AppEvent::Category> fromRaw<AppEvent::Category>(QStringView raw) {
    return detail::parseRaw(kCategories, raw);
}

template <>
std::optional<AppEvent::Severity> fromRaw<AppEvent::Severity>(QStringView raw) {
    return detail::parseRaw(kSeverities, raw);
}

VeskError::VeskError(AppEvent::Category category, AppEvent::Severity severity, QString message, bool retryable,
                     bool userVisible, std::optional<QString> underlying)
    : category(category),
      severity(severity),
      message(std::move(message)),
      retryable(retryable),
      userVisible(userVisible),
      underlying(std::move(underlying)),
      m_what(this->message.toUtf8()) {}

AppEvent VeskError::asEvent(const QString& label, const Clock& clock) const {
    QString detail = message;
    if (underlying) detail += QStringLiteral(" (underlying: ") + *underlying + QLatin1Char(')');
    return AppEvent(category, severity, label, detail, clock);
}

} // namespace vesk
