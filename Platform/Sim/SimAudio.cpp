#include "Platform/Sim/SimAudio.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

namespace vesk::platform {

// Samples are copied between files and buffers byte for byte.
static_assert(std::endian::native == std::endian::little, "the simulated audio assumes a little-endian host");

// MARK: WAV

namespace {

quint16 readU16(const char* p) {
    return static_cast<quint16>(static_cast<quint8>(p[0]) | (static_cast<quint8>(p[1]) << 8));
}

quint32 readU32(const char* p) {
    return static_cast<quint32>(readU16(p)) | (static_cast<quint32>(readU16(p + 2)) << 16);
}

constexpr quint16 formatPCM = 1;
constexpr quint16 formatFloat = 3;
constexpr quint16 formatExtensible = 0xFFFE;

} // namespace

std::int64_t WavAudio::frameCount() const {
    const auto bytesPerFrame = format.bytesPerFrame();
    return bytesPerFrame > 0 ? samples.size() / bytesPerFrame : 0;
}

WavAudio WavAudio::parse(const QByteArray& bytes) {
    const qint64 size = bytes.size();
    const char* base = bytes.constData();
    if (size < 12 || std::memcmp(base, "RIFF", 4) != 0 || std::memcmp(base + 8, "WAVE", 4) != 0)
        throw WavFormatError("not a RIFF/WAVE file");

    std::optional<WavAudio> parsed;
    const char* data = nullptr;
    qint64 dataSize = 0;
    qint64 offset = 12;
    while (offset + 8 <= size) {
        const char* id = base + offset;
        const qint64 declared = readU32(base + offset + 4);
        const qint64 bodyStart = offset + 8;
        // Writers that stream leave sizes provisional: trust the file's end over the header.
        const qint64 available = std::min(declared, size - bodyStart);
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (available < 16) throw WavFormatError("format chunk too short");
            const char* fmt = base + bodyStart;
            quint16 tag = readU16(fmt);
            const quint16 channels = readU16(fmt + 2);
            const quint32 rate = readU32(fmt + 4);
            const quint16 blockAlign = readU16(fmt + 12);
            const quint16 bits = readU16(fmt + 14);
            if (tag == formatExtensible) {
                if (available < 26) throw WavFormatError("extensible format chunk too short");
                tag = readU16(fmt + 24); // the sub-format GUID starts with the plain tag
            }
            WavAudio wav;
            if (tag == formatPCM && bits == 16) {
                wav.format.sampleType = AudioSampleType::int16;
            } else if (tag == formatFloat && bits == 32) {
                wav.format.sampleType = AudioSampleType::float32;
            } else {
                throw WavFormatError("unsupported sample format (16-bit integer or 32-bit float PCM only)");
            }
            wav.format.channelCount = channels;
            wav.format.sampleRate = rate;
            if (!wav.format.isValid()) throw WavFormatError("no channels or no sample rate");
            if (!AudioFormat::isSupportedRate(rate))
                throw WavFormatError("sample rate " + std::to_string(rate) + " Hz is outside 8-384 kHz");
            if (blockAlign != wav.format.bytesPerFrame()) throw WavFormatError("block size disagrees with format");
            parsed = std::move(wav);
        } else if (std::memcmp(id, "data", 4) == 0 && !data) {
            data = base + bodyStart;
            dataSize = available;
        }
        // Chunks are padded to an even size.
        offset = bodyStart + declared + (declared & 1);
    }
    if (!parsed) throw WavFormatError("no format chunk");
    if (!data) throw WavFormatError("no data chunk");
    const qint64 wholeFrames = dataSize / parsed->format.bytesPerFrame();
    parsed->samples = QByteArray(data, wholeFrames * parsed->format.bytesPerFrame());
    return std::move(*parsed);
}

WavAudio WavAudio::readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw WavFormatError("cannot open " + path.toStdString());
    return parse(file.readAll());
}

// MARK: Permission

SimMicrophonePermission::SimMicrophonePermission(Clock& clock, MicrophonePermissionStatus initial)
    : m_clock(clock), m_status(initial) {}

MicrophonePermissionStatus SimMicrophonePermission::status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

