#include "Platform/Linux/QtAudioInput.h"

#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <exception>

namespace vesk::platform {

namespace {

QAudioFormat toQt(const AudioFormat& format) {
    QAudioFormat qf;
    qf.setSampleRate(static_cast<int>(std::lround(format.sampleRate)));
    qf.setChannelCount(format.channelCount);
    qf.setSampleFormat(format.sampleType == AudioSampleType::int16 ? QAudioFormat::Int16 : QAudioFormat::Float);
    return qf;
}

AudioInputErrorCode fromQt(QAudio::Error error) {
    switch (error) {
    case QAudio::OpenError: return AudioInputErrorCode::startFailed;
    case QAudio::FatalError: return AudioInputErrorCode::deviceLost;
    case QAudio::NoError:
    case QAudio::IOError:
    case QAudio::UnderrunError: break;
    }
    return AudioInputErrorCode::ioError;
}

// Captures on its own thread: buffers never wait for the main thread, and
// every callback runs there, one at a time. State below the mutex is touched
// only on that thread.
class QtAudioInputStream final : public AudioInputStream {
public:
    QtAudioInputStream(QtAudioDeviceCatalog& catalog, Clock& clock) : m_catalog(catalog), m_clock(clock) {
        m_thread.setObjectName(QStringLiteral("dev.tarnel.vesk.AudioInput"));
        m_worker = std::make_unique<QObject>();
        m_worker->moveToThread(&m_thread);
        m_thread.start(QThread::TimeCriticalPriority);
        // A vanished device may never tell its source; the catalog will.
        QObject::connect(&m_catalog, &AudioDeviceCatalog::changed, m_worker.get(), [this] { checkDevicePresent(); });
    }

    ~QtAudioInputStream() override {
        stop();
        m_thread.quit();
        m_thread.wait();
    }

    AudioFormat open(std::optional<AudioDeviceId> device, std::optional<AudioFormat> desired) override {
        std::lock_guard lock(m_mutex);
        if (m_running) throw AudioInputError(AudioInputErrorCode::alreadyRunning);
        const auto id = device ? device : m_catalog.defaultInputDevice();
        const auto info = id ? m_catalog.device(*id) : std::nullopt;
        const auto qtDevice = id ? m_catalog.qtDevice(*id) : std::nullopt;
        if (!info || !qtDevice) throw AudioInputError(AudioInputErrorCode::noDevice);
        const auto format = desired ? *desired : info->nativeFormat;
        if (!format.isValid() || !qtDevice->isFormatSupported(toQt(format)))
            throw AudioInputError(AudioInputErrorCode::formatNotSupported);
        m_device = id;
        m_qtDevice = *qtDevice;
        m_format = format;
        return format;
    }

