#include "PrivateSessionBus.h"
#include "PrivateSoundServer.h"

#include "Audio/AudioTestSupport.h"
#include "Platform/Linux/QtAudioInput.h"
#include "VeskKit/Audio/AudioCapture.h"
#include "VeskKit/Audio/AudioInputDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::platform;
using namespace vesk::test;

namespace {

const QString defaultMic = QStringLiteral("vesk_mic");

double rmsOfFullScale(const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (auto s : samples) sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size())) / 32768.0;
}

// Samples of the frames from a little after the tone first reaches the source.
std::vector<std::int16_t> toneSamples(const std::vector<QByteArray>& frames) {
    auto first = std::find_if(frames.begin(), frames.end(), [](const QByteArray& f) { return rmsOfFullScale(samplesOf(f)) > 0.1; });
    first += std::min<std::ptrdiff_t>(5, frames.end() - first);
    return samplesOf(concat(std::vector<QByteArray>(first, frames.end())));
}

// From rising zero crossings, with a little hysteresis against noise.
double pitchHertz(const std::vector<std::int16_t>& samples) {
    int rising = 0;
    bool below = false;
    for (auto s : samples) {
        if (s < -500) below = true;
        if (below && s > 500) {
            ++rising;
            below = false;
        }
    }
    return samples.empty() ? 0 : rising * double(PcmFormat::sampleRate) / double(samples.size());
}

// One sound server for the whole suite: QtMultimedia connects to a server
// once per process.
class MicrophoneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"pulseaudio", "pactl", "paplay"}) {
            QString message;
            if (!requireTool(QString::fromLatin1(tool), message)) return;
        }
        server = std::make_unique<PrivateSoundServer>();
        started = server->start() && server->addMicrophone(defaultMic) && server->setDefaultMicrophone(defaultMic);
        if (started) server->useInThisProcess();
    }

    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        VESK_REQUIRE_TOOL("pulseaudio");
        VESK_REQUIRE_TOOL("pactl");
        VESK_REQUIRE_TOOL("paplay");
        ASSERT_TRUE(started) << "the private sound server did not start: " << server->error().toStdString();
        catalog = std::make_unique<QtAudioDeviceCatalog>(clock);
        AudioInputDevices::setCatalog(catalog.get());
        ASSERT_TRUE(pumpUntil([] { return AudioInputDevices::deviceID(defaultMic).has_value(); }, 10s))
            << "the sound server's source is not listed";
    }

    void TearDown() override {
        // An external input is parked warm after a take; claiming for no device releases it.
        await(holder.claim(std::nullopt));
        AudioInputDevices::setCatalog(nullptr);
    }

    std::shared_ptr<AudioCapture> makeCapture(std::optional<AudioDeviceId> device = {}) {
        return AudioCapture::create({.clock = clock,
                                     .catalog = *catalog,
                                     .meter = meter,
                                     .warmHolder = holder,
                                     .processState = processState,
                                     .preparedGraphs = slot},
                                    device);
    }

    // A microphone that shows in the device list; its module and device id.
    std::pair<int, AudioDeviceId> addMicrophone(const QString& name) {
        const auto module = server->addMicrophone(name);
        EXPECT_TRUE(module) << server->error().toStdString();
        EXPECT_TRUE(pumpUntil([&] { return AudioInputDevices::deviceID(name).has_value(); }, 10s)) << name.toStdString();
        return {module.value_or(-1), AudioInputDevices::deviceID(name).value_or(0)};
    }

    static inline std::unique_ptr<PrivateSoundServer> server;
    static inline bool started = false;

    SystemClock clock;
    std::unique_ptr<QtAudioDeviceCatalog> catalog;
    AudioLevelMeter meter;
    WarmCaptureHolder holder{clock};
    CaptureProcessState processState;
    CaptureSessionInputUnit::Slot slot;
};

} // namespace

TEST_F(MicrophoneTest, TheDefaultSourceDeliversTheToneAsExactFramesOfItsLevelAndPitch) {
    ASSERT_TRUE(server->playTone(440, 0.5, 30)) << server->error().toStdString();
    EXPECT_EQ(AudioInputDevices::defaultInputDeviceID(), AudioInputDevices::deviceID(defaultMic));

    auto capture = makeCapture();
    auto reader = FrameReader::start(await(capture->start()));
    ASSERT_TRUE(pumpUntil([&] { return reader->values.size() >= 100; }, 10s)) << reader->values.size();
    await(capture->stop());
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }));

    for (const auto& frame : reader->values) ASSERT_EQ(frame.size(), PcmFormat::bytesPerFrame);
    const auto samples = toneSamples(reader->values);
    ASSERT_GE(samples.size(), std::size_t(50 * PcmFormat::samplesPerFrame));
    // A sine of amplitude A has an RMS of A / sqrt(2); both hops of rate
    // conversion keep it within a few per cent.
    EXPECT_NEAR(rmsOfFullScale(samples), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(pitchHertz(samples), 440.0, 4.0);
}