QCoro::Task<bool> SimMicrophonePermission::request() {
    bool grant;
    Duration delay;
    {
        std::lock_guard lock(m_mutex);
        ++m_requests;
        if (m_status != MicrophonePermissionStatus::notDetermined)
            co_return m_status == MicrophonePermissionStatus::authorized;
        grant = m_grant;
        delay = m_delay;
    }
    if (delay > Duration::zero()) co_await m_clock.sleep(delay);
    std::lock_guard lock(m_mutex);
    // The user may have been asked elsewhere meanwhile; the first answer stands.
    if (m_status == MicrophonePermissionStatus::notDetermined)
        m_status = grant ? MicrophonePermissionStatus::authorized : MicrophonePermissionStatus::denied;
    co_return m_status == MicrophonePermissionStatus::authorized;
}

void SimMicrophonePermission::setStatus(MicrophonePermissionStatus status) {
    std::lock_guard lock(m_mutex);
    m_status = status;
}

void SimMicrophonePermission::setRequestAnswer(bool grant, Duration delay) {
    std::lock_guard lock(m_mutex);
    m_grant = grant;
    m_delay = delay;
}

int SimMicrophonePermission::requestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// MARK: Shared state

namespace {

struct DeviceEntry {
    AudioDeviceId id;
    SimAudioDevice spec;

    AudioDeviceInfo info() const { return {id, spec.uid, spec.name, spec.transport, spec.nativeFormat}; }
};

struct StartInjection {
    AudioInputErrorCode code;
    std::optional<AudioDeviceId> device;
    int remaining;
};

struct StreamCore;

} // namespace

struct SimAudioSystem::Shared {
    Shared(Clock& c, MicrophonePermission* p, QObject* h) : clock(c), permission(p), home(h) {}

    Clock& clock;
    MicrophonePermission* permission;
    QPointer<QObject> home; // the thread whose Clock timers pace delivery

    mutable std::mutex mutex;
    std::vector<DeviceEntry> devices;
    std::optional<AudioDeviceId> defaultDevice;
    std::vector<StartInjection> injections;
    std::vector<std::weak_ptr<StreamCore>> streams;
    AudioDeviceId nextId = 1;
};

namespace {

qint64 framesToNs(qint64 frames, qint64 rate, bool roundUp) {
    const qint64 scaled = frames * 1'000'000'000;
    return roundUp ? (scaled + rate - 1) / rate : scaled / rate;
}

float toFloat(std::int16_t s) {
    return static_cast<float>(s) / 32768.0f;
}

std::int16_t toInt16(float x) {
    const long v = std::lrint(static_cast<double>(x) * 32768.0);
    return static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L));
}

// One running or stopped capture; shared with the Clock's timers, which hold it weakly.
struct StreamCore : std::enable_shared_from_this<StreamCore> {
    explicit StreamCore(std::shared_ptr<SimAudioSystem::Shared> s) : shared(std::move(s)) {}

    std::shared_ptr<SimAudioSystem::Shared> shared;
    // Held through every callback, so stop() from another thread waits for
    // one in flight; recursive so a callback may stop its own stream.
    mutable std::recursive_mutex mutex;

    std::optional<AudioDeviceId> device;
    SimAudioDevice source;
    AudioFormat format;
    qint64 rate = 0;
    qint64 bufferFrames = 0;

    bool running = false;
    std::uint64_t generation = 0;
    Duration startUptime{0};
    qint64 delivered = 0;
    TimerHandle timer;
    std::vector<std::byte> scratch;

    AudioInputStream::BufferHandler onBuffer;
    AudioInputStream::ErrorHandler onError;
    AudioInputStream::ConfigurationChangeHandler onConfigurationChange;

    const WavAudio* wav() const { return std::get_if<WavAudio>(&source.signal); }

    // Frames of the next delivery; 0 when a WAV that stops at its end is done.
    qint64 nextChunkLocked() const {
        if (auto* w = wav(); w && source.atEnd == SimSignalEnd::stop)
            return std::clamp<qint64>(w->frameCount() - delivered, 0, bufferFrames);
        return bufferFrames;
    }

