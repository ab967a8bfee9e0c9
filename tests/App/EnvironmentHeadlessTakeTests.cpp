#include "App/HeadlessTake.h"
#include "VeskKit/Persistence/PersistenceController.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vesk::app {
namespace {

// The program's main job end to end: its environment, the loopback service
// over real sockets and a take from the generated tone into a store of its own.
TEST(EnvironmentHeadlessTake, TheMainJobRunsItsTakeOnTheEnvironment) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    PersistenceController::setSupportDirectoryOverride(home.filePath(QStringLiteral("support")));

    SystemClock clock;
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    int status = -1;
    {
        HeadlessTake take(clock, outStream, errStream, {}, std::nullopt);
        status = test::runSync(take.run());
    }
    EXPECT_EQ(status, 0) << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("environment           live services for"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("committed"))) << out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(PersistenceController::storeURL()));

    // A locked build refuses the loopback endpoint with a clear message.
    QString lockedOut, lockedErr;
    QTextStream lockedOutStream(&lockedOut), lockedErrStream(&lockedErr);
    HeadlessTake locked(clock, lockedOutStream, lockedErrStream, {}, VeskEndpoint::prod());
    EXPECT_EQ(test::runSync(locked.run()), 1);
    EXPECT_TRUE(lockedErr.contains(QStringLiteral("VESK_ENDPOINT_LOCK=OFF"))) << lockedErr.toStdString();
    PersistenceController::setSupportDirectoryOverride(std::nullopt);
}

} // namespace
} // namespace vesk::app