    void start(BufferHandler onBuffer) override {
        {
            std::lock_guard lock(m_mutex);
            if (!m_device) throw AudioInputError(AudioInputErrorCode::notConfigured);
            if (m_running) throw AudioInputError(AudioInputErrorCode::alreadyRunning);
        }
        std::exception_ptr failure;
        onWorker([&] {
            try {
                startOnWorker(std::move(onBuffer));
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure) std::rethrow_exception(failure);
    }

    void stop() override {
        onWorker([this] { teardownOnWorker(); });
    }

    bool isRunning() const override {
        std::lock_guard lock(m_mutex);
        return m_running;
    }

    std::optional<AudioDeviceId> device() const override {
        std::lock_guard lock(m_mutex);
        return m_device;
    }

    AudioFormat format() const override {
        std::lock_guard lock(m_mutex);
        return m_format;
    }

    void setErrorHandler(ErrorHandler handler) override {
        onWorker([&] { m_onError = std::move(handler); });
    }

    void setConfigurationChangeHandler(ConfigurationChangeHandler handler) override {
        // The sound server does not report format changes of a running source.
        onWorker([&] { m_onConfigurationChange = std::move(handler); });
    }

private:
    template <typename F>
    void onWorker(F&& fn) {
        if (QThread::currentThread() == &m_thread) {
            fn();
        } else {
            QMetaObject::invokeMethod(m_worker.get(), std::forward<F>(fn), Qt::BlockingQueuedConnection);
        }
    }

    void startOnWorker(BufferHandler onBuffer) {
        QAudioDevice qtDevice;
        AudioFormat format;
        {
            std::lock_guard lock(m_mutex);
            qtDevice = m_qtDevice;
            format = m_format;
        }
        auto source = std::make_unique<QAudioSource>(qtDevice, toQt(format));
        QIODevice* io = source->start();
        if (!io || source->error() != QAudio::NoError) {
            const auto error = source->error();
            source->stop();
            throw AudioInputError(AudioInputErrorCode::startFailed,
                                  QStringLiteral("audio source error %1").arg(static_cast<int>(error)));
        }
        m_onBuffer = std::move(onBuffer);
        m_runFormat = format;
        m_pending.clear();
        m_io = io;
        m_source = std::move(source);
        QObject::connect(io, &QIODevice::readyRead, m_worker.get(), [this] { readAvailable(); });
        QObject::connect(m_source.get(), &QAudioSource::stateChanged, m_worker.get(), [this](QAudio::State state) {
            if (state == QAudio::StoppedState && m_source && m_source->error() != QAudio::NoError)
                fail(fromQt(m_source->error()));
        });
        std::lock_guard lock(m_mutex);
        m_running = true;
    }

    void teardownOnWorker() {
        if (m_source) {
            QObject::disconnect(m_source.get(), nullptr, m_worker.get(), nullptr);
            if (m_io) QObject::disconnect(m_io, nullptr, m_worker.get(), nullptr);
            m_source->stop();
            // Deleting a source from inside its own signal is unsafe; let the loop do it.
            m_source.release()->deleteLater();
        }
        m_io = nullptr;
        m_pending.clear();
        m_onBuffer = nullptr;
        std::lock_guard lock(m_mutex);
        m_running = false;
    }

    void fail(AudioInputErrorCode code) {
        teardownOnWorker();
        if (m_onError) m_onError(AudioInputError(code));
    }

    void checkDevicePresent() {
        std::optional<AudioDeviceId> id;
        {
            std::lock_guard lock(m_mutex);
            if (!m_running) return;
            id = m_device;
        }
        if (id && !m_catalog.qtDevice(*id)) fail(AudioInputErrorCode::deviceLost);
    }

    void readAvailable() {
        if (!m_io) return;
        m_pending.append(m_io->readAll());
        const int bytesPerFrame = m_runFormat.bytesPerFrame();
        const qint64 frames = bytesPerFrame > 0 ? m_pending.size() / bytesPerFrame : 0;
        if (frames == 0) return;
        const auto rate = std::max<qint64>(1, std::llround(m_runFormat.sampleRate));
        const auto duration = Duration(frames * 1'000'000'000 / rate);
        const AudioBuffer buffer{m_pending.constData(), frames, m_runFormat, m_clock.uptime() - duration};
        if (m_onBuffer) m_onBuffer(buffer);
        // Only whole frames go out; a split frame waits for its other half.
        m_pending.remove(0, frames * bytesPerFrame);
    }

    QtAudioDeviceCatalog& m_catalog;
    Clock& m_clock;
    QThread m_thread;
    std::unique_ptr<QObject> m_worker;

    mutable std::mutex m_mutex;
    bool m_running = false;
    std::optional<AudioDeviceId> m_device;
    QAudioDevice m_qtDevice;
    AudioFormat m_format;

    // Worker thread only.
    std::unique_ptr<QAudioSource> m_source;
    QIODevice* m_io = nullptr;
    AudioFormat m_runFormat;
    QByteArray m_pending;
    BufferHandler m_onBuffer;
    ErrorHandler m_onError;
    ConfigurationChangeHandler m_onConfigurationChange;
};

} // namespace

QtAudioDeviceCatalog::QtAudioDeviceCatalog(Clock& clock, QObject* parent)
    : AudioDeviceCatalog(parent), m_clock(clock), m_mediaDevices(new QMediaDevices(this)),
      m_poll(new QTimer(this)) {
    refresh();
    connect(m_mediaDevices, &QMediaDevices::audioInputsChanged, this, [this] {
        refresh();
        emit changed();
    });
    // QtMultimedia's PulseAudio backend updates its list when a source comes
    // or goes without always saying so; reading that list costs no round trip.
    m_poll->setInterval(pollInterval);
    connect(m_poll, &QTimer::timeout, this, [this] {
        if (refresh()) emit changed();
    });
    m_poll->start();
}

QtAudioDeviceCatalog::~QtAudioDeviceCatalog() = default;

std::optional<AudioTransport> QtAudioDeviceCatalog::transportFromDeviceId(const QByteArray& qtId) {
    const auto id = qtId.toLower();
    if (id.endsWith(".monitor")) return AudioTransport::virtual_;
    if (id.contains("bluez")) return AudioTransport::bluetooth;
    if (id.contains(".usb-") || id.startsWith("usb-")) return AudioTransport::usb;
    if (id.contains(".pci-") || id.contains(".platform-")) return AudioTransport::builtIn;
    return std::nullopt;
}

bool QtAudioDeviceCatalog::refresh() {
    const auto inputs = QMediaDevices::audioInputs();
    const auto defaultQt = QMediaDevices::defaultAudioInput();
    std::lock_guard lock(m_mutex);
    const auto before = m_devices;
    const auto defaultBefore = m_default;
    m_devices.clear();
    m_default.reset();
    for (const auto& qt : inputs) {
        auto it = m_ids.find(qt.id());
        if (it == m_ids.end()) it = m_ids.insert(qt.id(), m_nextId++);
        const auto preferred = qt.preferredFormat();
        AudioDeviceInfo info{*it, QString::fromUtf8(qt.id()), qt.description(), transportFromDeviceId(qt.id()),
                             AudioFormat{double(preferred.sampleRate()), preferred.channelCount(),
                                         AudioSampleType::int16}};
        if (!defaultQt.isNull() && qt.id() == defaultQt.id()) m_default = info.id;
        m_devices.emplace_back(std::move(info), qt);
    }
    return m_devices != before || m_default != defaultBefore;
}

std::vector<AudioDeviceInfo> QtAudioDeviceCatalog::inputDevices() const {
    std::lock_guard lock(m_mutex);
    std::vector<AudioDeviceInfo> result;
    for (const auto& [info, qt] : m_devices) result.push_back(info);
    return result;
}

std::optional<AudioDeviceId> QtAudioDeviceCatalog::defaultInputDevice() const {
    std::lock_guard lock(m_mutex);
    return m_default;
}

std::optional<QAudioDevice> QtAudioDeviceCatalog::qtDevice(AudioDeviceId id) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [info, qt] : m_devices) {
        if (info.id == id) return qt;
    }
    return std::nullopt;
}

std::unique_ptr<AudioInputStream> QtAudioDeviceCatalog::makeInputStream() {
    return std::make_unique<QtAudioInputStream>(*this, m_clock);
}

} // namespace vesk::platform