    // Interleaved samples of frames [first, first + count) in the stream's format.
    void renderLocked(qint64 first, qint64 count) {
        const int channels = format.channelCount;
        const bool asInt16 = format.sampleType == AudioSampleType::int16;
        scratch.resize(static_cast<std::size_t>(count * format.bytesPerFrame()));
        auto* outI = reinterpret_cast<std::int16_t*>(scratch.data());
        auto* outF = reinterpret_cast<float*>(scratch.data());
        auto put = [&](qint64 index, float f, std::optional<std::int16_t> exact) {
            if (asInt16) outI[index] = exact ? *exact : toInt16(f);
            else outF[index] = exact ? toFloat(*exact) : f;
        };
        for (qint64 i = 0; i < count; ++i) {
            const qint64 frame = first + i;
            for (int c = 0; c < channels; ++c) {
                const qint64 out = i * channels + c;
                if (auto* w = wav()) {
                    const qint64 total = w->frameCount();
                    qint64 at = frame;
                    if (at >= total) at = (source.atEnd == SimSignalEnd::loop && total > 0) ? at % total : -1;
                    if (at < 0) {
                        put(out, 0.0f, std::int16_t(0));
                    } else if (w->format.sampleType == AudioSampleType::int16) {
                        put(out, 0.0f, reinterpret_cast<const std::int16_t*>(w->samples.constData())[at * channels + c]);
                    } else {
                        put(out, reinterpret_cast<const float*>(w->samples.constData())[at * channels + c], {});
                    }
                } else if (auto* sine = std::get_if<SimSine>(&source.signal)) {
                    const double phase = 2 * std::numbers::pi * sine->frequency * static_cast<double>(frame) / format.sampleRate;
                    put(out, static_cast<float>(sine->amplitude * std::sin(phase)), {});
                } else {
                    put(out, 0.0f, std::int16_t(0));
                }
            }
        }
    }

    void scheduleNextLocked() {
        const qint64 chunk = nextChunkLocked();
        if (chunk <= 0) return;
        const auto deadline = startUptime + Duration(framesToNs(delivered + chunk, rate, true));
        const auto delay = deadline - shared->clock.uptime();
        timer = shared->clock.schedule(delay, [weak = weak_from_this(), gen = generation] {
            if (auto self = weak.lock()) self->tick(gen);
        });
    }

    void tick(std::uint64_t gen) {
        std::lock_guard lock(mutex);
        if (!running || generation != gen) return;
        const qint64 due = (shared->clock.uptime() - startUptime).count() * rate / 1'000'000'000;
        for (;;) {
            const qint64 chunk = nextChunkLocked();
            if (chunk <= 0 || delivered + chunk > due) break;
            renderLocked(delivered, chunk);
            const AudioBuffer buffer{scratch.data(), chunk, format,
                                     startUptime + Duration(framesToNs(delivered, rate, false))};
            delivered += chunk;
            if (onBuffer) onBuffer(buffer);
            if (!running || generation != gen) return; // the callback stopped us
        }
        scheduleNextLocked();
    }

    // Ends delivery; the caller reports why, still under the lock.
    void haltLocked() {
        running = false;
        ++generation;
        timer.cancel();
    }
};

class SimInputStream final : public AudioInputStream {
public:
    explicit SimInputStream(std::shared_ptr<SimAudioSystem::Shared> shared)
        : m_core(std::make_shared<StreamCore>(shared)) {
        std::lock_guard lock(shared->mutex);
        std::erase_if(shared->streams, [](const auto& w) { return w.expired(); });
        shared->streams.push_back(m_core);
    }

    ~SimInputStream() override { stop(); }

    AudioFormat open(std::optional<AudioDeviceId> device, std::optional<AudioFormat> desired) override {
        auto& core = *m_core;
        std::lock_guard lock(core.mutex);
        if (core.running) throw AudioInputError(AudioInputErrorCode::alreadyRunning);
        SimAudioDevice spec;
        AudioDeviceId id;
        {
            std::lock_guard sharedLock(core.shared->mutex);
            const auto wanted = device ? device : core.shared->defaultDevice;
            auto it = std::find_if(core.shared->devices.begin(), core.shared->devices.end(),
                                   [&](const DeviceEntry& d) { return wanted && d.id == *wanted; });
            if (it == core.shared->devices.end())
                throw AudioInputError(AudioInputErrorCode::noDevice, device ? QStringLiteral("no such device")
                                                                            : QStringLiteral("no default input"));
            spec = it->spec;
            id = it->id;
        }
        const auto native = spec.nativeFormat;
        // Sample types convert freely; rates and channel layouts would need a
        // resampler, which a device does not have.
        if (desired && (!desired->isValid() || desired->sampleRate != native.sampleRate ||
                        desired->channelCount != native.channelCount))
            throw AudioInputError(AudioInputErrorCode::formatNotSupported);
        core.device = id;
        core.format = desired ? *desired : native;
        core.rate = std::llround(core.format.sampleRate);
        core.bufferFrames = spec.bufferFrames > 0 ? spec.bufferFrames : std::max<qint64>(1, core.rate / 100);
        core.source = std::move(spec);
        return core.format;
    }

