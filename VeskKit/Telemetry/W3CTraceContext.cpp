#include "VeskKit/Telemetry/W3CTraceContext.h"

#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Core/Text.h"

namespace vesk {

namespace {

constexpr qsizetype kSpanIDLength = 16;

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

QString W3CTraceContext::randomSpanIDHex() {
    QByteArray bytes;
    do {
        bytes = randomBytes(8);
    } while (bytes.count('\0') == bytes.size());
    return QString::fromLatin1(hexEncode(bytes));
}

QString W3CTraceContext::traceIDHex(const QUuid& traceID) {
    return QString::fromLatin1(hexEncode(traceID.toRfc4122()));
}

bool W3CTraceContext::isValidSpanID(QStringView spanID) {
    if (spanID.size() != kSpanIDLength) return false;
    bool allZero = true;
    for (const QChar c : spanID) {
        if (!isHexDigit(c)) return false;
        if (c != u'0') allZero = false;
    }
    return !allZero;
}

std::optional<QString> W3CTraceContext::traceparent(const QUuid& traceID, QStringView parentSpanID) {
    if (traceID.isNull() || !isValidSpanID(parentSpanID)) return std::nullopt;
    return QStringLiteral("00-") + traceIDHex(traceID) + u'-' + parentSpanID.toString().toLower() +
           QStringLiteral("-01");
}

std::optional<QString> W3CTraceContext::traceparent(QStringView traceID, QStringView parentSpanID) {
    const auto parsed = parseUuid(traceID);
    if (!parsed) return std::nullopt;
    return traceparent(*parsed, parentSpanID);
}

std::optional<QString> W3CTraceContext::traceparent(const QUuid& traceID) {
    return traceparent(traceID, randomSpanIDHex());
}

std::optional<QString> W3CTraceContext::traceparent(QStringView traceID) {
    return traceparent(traceID, randomSpanIDHex());
}

} // namespace vesk
