#include "VeskKit/Telemetry/EditPasteFallbackJSONLSink.h"

#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

EditPasteFallbackJSONLSink::EditPasteFallbackJSONLSink(const QString& path) : m_path(QDir::cleanPath(path)) {}

void EditPasteFallbackJSONLSink::append(const EditPasteFallbackTelemetry& record) {
    JsonEncoding encoding;
    encoding.escapeSlashes = false;
    QByteArray line = encodeJson(record.toJson(), encoding);
    line.append('\n');

    std::lock_guard lock(m_mutex);
    const QString directory = QFileInfo(m_path).path();
    if (!QDir().mkpath(directory)) throw FileError(FileError::Kind::CreateDirectory, directory, errno);

    const QByteArray nativePath = QFile::encodeName(m_path);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw FileError(FileError::Kind::Open, m_path, errno);
    // An existing file with wider permissions is narrowed too.
    int failure = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    FileError::Kind failedStep = FileError::Kind::Permissions;
    qsizetype written = 0;
    while (failure == 0 && written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, static_cast<size_t>(line.size() - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            failedStep = FileError::Kind::Write;
        } else {
            written += n;
        }
    }
    ::close(fd);
    if (failure != 0) throw FileError(failedStep, m_path, failure);
}

} // namespace vesk
