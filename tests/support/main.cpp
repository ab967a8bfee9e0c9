#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {

// Work a finished test left queued (a coroutine resumed after its stream
// ended or its wait was cancelled, an object deleted later) runs before the
// next test starts, so nothing of one test stays suspended into the next or
// past the end of the process.
class QueuedWorkDrain final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
};

} // namespace

// Every test executable runs on a Qt event loop so coroutines, timers and
// sockets behave as they do in the program.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new QueuedWorkDrain);
    return RUN_ALL_TESTS();
}
