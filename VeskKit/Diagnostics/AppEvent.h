#pragma once

#include "Platform/Clock.h"
#include "VeskKit/Core/RawValue.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <exception>
#include <optional>

namespace vesk {

// One diagnostic event, the shape in which every component reports. Labels
// are dotted literals of the reporting component ("net.pathChanged"); a
// detail is one line of space-separated key=value fields, opaque here. A
// detail carries identifiers, counts and fixed words, never user text.
struct AppEvent {
    enum class Category { app, persistence, take, paste, hotkey, mainThread, auth, network };
    enum class Severity { info, warning, error };

    // Uptime milliseconds (monotonic, fraction kept) and the wall clock at
    // the moment the event was made.
    double timestampMs = 0;
    QDateTime wallClock{};
    Category category = Category::app;
    Severity severity = Severity::info;
    QString label{};
    std::optional<QString> detail{};

    AppEvent() = default;
    // For a caller that already holds both clock readings.
    AppEvent(double timestampMs, QDateTime wallClock, Category category, Severity severity, QString label,
             std::optional<QString> detail);
    // Stamped now from `clock`.
    AppEvent(Category category, Severity severity, QString label, std::optional<QString> detail = std::nullopt,
             const Clock& clock = Clock::system());

    bool operator==(const AppEvent&) const = default;
};

QString rawValue(AppEvent::Category category);
QString rawValue(AppEvent::Severity severity);
template <>
std::optional<AppEvent::Category> fromRaw<AppEvent::Category>(QStringView raw);
template <>
std::optional<AppEvent::Severity> fromRaw<AppEvent::Severity>(QStringView raw);

// The framework's error record; thrown, and turned into an event for the bus.
class VeskError : public std::exception {
public:
    VeskError(AppEvent::Category category, AppEvent::Severity severity, QString message, bool retryable,
              bool userVisible, std::optional<QString> underlying = std::nullopt);

    AppEvent::Category category{};
    AppEvent::Severity severity{};
    QString message{};
    bool retryable{};
    bool userVisible{};
    std::optional<QString> underlying{};

    const char* what() const noexcept override { return m_what.constData(); }

    // Stamped now; the detail is the message, followed by
    // " (underlying: <text>)" when there is an underlying cause.
    AppEvent asEvent(const QString& label, const Clock& clock = Clock::system()) const;

private:
    QByteArray m_what;
};

} // namespace vesk
