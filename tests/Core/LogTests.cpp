#include "VeskKit/Core/Log.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using namespace vesk::log;

namespace {

VESK_LOGGING_CATEGORY(lcTest, "LogTest")

// Captures every message logged while it exists.
class CapturedLog {
public:
    CapturedLog() {
        s_current = this;
        m_previous = qInstallMessageHandler(&CapturedLog::handle);
    }
    ~CapturedLog() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QString text() const {
        std::lock_guard lock(m_mutex);
        return m_lines.join(QLatin1Char('\n'));
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        std::lock_guard lock(s_current->m_mutex);
        s_current->m_lines << QString::fromUtf8(context.category) + QStringLiteral(": ") + message;
    }
    static inline CapturedLog* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace

TEST(Log, CategoriesAreNamedAndCachedPerName) {
    EXPECT_STREQ(category(QStringLiteral("OrbHost")).categoryName(), "dev.tarnel.vesk.OrbHost");
    EXPECT_EQ(&lcTest(), &category(QStringLiteral("LogTest")));

    std::vector<const QLoggingCategory*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = &category(QStringLiteral("Concurrent")); });
    for (auto& t : threads) t.join();
    for (auto* c : seen) EXPECT_EQ(c, seen[0]);
}

TEST(Log, PrivateTextNeverReachesTheLog) {
    const QString secretText = QStringLiteral("meet me at 5 on Elm Street");
    CapturedLog log;
    qCWarning(lcTest) << "dictated" << Private(secretText) << "into" << Public(QStringLiteral("com.example.notes"));
    qCInfo(lcTest).noquote() << Private(secretText).toString();
    qCWarning(lcTest) << Private(QStringLiteral("other text"));

    const QString text = log.text();
    EXPECT_FALSE(text.contains(QStringLiteral("Elm Street"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("dev.tarnel.vesk.LogTest: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("com.example.notes")));

    // One text, one hash within the run; another text, another hash.
    QRegularExpression hashes(QStringLiteral("<private:([0-9a-f]{8})>"));
    QStringList found;
    for (auto it = hashes.globalMatch(text); it.hasNext();) found << it.next().captured(1);
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0], found[1]);
    EXPECT_NE(found[0], found[2]);
}

TEST(Log, MaskTokenShowsAtMostAShortPrefix) {
    const struct {
        QString secret;
        QString expected;
    } cases[] = {
        {QString(), QStringLiteral("<empty>")},
        {QStringLiteral("hunter2"), QStringLiteral("<7 chars>")},
        {QStringLiteral("eyJhbGciOiJIUzI1NiJ9.payload.signature"), QStringLiteral("eyJh…<38 chars>")},
    };
    for (const auto& c : cases) EXPECT_EQ(maskToken(c.secret), c.expected) << c.secret.toStdString();
    EXPECT_EQ(maskToken(QByteArray("sk_live_0123456789abcdef")), QStringLiteral("sk_l…<24 chars>"));
}