TEST_F(MicrophoneTest, AddedAndRemovedSourcesShowInTheDeviceList) {
    int changes = 0;
    InputDeviceObserver observer([&] { ++changes; }, catalog.get());
    observer.start();

    const QString name = QStringLiteral("vesk_second_mic");
    const auto [module, id] = addMicrophone(name);
    ASSERT_NE(id, 0u);
    EXPECT_GT(changes, 0);
    const auto info = catalog->device(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->uid, name);
    EXPECT_FALSE(info->name.isEmpty());
    EXPECT_TRUE(AudioFormat::isSupportedRate(info->nativeFormat.sampleRate));
    EXPECT_GT(info->nativeFormat.channelCount, 0);
    EXPECT_EQ(info->nativeFormat.sampleType, AudioSampleType::int16);
    // Neither the added source nor the tone sink's bare monitor takes the default.
    EXPECT_EQ(AudioInputDevices::defaultInputDeviceID(), AudioInputDevices::deviceID(defaultMic));
    EXPECT_FALSE(AudioInputDevices::deviceID(QStringLiteral("vesk_tone.monitor")));

    ASSERT_TRUE(server->removeMicrophone(module)) << server->error().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !AudioInputDevices::deviceID(name); }, 10s));
    EXPECT_FALSE(AudioInputDevices::uid(id));
    EXPECT_TRUE(MicSelection::isMissing(name, AudioInputDevices::all()));

    // The same source back again keeps its id for the life of the process.
    const auto [again, sameId] = addMicrophone(name);
    EXPECT_EQ(sameId, id);
    EXPECT_TRUE(server->removeMicrophone(again));
}

TEST_F(MicrophoneTest, ASourceThatDisappearsMidTakeEndsTheCapture) {
    ASSERT_TRUE(server->playTone(440, 0.5, 30)) << server->error().toStdString();
    const auto [module, id] = addMicrophone(QStringLiteral("vesk_unplugged_mic"));
    ASSERT_NE(id, 0u);

    auto capture = makeCapture(id);
    auto reader = FrameReader::start(await(capture->start()));
    ASSERT_TRUE(pumpUntil([&] { return reader->values.size() >= 10; }, 10s));
    EXPECT_EQ(capture->boundDeviceID(), id);

    ASSERT_TRUE(server->removeMicrophone(module)) << server->error().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return reader->ended; }, 10s)) << "the capture outlived its device";
    EXPECT_FALSE(capture->isCapturing());
    // Released, not parked: nothing keeps a vanished device warm.
    EXPECT_FALSE(holder.isHolding());
    for (const auto& frame : reader->values) EXPECT_EQ(frame.size(), PcmFormat::bytesPerFrame);
}

TEST_F(MicrophoneTest, ARunningStreamReportsTheLossOfItsDeviceOnce) {
    const auto [module, id] = addMicrophone(QStringLiteral("vesk_stream_mic"));
    ASSERT_NE(id, 0u);
    auto stream = catalog->makeInputStream();
    stream->open(id);
    // Handlers run on the stream's thread.
    std::mutex mutex;
    std::vector<AudioInputErrorCode> errors;
    const auto reported = [&] {
        std::lock_guard lock(mutex);
        return errors;
    };
    std::atomic<int> buffers{0};
    stream->setErrorHandler([&](const AudioInputError& error) {
        std::lock_guard lock(mutex);
        errors.push_back(error.code());
    });
    stream->start([&](const AudioBuffer& buffer) {
        if (buffer.frameCount > 0) ++buffers;
    });
    ASSERT_TRUE(pumpUntil([&] { return buffers.load() > 0; }, 10s));

    ASSERT_TRUE(server->removeMicrophone(module)) << server->error().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !reported().empty(); }, 10s)) << "the loss was never reported";
    EXPECT_FALSE(stream->isRunning());
    // Later changes of the device list report nothing more.
    const auto [other, otherId] = addMicrophone(QStringLiteral("vesk_other_mic"));
    EXPECT_TRUE(server->removeMicrophone(other));
    pumpEvents(20);
    EXPECT_EQ(reported(), std::vector<AudioInputErrorCode>{AudioInputErrorCode::deviceLost});
    // Opening the vanished device again says it is gone.
    try {
        stream->open(id);
        ADD_FAILURE() << "opened a device that is gone";
    } catch (const AudioInputError& error) {
        EXPECT_EQ(error.code(), AudioInputErrorCode::noDevice);
    }
}
