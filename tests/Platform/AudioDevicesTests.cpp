#include "Platform/Linux/QtAudioInput.h"
#include "Platform/Sim/SimAudio.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

using namespace std::chrono_literals;
using namespace vesk;
using namespace vesk::platform;

namespace {

void putU16(QByteArray& out, quint16 v) {
    out.append(char(v & 0xff)).append(char(v >> 8));
}
void putU32(QByteArray& out, quint32 v) {
    putU16(out, quint16(v & 0xffff));
    putU16(out, quint16(v >> 16));
}

struct WavSpec {
    AudioFormat format;
    bool extensible = false;
    bool extraChunk = false;    // an odd-sized chunk before the data, to test padding
    qint64 declaredExtra = 0;   // data size declared larger than what follows
};

QByteArray wavBytes(const WavSpec& spec, const QByteArray& samples) {
    const auto& f = spec.format;
    QByteArray fmt;
    const quint16 plainTag = f.sampleType == AudioSampleType::int16 ? 1 : 3;
    putU16(fmt, spec.extensible ? 0xFFFE : plainTag);
    putU16(fmt, quint16(f.channelCount));
    putU32(fmt, quint32(f.sampleRate));
    putU32(fmt, quint32(f.sampleRate * f.bytesPerFrame()));
    putU16(fmt, quint16(f.bytesPerFrame()));
    putU16(fmt, quint16(f.bytesPerSample() * 8));
    if (spec.extensible) {
        putU16(fmt, 22);
        putU16(fmt, quint16(f.bytesPerSample() * 8));
        putU32(fmt, 0);
        putU16(fmt, plainTag);
        fmt.append(QByteArray::fromHex("000000001000800000aa00389b71"));
    }
    QByteArray body("WAVE");
    body.append("fmt ");
    putU32(body, quint32(fmt.size()));
    body.append(fmt);
    if (spec.extraChunk) {
        body.append("LIST");
        putU32(body, 3);
        body.append("abc").append('\0');
    }
    body.append("data");
    putU32(body, quint32(samples.size() + spec.declaredExtra));
    body.append(samples);
    QByteArray out("RIFF");
    putU32(out, quint32(body.size()));
    return out + body;
}

// A recognisable ramp: every sample differs from its neighbours and channels differ.
QByteArray rampSamples(const AudioFormat& format, qint64 frames) {
    QByteArray out(frames * format.bytesPerFrame(), Qt::Uninitialized);
    for (qint64 i = 0; i < frames * format.channelCount; ++i) {
        if (format.sampleType == AudioSampleType::int16) {
            const auto v = std::int16_t((i * 37) % 65536 - 32768);
            std::memcpy(out.data() + i * 2, &v, 2);
        } else {
            const float v = float((i % 2001) - 1000) / 1000.0f;
            std::memcpy(out.data() + i * 4, &v, 4);
        }
    }
    return out;
}

QString writeWav(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const auto path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

struct Delivery {
    QByteArray bytes;
    std::vector<qint64> frameCounts;
    std::vector<Duration> hostTimes;
    std::vector<Duration> deliveredAt;

    qint64 frames() const {
        qint64 n = 0;
        for (auto c : frameCounts) n += c;
        return n;
    }
};

AudioInputStream::BufferHandler recordInto(Delivery& d, const Clock& clock) {
    return [&d, &clock](const AudioBuffer& b) {
        d.bytes.append(static_cast<const char*>(b.data), b.frameCount * b.format.bytesPerFrame());
        d.frameCounts.push_back(b.frameCount);
        d.hostTimes.push_back(b.hostTime);
        d.deliveredAt.push_back(clock.uptime());
    };
}

} // namespace

// MARK: WAV parsing

TEST(WavAudio, ParsesIntegerAndFloatFilesWithTheirOwnFormat) {
    struct Case {
        const char* name;
        WavSpec spec;
        qint64 frames;
    };
    const std::vector<Case> cases{
        {"16-bit stereo 44.1 kHz", {{44100, 2, AudioSampleType::int16}}, 441},
        {"16-bit mono 16 kHz, extra chunk", {{16000, 1, AudioSampleType::int16}, false, true}, 17},
        {"float mono 48 kHz", {{48000, 1, AudioSampleType::float32}}, 100},
        {"extensible float 6 channels", {{96000, 6, AudioSampleType::float32}, true}, 9},
        {"extensible 16-bit, size left provisional", {{22050, 1, AudioSampleType::int16}, true, false, 1'000'000}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = rampSamples(c.spec.format, c.frames);
        const auto wav = WavAudio::parse(wavBytes(c.spec, samples));
        EXPECT_EQ(wav.format, c.spec.format);
        EXPECT_EQ(wav.frameCount(), c.frames);
        EXPECT_EQ(wav.samples, samples);
    }
}

TEST(WavAudio, RefusesWhatItCannotPlay) {
    const AudioFormat mono16{16000, 1, AudioSampleType::int16};
    auto good = wavBytes({mono16}, rampSamples(mono16, 4));

    auto notRiff = good;
    notRiff[0] = 'X';
    auto noData = good.left(good.indexOf("data"));
    auto bits24 = good;
    bits24[34] = 24; // bits per sample
    auto wrongBlock = good;
    wrongBlock[32] = 4; // block align of a stereo file
    auto zeroChannels = good;
    zeroChannels[22] = 0;

    const auto withRate = [&](quint32 rate) {
        AudioFormat format = mono16;
        format.sampleRate = rate;
        return wavBytes({format}, rampSamples(format, 4));
    };

    for (const auto& bytes : {notRiff, noData, bits24, wrongBlock, zeroChannels, QByteArray("RIFF"), withRate(1),
                              withRate(7999), withRate(384001), withRate(2877227009u)}) {
        EXPECT_THROW(WavAudio::parse(bytes), WavFormatError);
    }
    EXPECT_EQ(WavAudio::parse(withRate(8000)).format.sampleRate, 8000);
    EXPECT_EQ(WavAudio::parse(withRate(384000)).format.sampleRate, 384000);
    EXPECT_THROW(WavAudio::readFile(QStringLiteral("/nonexistent/take.wav")), WavFormatError);

    // A data chunk cut mid-frame keeps the whole frames only.
    const auto cut = WavAudio::parse(good.left(good.size() - 1));
    EXPECT_EQ(cut.frameCount(), 3);
}

// MARK: Simulated playback

class SimAudioPlayback : public ::testing::TestWithParam<AudioFormat> {};

TEST_P(SimAudioPlayback, DeliversEveryFileSampleInOrderAtItsPace) {
    const auto format = GetParam();
    QTemporaryDir dir;
    // A quarter second and a few frames: the last buffer is short.
    const qint64 frames = qint64(format.sampleRate) / 4 + 37;
    const auto samples = rampSamples(format, frames);
    const auto path = writeWav(dir, "take.wav", wavBytes({format}, samples));

    ManualClock clock;
    SimAudioSystem audio(clock);
    const auto id = audio.addDevice(
        SimAudioDevice{.uid = "sim-wav", .name = "WAV", .signal = WavAudio::readFile(path), .atEnd = SimSignalEnd::stop});
    ASSERT_EQ(audio.defaultInputDevice(), id);
    ASSERT_EQ(audio.device(id)->nativeFormat, format);

    auto stream = audio.makeInputStream();
    ASSERT_EQ(stream->open(std::nullopt), format);
    Delivery got;
    const auto start = clock.uptime();
    stream->start(recordInto(got, clock));

    const qint64 rate = qint64(format.sampleRate);
    const qint64 bufferFrames = rate / 100;
    clock.advance(9ms);
    EXPECT_EQ(got.frames(), 0) << "nothing before the first buffer is complete";
    for (auto elapsed = 9ms; elapsed < 400ms;) {
        clock.advance(7ms);
        elapsed += 7ms;
        // Whole buffers as soon as their last frame is due; the short last one once the file is due.
        const qint64 dueFrames = elapsed.count() * rate / 1000;
        const qint64 expected = dueFrames >= frames ? frames : dueFrames / bufferFrames * bufferFrames;
        ASSERT_EQ(got.frames(), expected) << "at " << elapsed.count() << " ms";
    }

    EXPECT_EQ(got.bytes, samples);
    ASSERT_EQ(got.frameCounts.size(), std::size_t(frames / bufferFrames + 1));
    EXPECT_EQ(got.frameCounts.back(), frames % bufferFrames);
    qint64 before = 0;
    for (std::size_t i = 0; i < got.frameCounts.size(); ++i) {
        EXPECT_EQ(got.hostTimes[i], start + Duration(before * 1'000'000'000 / rate)) << "buffer " << i;
        before += got.frameCounts[i];
        EXPECT_GE(got.deliveredAt[i], start + Duration(before * 1'000'000'000 / rate)) << "early buffer " << i;
    }
    EXPECT_TRUE(stream->isRunning()) << "a finished file leaves the stream open until stop()";
    stream->stop();
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

namespace vesk::platform {
void PrintTo(const AudioFormat& f, std::ostream* os) {
    *os << f.sampleRate << " Hz, " << f.channelCount << " channels, "
        << (f.sampleType == AudioSampleType::int16 ? "int16" : "float32");
}
} // namespace vesk::platform

INSTANTIATE_TEST_SUITE_P(Formats, SimAudioPlayback,
                         ::testing::Values(AudioFormat{44100, 2, AudioSampleType::int16},
                                           AudioFormat{16000, 1, AudioSampleType::int16},
                                           AudioFormat{48000, 1, AudioSampleType::float32}),
                         [](const ::testing::TestParamInfo<AudioFormat>& info) {
                             const auto& f = info.param;
                             return std::to_string(int(f.sampleRate)) + "Hz_" + std::to_string(f.channelCount) + "ch_" +
                                    (f.sampleType == AudioSampleType::int16 ? "int16" : "float32");
                         });

TEST(SimAudio, ConvertsSampleTypesButNotRatesOrChannels) {
    const AudioFormat native{16000, 1, AudioSampleType::int16};
    const auto samples = rampSamples(native, 160);
    ManualClock clock;
    SimAudioSystem audio(clock);
    const auto id = audio.addDevice(SimAudioDevice{.uid = "u", .name = "n", .signal = WavAudio::parse(wavBytes({native}, samples))});

    auto stream = audio.makeInputStream();
    EXPECT_THROW(stream->open(id, AudioFormat{48000, 1, AudioSampleType::int16}), AudioInputError);
    EXPECT_THROW(stream->open(id, AudioFormat{16000, 2, AudioSampleType::int16}), AudioInputError);
    const AudioFormat asFloat{16000, 1, AudioSampleType::float32};
    ASSERT_EQ(stream->open(id, asFloat), asFloat);

    std::vector<float> got;
    stream->start([&](const AudioBuffer& b) {
        auto s = b.float32Samples();
        got.insert(got.end(), s.begin(), s.end());
    });
    clock.advance(10ms);
    ASSERT_EQ(got.size(), 160u);
    for (int i = 0; i < 160; ++i) {
        std::int16_t original;
        std::memcpy(&original, samples.constData() + i * 2, 2);
        ASSERT_EQ(got[i], float(original) / 32768.0f);
    }
}

TEST(SimAudio, WhatFollowsTheEndOfAFileAndGeneratedSignals) {
    const AudioFormat native{16000, 1, AudioSampleType::int16};
    const auto samples = rampSamples(native, 250); // not a whole number of 160-frame buffers
    ManualClock clock;
    SimAudioSystem audio(clock);
    const auto wav = WavAudio::parse(wavBytes({native}, samples));
    const auto looping = audio.addDevice(SimAudioDevice{.uid = "loop", .name = "loop", .signal = wav, .atEnd = SimSignalEnd::loop});
    const auto quiet = audio.addDevice(SimAudioDevice{.uid = "quiet", .name = "quiet", .signal = wav});
    const auto sine = audio.addDevice(SimAudioDevice{.uid = "sine", .name = "sine", .nativeFormat = native,
                                                     .signal = SimSine{1000, 0.5}, .bufferFrames = 80});

    Delivery loopGot, quietGot, sineGot;
    auto a = audio.makeInputStream(), b = audio.makeInputStream(), c = audio.makeInputStream();
    a->open(looping);
    b->open(quiet);
    c->open(sine);
    a->start(recordInto(loopGot, clock));
    b->start(recordInto(quietGot, clock));
    c->start(recordInto(sineGot, clock));
    EXPECT_EQ(audio.runningStreamCount(), 3);
    clock.advance(40ms); // 640 frames

    ASSERT_EQ(loopGot.bytes.size(), 640 * 2);
    EXPECT_EQ(loopGot.bytes, samples + samples + samples.left((640 - 500) * 2));
    ASSERT_EQ(quietGot.bytes.size(), 640 * 2);
    EXPECT_EQ(quietGot.bytes, samples + QByteArray((640 - 250) * 2, '\0'));
    ASSERT_EQ(sineGot.frameCounts, std::vector<qint64>(8, 80));
    for (int n = 0; n < 640; ++n) {
        std::int16_t v;
        std::memcpy(&v, sineGot.bytes.constData() + n * 2, 2);
        const float expected = float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(n) / 16000.0));
        ASSERT_EQ(v, std::int16_t(std::lrint(double(expected) * 32768.0))) << n;
    }
}

TEST(SimAudio, InjectedStartFailuresThrowTheirCodeAndLeaveTheStreamStartable) {
    ManualClock clock;
    SimAudioSystem audio(clock);
    const auto builtIn = audio.addDevice(SimAudioDevice{.uid = "built-in", .name = "Built-in"});
    const auto usb = audio.addDevice(SimAudioDevice{.uid = "usb", .name = "USB", .transport = AudioTransport::usb});
    audio.failNextStarts(AudioInputErrorCode::startFailed, 2, usb);

    auto onBuiltIn = audio.makeInputStream();
    EXPECT_THROW(onBuiltIn->start({}), AudioInputError) << "start before open";
    onBuiltIn->open(builtIn);
    EXPECT_NO_THROW(onBuiltIn->start({})) << "the injection names the other device";
    EXPECT_THROW(onBuiltIn->open(usb), AudioInputError) << "open while running";

    auto onUsb = audio.makeInputStream();
    onUsb->open(usb);
    int buffers = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            onUsb->start([&](const AudioBuffer&) { ++buffers; });
            ADD_FAILURE() << "attempt " << attempt << " should fail";
        } catch (const AudioInputError& e) {
            EXPECT_EQ(e.code(), AudioInputErrorCode::startFailed);
        }
        EXPECT_FALSE(onUsb->isRunning());
    }
    onUsb->start([&](const AudioBuffer&) { ++buffers; });
    clock.advance(30ms);
    EXPECT_EQ(buffers, 3);
}

TEST(SimAudio, PermissionGatesStartsAndARequestIsAnsweredOnTheClock) {
    ManualClock clock;
    SimMicrophonePermission permission(clock, MicrophonePermissionStatus::notDetermined);
    SimAudioSystem audio(clock, &permission);
    audio.addDevice(SimAudioDevice{.uid = "mic", .name = "Mic"});
    auto stream = audio.makeInputStream();
    stream->open(std::nullopt);
    try {
        stream->start({});
        ADD_FAILURE() << "not authorized yet";
    } catch (const AudioInputError& e) {
        EXPECT_EQ(e.code(), AudioInputErrorCode::permissionDenied);
    }

    permission.setRequestAnswer(true, 2s);
    auto request = permission.request();
    clock.advance(1999ms);
    EXPECT_EQ(permission.status(), MicrophonePermissionStatus::notDetermined);
    clock.advance(1ms);
    EXPECT_TRUE(test::runSync(std::move(request)));
    EXPECT_EQ(permission.status(), MicrophonePermissionStatus::authorized);
    EXPECT_NO_THROW(stream->start({}));

    permission.setStatus(MicrophonePermissionStatus::restricted);
    EXPECT_FALSE(test::runSync(permission.request())) << "a decided status is answered at once";
    EXPECT_EQ(permission.requestCount(), 2);
}

TEST(SimAudio, AConfigurationChangeStopsTheStreamAndReopeningYieldsTheNewFormat) {
    ManualClock clock;
    SimAudioSystem audio(clock);
    int changed = 0;
    QObject::connect(&audio, &AudioDeviceCatalog::changed, [&] { ++changed; });
    const auto id = audio.addDevice(SimAudioDevice{.uid = "usb", .name = "Headset", .transport = AudioTransport::usb,
                                                   .nativeFormat = {44100, 2, AudioSampleType::float32}});
    auto stream = audio.makeInputStream();
    stream->open(id);
    int changes = 0, buffers = 0;
    stream->setConfigurationChangeHandler([&] { ++changes; });
    stream->start([&](const AudioBuffer&) { ++buffers; });
    clock.advance(20ms);
    ASSERT_EQ(buffers, 2);

    const AudioFormat handsFree{16000, 1, AudioSampleType::int16};
    audio.changeConfiguration(id, handsFree);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(stream->isRunning());
    clock.advance(50ms);
    EXPECT_EQ(buffers, 2) << "no buffer after the change";
    EXPECT_EQ(changed, 2); // added, then reformatted

    EXPECT_EQ(stream->open(id), handsFree);
    stream->start([&](const AudioBuffer& b) {
        ++buffers;
        EXPECT_EQ(b.format, handsFree);
        EXPECT_EQ(b.frameCount, 160);
    });
    clock.advance(10ms);
    EXPECT_EQ(buffers, 3);
}

TEST(SimAudio, RemovingADeviceLosesItsStreamsAndMovesTheDefault) {
    ManualClock clock;
    SimAudioSystem audio(clock);
    const auto first = audio.addDevice(SimAudioDevice{.uid = "a", .name = "A"});
    const auto second = audio.addDevice(SimAudioDevice{.uid = "b", .name = "B", .transport = AudioTransport::bluetooth});
    EXPECT_EQ(audio.deviceWithUid("b")->id, second);
    EXPECT_EQ(audio.deviceWithUid(""), std::nullopt);
    int changed = 0;
    QObject::connect(&audio, &AudioDeviceCatalog::changed, [&] { ++changed; });

    auto onFirst = audio.makeInputStream(), onSecond = audio.makeInputStream();
    onFirst->open(first);
    onSecond->open(second);
    std::vector<AudioInputErrorCode> errors;
    onFirst->setErrorHandler([&](const AudioInputError& e) { errors.push_back(e.code()); });
    onSecond->setErrorHandler([&](const AudioInputError& e) { errors.push_back(e.code()); });
    onFirst->start({});
    onSecond->start({});

    audio.removeDevice(first);
    EXPECT_EQ(errors, std::vector{AudioInputErrorCode::deviceLost});
    EXPECT_FALSE(onFirst->isRunning());
    EXPECT_TRUE(onSecond->isRunning());
    EXPECT_EQ(audio.defaultInputDevice(), second);
    EXPECT_EQ(changed, 1);
    EXPECT_THROW(onFirst->start({}), AudioInputError) << "its device is gone";

    audio.removeDevice(second);
    EXPECT_EQ(audio.defaultInputDevice(), std::nullopt);
    try {
        audio.makeInputStream()->open(std::nullopt);
        ADD_FAILURE() << "no default input";
    } catch (const AudioInputError& e) {
        EXPECT_EQ(e.code(), AudioInputErrorCode::noDevice);
    }
}

TEST(SimAudio, ACallbackMayStopItsOwnStream) {
    ManualClock clock;
    SimAudioSystem audio(clock);
    audio.addDevice(SimAudioDevice{.uid = "mic", .name = "Mic"});
    auto stream = audio.makeInputStream();
    stream->open(std::nullopt);
    int buffers = 0;
    stream->start([&](const AudioBuffer&) {
        if (++buffers == 2) stream->stop();
    });
    clock.advance(100ms);
    EXPECT_EQ(buffers, 2);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(SimAudio, AStreamStartedOnAnotherThreadDeliversOnTheSystemsThread) {
    ManualClock clock;
    SimAudioSystem audio(clock);
    audio.addDevice(SimAudioDevice{.uid = "mic", .name = "Mic"});
    auto stream = audio.makeInputStream();
    std::vector<Qt::HANDLE> threads;
    std::thread([&] {
        stream->open(std::nullopt);
        stream->start([&](const AudioBuffer&) { threads.push_back(QThread::currentThreadId()); });
    }).join();
    QCoreApplication::processEvents(); // the first timer is set up on this thread
    clock.advance(30ms);
    EXPECT_EQ(threads, std::vector<Qt::HANDLE>(3, QThread::currentThreadId()));
}

TEST(SimAudio, PlaysInRealTimeOnTheSystemClock) {
    const AudioFormat format{16000, 1, AudioSampleType::int16};
    const auto samples = rampSamples(format, 800); // 50 ms
    SystemClock clock;
    SimAudioSystem audio(clock);
    audio.addDevice(SimAudioDevice{.uid = "wav", .name = "WAV", .signal = WavAudio::parse(wavBytes({format}, samples)),
                                   .atEnd = SimSignalEnd::stop});
    auto stream = audio.makeInputStream();
    stream->open(std::nullopt);
    QEventLoop loop;
    QByteArray got;
    stream->start([&](const AudioBuffer& b) {
        got.append(static_cast<const char*>(b.data), b.frameCount * 2);
        if (got.size() == samples.size()) loop.quit();
    });
    QTimer::singleShot(10s, &loop, &QEventLoop::quit); // only a guard against hanging
    loop.exec();
    EXPECT_EQ(got, samples);
}

// MARK: Qt backend

TEST(QtAudioInput, GuessesTransportFromTheSoundServersName) {
    using T = AudioTransport;
    const std::vector<std::pair<QByteArray, std::optional<T>>> cases{
        {"alsa_input.pci-0000_00_1f.3.analog-stereo", T::builtIn},
        {"alsa_input.usb-Blue_Microphones_Yeti-00.analog-stereo", T::usb},
        {"bluez_input.00_11_22_33_44_55.0", T::bluetooth},
        {"alsa_output.pci-0000_00_1f.3.analog-stereo.monitor", T::virtual_},
        {"some-virtual-sink", std::nullopt},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(QtAudioDeviceCatalog::transportFromDeviceId(id), expected) << id.constData();
}

TEST(QtAudioInput, OpensTheDefaultInputOrSaysThereIsNone) {
    SystemClock clock;
    QtAudioDeviceCatalog catalog(clock);
    auto stream = catalog.makeInputStream();
    if (!catalog.defaultInputDevice()) {
        try {
            stream->open(std::nullopt);
            ADD_FAILURE() << "no device here";
        } catch (const AudioInputError& e) {
            EXPECT_EQ(e.code(), AudioInputErrorCode::noDevice);
        }
        GTEST_SKIP() << "no audio input on this machine";
    }
    const auto format = stream->open(std::nullopt);
    EXPECT_EQ(format.sampleType, AudioSampleType::int16);
    EXPECT_TRUE(format.isValid());
    EXPECT_THROW(catalog.makeInputStream()->start({}), AudioInputError);
}
