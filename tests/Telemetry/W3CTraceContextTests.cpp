#include "VeskKit/Telemetry/W3CTraceContext.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vesk;

namespace {
const QString kTrace = QStringLiteral("4bf92f35-77b3-4da6-a3ce-929d0e0e4736");
const QRegularExpression kHeaderShape(QStringLiteral("^00-[0-9a-f]{32}-[0-9a-f]{16}-01$"));
} // namespace

TEST(W3CTraceContext, HeaderCarriesTheUuidDigitsInLowerCase) {
    const auto lower = W3CTraceContext::traceparent(QStringView(kTrace), u"00f067aa0ba902b7");
    ASSERT_TRUE(lower);
    EXPECT_EQ(*lower, "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
    EXPECT_EQ(W3CTraceContext::traceparent(QStringView(kTrace.toUpper()), u"00F067AA0BA902B7"), lower);
    EXPECT_EQ(W3CTraceContext::traceIDHex(QUuid(kTrace)), "4bf92f3577b34da6a3ce929d0e0e4736");
    EXPECT_EQ(W3CTraceContext::headerField, "traceparent");
}

TEST(W3CTraceContext, InvalidIdentifiersGiveNoHeader) {
    const QUuid trace(kTrace);
    for (const QString& span : {QStringLiteral("0000000000000000"), QStringLiteral("00f067aa0ba902b"),
                                QStringLiteral("00f067aa0ba902b77"), QStringLiteral("00f067aa0ba902bg"),
                                QStringLiteral("00f067aa0ba902b "), QString()}) {
        EXPECT_FALSE(W3CTraceContext::isValidSpanID(span)) << span.toStdString();
        EXPECT_FALSE(W3CTraceContext::traceparent(trace, span)) << span.toStdString();
    }
    EXPECT_FALSE(W3CTraceContext::traceparent(QUuid(), u"00f067aa0ba902b7"));
    EXPECT_FALSE(W3CTraceContext::traceparent(QUuid()));
    EXPECT_FALSE(W3CTraceContext::traceparent(u"4bf92f3577b34da6a3ce929d0e0e4736"));
    EXPECT_FALSE(W3CTraceContext::traceparent(u"{4bf92f35-77b3-4da6-a3ce-929d0e0e4736}"));
    EXPECT_FALSE(W3CTraceContext::traceparent(u"00000000-0000-0000-0000-000000000000"));
}

TEST(W3CTraceContext, RandomSpansAreFreshValidLowerCaseHex) {
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString span = W3CTraceContext::randomSpanIDHex();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(span).hasMatch()) << span.toStdString();
        EXPECT_TRUE(W3CTraceContext::isValidSpanID(span));
        seen.insert(span);
        const auto header = W3CTraceContext::traceparent(QUuid::createUuid());
        ASSERT_TRUE(header);
        EXPECT_EQ(header->size(), 55);
        EXPECT_TRUE(kHeaderShape.match(*header).hasMatch()) << header->toStdString();
    }
    EXPECT_EQ(seen.size(), 200);
}
