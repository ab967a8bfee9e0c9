#pragma once

#include "Platform/Clock.h"
#include "Platform/Sim/SimAudio.h"
#include "VeskKit/Core/AsyncStream.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vesk::test {

using namespace std::chrono_literals;

inline void pumpEvents(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Moves manual time forward in steps, letting the event loop run between
// them, as real time would with buffers, hand-overs and timers interleaved.
inline void advanceTime(ManualClock& clock, Duration total, Duration step = 10ms) {
    // Work posted to this thread (a device scheduling its first buffer) runs
    // before time moves on.
    pumpEvents(2);
    for (Duration done{0}; done < total; done += step) {
        clock.advance(std::min(step, total - done));
        pumpEvents(2);
    }
    pumpEvents(3);
}

// Drives a task to its end on the event loop (advancing `clock` by `step`
// per round when given) and returns its value or rethrows its error.
template <typename T>
T await(QCoro::Task<T> task, ManualClock* clock = nullptr, Duration step = 10ms) {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    std::exception_ptr error;
    bool done = false;
    // Named: the coroutine reads its captures through the closure object.
    auto body = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto wrapper = body();
    QElapsedTimer timer;
    timer.start();
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done) break;
        if (clock) {
            // Workers (device opening, calibration) get a moment per step of manual time.
            QThread::usleep(500);
            clock->advance(step);
        }
        if (timer.elapsed() > 10000) throw std::runtime_error("task did not finish");
    }
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Reads a stream to its end in the background.
template <typename T>
struct StreamReader {
    std::vector<T> values;
    bool ended = false;

    static std::shared_ptr<StreamReader> start(AsyncStream<T> stream) {
        auto reader = std::make_shared<StreamReader>();
        [](std::shared_ptr<StreamReader> r, AsyncStream<T> s) -> QCoro::Task<void> {
            while (auto value = co_await s.next()) r->values.push_back(std::move(*value));
            r->ended = true;
        }(reader, std::move(stream));
        return reader;
    }
};
using FrameReader = StreamReader<QByteArray>;

inline QByteArray concat(const std::vector<QByteArray>& frames) {
    QByteArray out;
    for (const auto& f : frames) out += f;
    return out;
}

// Interleaved samples of a simulated WAV device.
inline platform::WavAudio int16Wav(double rate, int channels, const std::vector<std::int16_t>& samples) {
    platform::WavAudio wav;
    wav.format = {rate, channels, platform::AudioSampleType::int16};
    wav.samples = QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 2));
    return wav;
}

// A 16 kHz mono ramp that never repeats within `frames` samples' reach.
inline std::vector<std::int16_t> rampSamples(int count) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out[std::size_t(i)] = static_cast<std::int16_t>((i * 7) % 65536 - 32768);
    return out;
}

inline std::vector<std::int16_t> samplesOf(const QByteArray& bytes) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(bytes.size() / 2));
    if (!out.empty()) std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

} // namespace vesk::test
