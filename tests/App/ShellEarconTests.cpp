#include "App/Shell/EarconPlayers.h"

#include <QDir>
#include <QFile>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::app;

namespace {

// A short 16-bit mono tone as a RIFF/WAVE file.
QByteArray tone() {
    QByteArray samples(1600 * 2, '\0');
    QByteArray wav;
    auto u32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    wav.append("RIFF");
    u32(36 + samples.size());
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    wav.append("data");
    u32(samples.size());
    wav.append(samples);
    return wav;
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(ShellEarcons, LoadsWhatIsThereAndPlaysFromTheStart) {
    QTemporaryDir resources;
    QDir(resources.path()).mkdir("Earcons");
    for (const char* name : {"stop", "complete", "soften", "blocked", "notify"})
        write(resources.filePath(QString("Earcons/%1.wav").arg(name)), tone());
    write(resources.filePath("start.wav"), tone());                            // only at the top level
    write(resources.filePath("Earcons/error.wav"), QByteArray("not a wave")); // unreadable

    BundledEarconPlayer player{QDir(resources.path())};
    int scheduled = 0;
    player.schedulePlayback = [&scheduled](std::function<void()> work) {
        ++scheduled;
        work();
    };

    EXPECT_NE(player.sound(EarconID::start), nullptr);
    EXPECT_EQ(player.sound(EarconID::error), nullptr);
    EXPECT_EQ(player.sound(EarconID::none), nullptr);
    for (EarconID id : {EarconID::start, EarconID::stop, EarconID::complete})
        EXPECT_FLOAT_EQ(player.sound(id)->volume(), 1.0f);
    for (EarconID id : {EarconID::soften, EarconID::blocked, EarconID::notify})
        EXPECT_FLOAT_EQ(player.sound(id)->volume(), 0.2f);

    player.play(EarconID::none);
    player.play(EarconID::error);
    EXPECT_EQ(scheduled, 0);
    player.play(EarconID::complete);
    player.play(EarconID::complete);
    player.play(EarconID::stop);
    EXPECT_EQ(scheduled, 3);
}