    void start(BufferHandler onBuffer) override {
        auto& core = *m_core;
        std::lock_guard lock(core.mutex);
        if (!core.device) throw AudioInputError(AudioInputErrorCode::notConfigured);
        if (core.running) throw AudioInputError(AudioInputErrorCode::alreadyRunning);
        if (auto* permission = core.shared->permission;
            permission && permission->status() != MicrophonePermissionStatus::authorized)
            throw AudioInputError(AudioInputErrorCode::permissionDenied);
        {
            std::lock_guard sharedLock(core.shared->mutex);
            auto& devices = core.shared->devices;
            if (std::none_of(devices.begin(), devices.end(), [&](const DeviceEntry& d) { return d.id == *core.device; }))
                throw AudioInputError(AudioInputErrorCode::noDevice, QStringLiteral("device went away"));
            auto& injections = core.shared->injections;
            auto it = std::find_if(injections.begin(), injections.end(), [&](const StartInjection& i) {
                return !i.device || *i.device == *core.device;
            });
            if (it != injections.end()) {
                const auto code = it->code;
                if (--it->remaining <= 0) injections.erase(it);
                throw AudioInputError(code, QStringLiteral("injected"));
            }
        }
        core.onBuffer = std::move(onBuffer);
        core.running = true;
        ++core.generation;
        core.delivered = 0;
        core.startUptime = core.shared->clock.uptime();
        QObject* home = core.shared->home.data();
        if (!home || home->thread() == QThread::currentThread()) {
            core.scheduleNextLocked();
        } else {
            // Timers belong to the home thread, so that delivery always happens there.
            QMetaObject::invokeMethod(home, [weak = std::weak_ptr<StreamCore>(m_core), gen = core.generation] {
                if (auto self = weak.lock()) {
                    std::lock_guard lock(self->mutex);
                    if (self->running && self->generation == gen) self->scheduleNextLocked();
                }
            }, Qt::QueuedConnection);
        }
    }

    void stop() override {
        std::lock_guard lock(m_core->mutex);
        if (m_core->running) m_core->haltLocked();
    }

    bool isRunning() const override {
        std::lock_guard lock(m_core->mutex);
        return m_core->running;
    }

    std::optional<AudioDeviceId> device() const override {
        std::lock_guard lock(m_core->mutex);
        return m_core->device;
    }

    AudioFormat format() const override {
        std::lock_guard lock(m_core->mutex);
        return m_core->format;
    }

    void setErrorHandler(ErrorHandler handler) override {
        std::lock_guard lock(m_core->mutex);
        m_core->onError = std::move(handler);
    }

    void setConfigurationChangeHandler(ConfigurationChangeHandler handler) override {
        std::lock_guard lock(m_core->mutex);
        m_core->onConfigurationChange = std::move(handler);
    }

private:
    std::shared_ptr<StreamCore> m_core;
};

// Every live stream, collected so that no stream lock is taken under the shared one.
std::vector<std::shared_ptr<StreamCore>> liveStreamsLocked(SimAudioSystem::Shared& shared) {
    std::vector<std::shared_ptr<StreamCore>> result;
    for (auto& weak : shared.streams) {
        if (auto core = weak.lock()) result.push_back(std::move(core));
    }
    return result;
}

} // namespace

// MARK: System

SimAudioSystem::SimAudioSystem(Clock& clock, MicrophonePermission* permission, QObject* parent)
    : AudioDeviceCatalog(parent), m_shared(std::make_shared<Shared>(clock, permission, this)) {}

SimAudioSystem::~SimAudioSystem() = default;

