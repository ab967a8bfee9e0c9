#pragma once

// Small helpers shared by the store's source files; not part of its API.

#include "VeskKit/Core/BackupExclusion.h"
#include "VeskKit/Core/Log.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <unistd.h>

namespace vesk::takeaudio {

VESK_LOGGING_CATEGORY(lcStore, "TakeAudioStore")

inline QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

inline QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

inline QString describe(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

inline QString lastPathComponent(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

// Owns one descriptor; closes it on every way out unless closed by hand.
class ScopedFd {
public:
    explicit ScopedFd(int fd = -1) : m_fd(fd) {}
    ~ScopedFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // 0 or the errno of a failed close (a deferred write error).
    int close() {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// Writes all bytes, retrying short writes and EINTR. Returns 0 or errno.
int writeFully(int fd, const char* data, std::size_t size);
// Reads up to `size` bytes, stopping early only at end of file. Returns the
// count read, or -errno.
ssize_t readFully(int fd, char* data, std::size_t size);
// fsync, retried on EINTR. Returns 0 or errno.
int syncFd(int fd);

// The names directly in `directory` (hidden ones included, "." and ".."
// not), in the order the file system gives them; none when it cannot be
// listed.
std::optional<QStringList> listDirectory(const QString& directory);

// "<stem>.pcm" with an exact, lower-case extension: the stem; else none.
std::optional<QString> audioFileStem(const QString& name);

} // namespace vesk::takeaudio
