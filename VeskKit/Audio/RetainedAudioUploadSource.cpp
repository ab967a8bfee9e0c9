#include "VeskKit/Audio/RetainedAudioUploadSource.h"

#include "VeskKit/Audio/TakeAudioStoreTypes.h"
#include "VeskKit/Core/Files.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

namespace {
const char* failureText(RetainedAudioUploadSource::SourceFailure::Kind kind) {
    switch (kind) {
    case RetainedAudioUploadSource::SourceFailure::Kind::byteCountMismatch:
        return "byteCountMismatch";
    case RetainedAudioUploadSource::SourceFailure::Kind::legacyEncryptedUnsupported:
        return "legacyEncryptedUnsupported";
    case RetainedAudioUploadSource::SourceFailure::Kind::cannotCreateFileStream:
        return "cannotCreateFileStream";
    }
    return "";
}
} // namespace

RetainedAudioUploadSource::SourceFailure::SourceFailure(Kind kind)
    : std::runtime_error(failureText(kind)), m_kind(kind) {}

std::unique_ptr<QIODevice> RetainedAudioUploadSource::makeInputStream() const {
    const QByteArray path = QFile::encodeName(url);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) throw FileError(FileError::Kind::Open, url, errno);
    if (!S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size != byteCount)
        throw SourceFailure(SourceFailure::Kind::byteCountMismatch);

    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(FileError::Kind::Open, url, errno);
    constexpr auto magic = TakeAudioStoreTypes::legacyEncryptedMagic;
    char head[magic.size()];
    std::size_t got = 0;
    while (got < magic.size()) {
        const ssize_t n = ::read(fd, head + got, magic.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw FileError(FileError::Kind::Read, url, error);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw FileError(FileError::Kind::Read, url, errno);
    if (got == magic.size() && std::string_view(head, got) == magic)
        throw SourceFailure(SourceFailure::Kind::legacyEncryptedUnsupported);

    auto stream = std::make_unique<QFile>(url);
    return stream;
}

} // namespace vesk
