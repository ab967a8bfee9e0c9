#pragma once

#include <QByteArray>
#include <QDebug>
#include <QLoggingCategory>
#include <QString>

namespace vesk::log {

// The category "dev.tarnel.vesk.<name>", created on first use and kept for
// the life of the process. Safe from any thread.
const QLoggingCategory& category(const QString& name);

// User text in a log line. It renders as "<private:1a2b3c4d>", a short hash
// salted per process: equal texts can be matched within one run's log, but
// the text itself never reaches the log and hashes differ between runs.
struct Private {
    explicit Private(QString text) : text(std::move(text)) {}
    QString toString() const;
    QString text;
};

// Text that is safe to log as is (identifiers we made, fixed vocabulary).
struct Public {
    explicit Public(QString text) : text(std::move(text)) {}
    QString toString() const { return text; }
    QString text;
};

// A secret (token, key, password) for a log line: at most its first four
// characters followed by an ellipsis, nothing of a short secret, and its
// length so that a truncated or empty secret is still recognisable.
QString maskToken(const QString& secret);
QString maskToken(const QByteArray& secret);

QDebug operator<<(QDebug debug, const Private& value);
QDebug operator<<(QDebug debug, const Public& value);

} // namespace vesk::log

// Declares a function `fn()` returning the category "dev.tarnel.vesk.<name>",
// usable with qCDebug(fn) and friends:
//   VESK_LOGGING_CATEGORY(lcOrbHost, "OrbHost")
//   qCInfo(lcOrbHost) << "panel shown";
#define VESK_LOGGING_CATEGORY(fn, name)                                             \
    [[maybe_unused]] static const QLoggingCategory& fn() {                         \
        static const QLoggingCategory& category = ::vesk::log::category(QStringLiteral(name)); \
        return category;                                                            \
    }
