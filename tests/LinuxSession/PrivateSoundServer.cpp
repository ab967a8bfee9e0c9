#include "PrivateSoundServer.h"

#include "VeskKit/Audio/PcmFormat.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace vesk::test {

namespace {

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

PrivateSoundServer::PrivateSoundServer() = default;

PrivateSoundServer::~PrivateSoundServer() {
    stop(m_player);
    stop(m_daemon);
}

QProcessEnvironment PrivateSoundServer::clientEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native")));
    env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), m_dir.filePath(QStringLiteral("client.conf")));
    return env;
}

void PrivateSoundServer::useInThisProcess() const {
    const auto env = clientEnvironment();
    for (const char* name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG"})
        qputenv(name, env.value(QString::fromLatin1(name)).toLocal8Bit());
}

bool PrivateSoundServer::start() {
    // Clients never start a server of their own when this one is gone.
    QFile clientConfig(m_dir.filePath(QStringLiteral("client.conf")));
    if (!clientConfig.open(QIODevice::WriteOnly) || clientConfig.write("autospawn = no\n") < 0) {
        m_error = QStringLiteral("cannot write the client configuration");
        return false;
    }
    clientConfig.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        env.insert(QString::fromLatin1(name), m_dir.path());
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.filePath(QStringLiteral("state")));
    // Nothing answers here, so the server registers nowhere on the user's session.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_daemon.setProcessEnvironment(env);
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    m_daemon.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                    QStringLiteral("--use-pid-file=no"), QStringLiteral("--system=no"), QStringLiteral("--realtime=no"),
                    QStringLiteral("--high-priority=no"),
                    QStringLiteral("--log-target=stderr"), QStringLiteral("-L"),
                    QStringLiteral("module-native-protocol-unix socket=") + m_dir.filePath(QStringLiteral("native")),
                    QStringLiteral("-L"),
                    QStringLiteral("module-null-sink sink_name=%1 rate=48000 channels=1").arg(QLatin1String(toneSink))});
    if (!m_daemon.waitForStarted(5000)) {
        m_error = QStringLiteral("pulseaudio did not start: ") + m_daemon.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
        if (pactl({QStringLiteral("info")})) return true;
        QThread::msleep(100);
    }
    m_error = QStringLiteral("pulseaudio did not answer: ") + QString::fromUtf8(m_daemon.readAll());
    return false;
}

std::optional<QString> PrivateSoundServer::pactl(const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        m_error = QStringLiteral("pactl %1 failed: %2")
                      .arg(arguments.join(QLatin1Char(' ')), QString::fromUtf8(process.readAllStandardError()));
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool PrivateSoundServer::waitUntil(const QStringList& pactlArguments, const QString& contained) {
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const auto out = pactl(pactlArguments);
        if (out && out->contains(contained)) return true;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("pactl %1 never showed %2").arg(pactlArguments.join(QLatin1Char(' ')), contained);
    return false;
}

std::optional<int> PrivateSoundServer::addMicrophone(const QString& name) {
    const auto out = pactl({QStringLiteral("load-module"), QStringLiteral("module-virtual-source"),
                            QStringLiteral("source_name=") + name,
                            QStringLiteral("master=%1.monitor").arg(QLatin1String(toneSink))});
    bool ok = false;
    const int module = out ? out->trimmed().toInt(&ok) : -1;
    if (!ok) return std::nullopt;
    return module;
}

bool PrivateSoundServer::removeMicrophone(int module) {
    return pactl({QStringLiteral("unload-module"), QString::number(module)}).has_value();
}

bool PrivateSoundServer::setDefaultMicrophone(const QString& name) {
    return pactl({QStringLiteral("set-default-source"), name}).has_value();
}

bool PrivateSoundServer::playTone(double hertz, double amplitude, int seconds) {
    const int count = PcmFormat::sampleRate * seconds;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double phase = 2 * std::numbers::pi * hertz * i / PcmFormat::sampleRate;
        samples[std::size_t(i)] = static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(phase)));
    }
    const QByteArray pcm(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 2));
    const QString path = m_dir.filePath(QStringLiteral("tone.wav"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(PcmFormat::wavHeader(pcm.size()) + pcm) < 0) {
        m_error = QStringLiteral("cannot write the tone");
        return false;
    }
    file.close();
    stop(m_player);
    m_player.setProcessEnvironment(clientEnvironment());
    m_player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + QLatin1String(toneSink), path});
    if (!m_player.waitForStarted(5000)) {
        m_error = QStringLiteral("paplay did not start: ") + m_player.errorString();
        return false;
    }
    return waitUntil({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")},
                     QStringLiteral("protocol-native"));
}

} // namespace vesk::test
