#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace vesk::test {

// A PulseAudio server of the test's own: its socket, state and cookie live in
// a private folder, it reads no default script, keeps away from the session
// bus and stays up while idle. It holds a null sink "vesk_tone" that a tone
// can be played into; virtual sources over that sink's monitor are the
// microphones a test adds (a bare monitor is not listed as an input). All
// are mono, as a microphone is: capture sums a stereo source's channels.
class PrivateSoundServer {
public:
    static constexpr const char* toneSink = "vesk_tone";

    PrivateSoundServer();
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // False (with `error()`) when pulseaudio did not start or answer.
    bool start();
    const QString& error() const { return m_error; }

    // Points this process's sound clients at the server. Call before the
    // first use of QtMultimedia's devices: its connection is made once.
    void useInThisProcess() const;

    // A virtual source named `name` over the tone sink's monitor; its module
    // index, or nothing (with `error()`).
    std::optional<int> addMicrophone(const QString& name);
    bool removeMicrophone(int module);
    bool setDefaultMicrophone(const QString& name);

    // Plays a sine of `hertz` at `amplitude` (of full scale) into the tone
    // sink for `seconds`, and waits until the server has it.
    bool playTone(double hertz, double amplitude, int seconds);

    // Runs pactl against the server; its standard output, or nothing.
    std::optional<QString> pactl(const QStringList& arguments);

private:
    QProcessEnvironment clientEnvironment() const;
    bool waitUntil(const QStringList& pactlArguments, const QString& contained);

    QTemporaryDir m_dir; // created 0700
    QProcess m_daemon;
    QProcess m_player;
    QString m_error;
};

} // namespace vesk::test
