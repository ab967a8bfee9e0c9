#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace vesk {

// The value of the "traceparent" request header, so that the service can
// join our requests to its own traces. Only that one header is produced and
// a received one is never parsed. Stateless; safe from any thread. An absent
// value means the request goes without the header.
class W3CTraceContext {
public:
    W3CTraceContext() = delete;

    static inline const QString headerField = QStringLiteral("traceparent");

    // 16 lowercase hex digits from the secure random source, never all zero.
    static QString randomSpanIDHex();
    // The UUID's 16 bytes as 32 lowercase hex digits.
    static QString traceIDHex(const QUuid& traceID);
    // Exactly 16 hex digits (either case), not all "0".
    static bool isValidSpanID(QStringView spanID);

    // "00-<trace>-<span>-01"; nothing for the nil UUID or an invalid span.
    static std::optional<QString> traceparent(const QUuid& traceID, QStringView parentSpanID);
    // The trace identifier as canonical UUID text; nothing when it is not one.
    static std::optional<QString> traceparent(QStringView traceID, QStringView parentSpanID);
    // With a fresh random parent span.
    static std::optional<QString> traceparent(const QUuid& traceID);
    static std::optional<QString> traceparent(QStringView traceID);
};

} // namespace vesk