std::vector<AudioDeviceInfo> SimAudioSystem::inputDevices() const {
    std::lock_guard lock(m_shared->mutex);
    std::vector<AudioDeviceInfo> result;
    for (const auto& d : m_shared->devices) result.push_back(d.info());
    return result;
}

std::optional<AudioDeviceId> SimAudioSystem::defaultInputDevice() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->defaultDevice;
}

std::unique_ptr<AudioInputStream> SimAudioSystem::makeInputStream() {
    return std::make_unique<SimInputStream>(m_shared);
}

AudioDeviceId SimAudioSystem::addDevice(SimAudioDevice device) {
    if (auto* wav = std::get_if<WavAudio>(&device.signal)) device.nativeFormat = wav->format;
    if (!device.nativeFormat.isValid()) throw std::invalid_argument("simulated device without a valid format");
    AudioDeviceId id;
    {
        std::lock_guard lock(m_shared->mutex);
        id = m_shared->nextId++;
        m_shared->devices.push_back(DeviceEntry{id, std::move(device)});
        if (!m_shared->defaultDevice) m_shared->defaultDevice = id;
    }
    emit changed();
    return id;
}

void SimAudioSystem::removeDevice(AudioDeviceId id) {
    std::vector<std::shared_ptr<StreamCore>> streams;
    {
        std::lock_guard lock(m_shared->mutex);
        const auto removed = std::erase_if(m_shared->devices, [&](const DeviceEntry& d) { return d.id == id; });
        if (removed == 0) return;
        if (m_shared->defaultDevice == id) {
            m_shared->defaultDevice = m_shared->devices.empty() ? std::nullopt
                                                                : std::optional(m_shared->devices.front().id);
        }
        streams = liveStreamsLocked(*m_shared);
    }
    for (auto& core : streams) {
        std::lock_guard lock(core->mutex);
        if (!core->running || core->device != id) continue;
        core->haltLocked();
        if (core->onError) core->onError(AudioInputError(AudioInputErrorCode::deviceLost));
    }
    emit changed();
}

void SimAudioSystem::setDefaultInputDevice(std::optional<AudioDeviceId> id) {
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->defaultDevice == id) return;
        m_shared->defaultDevice = id;
    }
    emit changed();
}

void SimAudioSystem::failNextStarts(AudioInputErrorCode code, int count, std::optional<AudioDeviceId> device) {
    if (count <= 0) return;
    std::lock_guard lock(m_shared->mutex);
    m_shared->injections.push_back(StartInjection{code, device, count});
}

void SimAudioSystem::changeConfiguration(AudioDeviceId id, std::optional<AudioFormat> newNativeFormat) {
    std::vector<std::shared_ptr<StreamCore>> streams;
    {
        std::lock_guard lock(m_shared->mutex);
        auto it = std::find_if(m_shared->devices.begin(), m_shared->devices.end(),
                               [&](const DeviceEntry& d) { return d.id == id; });
        if (it == m_shared->devices.end()) return;
        if (newNativeFormat) {
            if (!newNativeFormat->isValid()) throw std::invalid_argument("invalid format");
            if (auto* wav = std::get_if<WavAudio>(&it->spec.signal);
                wav && (wav->format.sampleRate != newNativeFormat->sampleRate ||
                        wav->format.channelCount != newNativeFormat->channelCount))
                throw std::invalid_argument("a WAV device keeps its file's rate and channels");
            it->spec.nativeFormat = *newNativeFormat;
        }
        streams = liveStreamsLocked(*m_shared);
    }
    for (auto& core : streams) {
        std::lock_guard lock(core->mutex);
        if (!core->running || core->device != id) continue;
        core->haltLocked();
        if (core->onConfigurationChange) core->onConfigurationChange();
    }
    if (newNativeFormat) emit changed();
}

int SimAudioSystem::runningStreamCount() const {
    std::vector<std::shared_ptr<StreamCore>> streams;
    {
        std::lock_guard lock(m_shared->mutex);
        streams = liveStreamsLocked(*m_shared);
    }
    return static_cast<int>(std::count_if(streams.begin(), streams.end(), [](const auto& core) {
        std::lock_guard lock(core->mutex);
        return core->running;
    }));
}

} // namespace vesk::platform
