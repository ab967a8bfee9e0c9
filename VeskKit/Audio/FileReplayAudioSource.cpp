#include "VeskKit/Audio/FileReplayAudioSource.h"

#include "VeskKit/Audio/PcmFormat.h"
#include "VeskKit/Audio/TakeAudioStoreTypes.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

namespace vesk {

VESK_LOGGING_CATEGORY(lcReplay, "FileReplayAudioSource")

FileReplayAudioSource::ReplayError::ReplayError(Code code) : m_code(code), m_what(description().toUtf8()) {}

QString FileReplayAudioSource::ReplayError::description() const {
    switch (m_code) {
    case Code::emptyAudio: return QStringLiteral("The retained-audio file has no audio.");
    case Code::legacyEncryptedUnsupported:
        return QStringLiteral(
            "This recording uses the retired encrypted format and cannot be replayed without Keychain access.");
    }
    return {};
}

FileReplayAudioSource::FileReplayAudioSource(QString path, int frameMillis, double paceMultiplier, Clock& clock,
                                             AppEventBus* bus)
    : m_path(std::move(path)),
      m_frameMillis(std::max(10, frameMillis)),
      m_paceMultiplier(std::isnan(paceMultiplier) || paceMultiplier < 1.0 ? 1.0 : paceMultiplier),
      m_clock(clock),
      m_bus(bus) {}

FileReplayAudioSource::~FileReplayAudioSource() {
    {
        std::lock_guard lock(m_taskLock);
        m_task.cancel();
    }
    for (auto& thread : m_threads) {
        if (thread.joinable()) thread.join();
    }
}

void FileReplayAudioSource::validateRawPCM(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) throw FileError(FileError::Kind::Open, path, errno);
    if (info.st_size <= 0) throw ReplayError(ReplayError::Code::emptyAudio);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw FileError(FileError::Kind::Open, path, file.errorString());
    const auto magic = TakeAudioStoreTypes::legacyEncryptedMagic;
    const QByteArray head = file.read(qint64(magic.size()));
    if (file.error() != QFile::NoError) throw FileError(FileError::Kind::Read, path, file.errorString());
    if (head == QByteArray(magic.data(), qsizetype(magic.size())))
        throw ReplayError(ReplayError::Code::legacyEncryptedUnsupported);
}

QCoro::Task<FrameStream> FileReplayAudioSource::start() {
    const QString path = m_path;
    // Named: g++ 12 destroys a lambda temporary inside co_await twice.
    auto validate = [path] { validateRawPCM(path); };
    co_await runOnWorker(std::move(validate));
    const auto interval = Duration(static_cast<std::int64_t>(m_frameMillis * 1'000'000.0 / m_paceMultiplier));
    const QString name = QFileInfo(m_path).fileName();
    qCInfo(lcReplay).nospace() << "replaying " << name << " @" << m_paceMultiplier << "x realtime";

    auto [stream, continuation] = FrameStream::make();
    CancellationSource task;
    {
        std::lock_guard lock(m_taskLock);
        m_task = task;
    }
    continuation.setOnTermination([task] { task.cancel(); });
    const qint64 frameBytes = qint64(m_frameMillis) * PcmFormat::bytesPerMillisecond;
    auto* bus = m_bus ? m_bus : &AppEventBus::shared();
    // A structured binding is captured by an init-capture, which every compiler takes.
    m_threads.emplace_back([path, name, frameBytes, interval, continuation = continuation, token = task.token(),
                            &clock = m_clock, bus] {
        QFile file(path);
        QString failure;
        if (!file.open(QIODevice::ReadOnly)) {
            failure = file.errorString();
        } else {
            while (!token.isCancelled()) {
                const QByteArray frame = file.read(frameBytes);
                if (file.error() != QFile::NoError) {
                    failure = file.errorString();
                    break;
                }
                if (frame.isEmpty()) break;
                const auto deadline = clock.uptime() + interval;
                continuation.yield(frame);
                if (!clock.sleepBlocking(std::max(Duration::zero(), deadline - clock.uptime()), token)) break;
            }
            file.close();
        }
        if (!failure.isEmpty() && !token.isCancelled()) {
            qCCritical(lcReplay).noquote()
                << QStringLiteral("retained-audio replay failed for %1: %2").arg(name, failure);
            bus->publish(AppEvent(AppEvent::Category::persistence, AppEvent::Severity::error,
                                  QStringLiteral("takeAudio.replayFailed"), name, clock));
        }
        continuation.finish();
    });
    co_return std::move(stream);
}

QCoro::Task<void> FileReplayAudioSource::stop() {
    CancellationSource task;
    {
        std::lock_guard lock(m_taskLock);
        task = std::exchange(m_task, CancellationSource());
    }
    task.cancel();
    co_return;
}

} // namespace vesk
