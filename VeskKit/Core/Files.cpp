#include "VeskKit/Core/Files.h"

#include "VeskKit/Core/Json.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

namespace {

QString errnoText(int e) {
    return QString::fromLocal8Bit(std::strerror(e));
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // close() can report a deferred write error (NFS and friends).
    int close() {
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

void writeAll(int fd, const char* data, qsizetype size, const QString& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError(FileError::Kind::Write, path, errno);
        }
        data += n;
        size -= n;
    }
}

void syncFd(int fd, const QString& path) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) throw FileError(FileError::Kind::Sync, path, errno);
    }
}

void syncDirectory(const QString& dir) {
    Fd fd(::open(native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) throw FileError(FileError::Kind::Sync, dir, errno);
    syncFd(fd.get(), dir);
}

QString parentOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

QString randomSuffix() {
    return QString::number(QRandomGenerator::system()->generate64(), 16);
}

void makeDirectory(const QString& path) {
    if (::mkdir(native(path).constData(), 0700) != 0 && errno != EEXIST)
        throw FileError(FileError::Kind::CreateDirectory, path, errno);
}

} // namespace

FileError::FileError(Kind kind, QString path, int errorNumber)
    : FileError(kind, std::move(path), errnoText(errorNumber)) {
    m_errno = errorNumber;
}

FileError::FileError(Kind kind, QString path, QString reason)
    : std::runtime_error((path + QStringLiteral(": ") + reason).toStdString()),
      m_kind(kind), m_path(std::move(path)), m_reason(std::move(reason)) {}

void atomicWrite(const QString& path, const QByteArray& bytes) {
    const QFileInfo target(path);
    const QString dir = target.absolutePath();
    QString temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir + QLatin1Char('/') + QLatin1Char('.') + target.fileName() + QStringLiteral(".tmp-") + randomSuffix();
        fd = ::open(native(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) throw FileError(FileError::Kind::Open, temp, errno);
    }
    if (fd < 0) throw FileError(FileError::Kind::Open, temp, EEXIST);

    Fd file(fd);
    try {
        writeAll(file.get(), bytes.constData(), bytes.size(), temp);
        syncFd(file.get(), temp);
        if (file.close() != 0) throw FileError(FileError::Kind::Write, temp, errno);
        if (::rename(native(temp).constData(), native(path).constData()) != 0)
            throw FileError(FileError::Kind::Rename, path, errno);
    } catch (...) {
        ::unlink(native(temp).constData());
        throw;
    }
    // The new name is in place; flushing the directory makes the rename itself
    // survive a crash.
    syncDirectory(dir);
}

void ensurePrivateDirectory(const QString& path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Create missing ancestors one by one so each new level is private too.
    QStringList missing;
    for (QString p = absolute; !p.isEmpty() && p != QStringLiteral("/"); p = parentOf(p)) {
        struct stat st {};
        if (::stat(native(p).constData(), &st) == 0) break;
        if (errno != ENOENT) throw FileError(FileError::Kind::CreateDirectory, p, errno);
        missing.prepend(p);
    }
    for (const QString& p : std::as_const(missing)) makeDirectory(p);

    struct stat st {};
    if (::stat(native(absolute).constData(), &st) != 0)
        throw FileError(FileError::Kind::CreateDirectory, absolute, errno);
    if (!S_ISDIR(st.st_mode))
        throw FileError(FileError::Kind::NotADirectory, absolute, QStringLiteral("not a directory"));
    if (st.st_uid != ::geteuid())
        throw FileError(FileError::Kind::NotOwned, absolute, QStringLiteral("owned by another user"));
    if ((st.st_mode & 07777) != 0700 && ::chmod(native(absolute).constData(), 0700) != 0)
        throw FileError(FileError::Kind::Permissions, absolute, errno);
}

QString temporaryBaseDirectory() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        struct stat st {};
        if (::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0 && ::access(runtime.constData(), W_OK | X_OK) == 0)
            return QFile::decodeName(runtime);
    }
    return QDir::tempPath();
}

PrivateTemporaryDirectory::PrivateTemporaryDirectory(const QString& prefix) {
    // mkdtemp picks an unused name and creates it with 0700 in one step, so
    // nobody can plant a directory or a link under our name first.
    QByteArray pattern = native(temporaryBaseDirectory() + QLatin1Char('/') + prefix + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw FileError(FileError::Kind::CreateDirectory, QFile::decodeName(pattern), errno);
    m_path = QFile::decodeName(pattern);
}

PrivateTemporaryDirectory::~PrivateTemporaryDirectory() {
    QDir(m_path).removeRecursively();
}

QString PrivateTemporaryDirectory::filePath(const QString& name) const {
    return m_path + QLatin1Char('/') + name;
}

PrivateTemporaryDirectory& PrivateTemporaryDirectory::forProcess() {
    static PrivateTemporaryDirectory dir(QStringLiteral("vesk-%1").arg(::getpid()));
    return dir;
}

// MARK: JSON lines

JsonLinesFile::JsonLinesFile(QString path, JsonLinesOptions options)
    : m_path(std::move(path)), m_options(options) {}

void JsonLinesFile::append(const nlohmann::json& value) {
    QByteArray line = QByteArray::fromStdString(value.dump());
    line.append('\n');

    std::lock_guard lock(m_mutex);
    // Read access only for the tail check below; every write goes to the end.
    Fd fd(::open(native(m_path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) throw FileError(FileError::Kind::Open, m_path, errno);

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw FileError(FileError::Kind::Open, m_path, errno);
    if (st.st_size > 0) {
        char last = 0;
        ssize_t n;
        do {
            n = ::pread(fd.get(), &last, 1, st.st_size - 1);
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw FileError(FileError::Kind::Read, m_path, errno);
        if (n == 1 && last != '\n') line.prepend('\n');
    }
    writeAll(fd.get(), line.constData(), line.size(), m_path);
    if (m_options.syncEachAppend) {
        syncFd(fd.get(), m_path);
        if (st.st_size == 0) syncDirectory(QFileInfo(m_path).absolutePath());
    }
    if (fd.close() != 0) throw FileError(FileError::Kind::Write, m_path, errno);
}

JsonLinesReadResult JsonLinesFile::readAll() const {
    JsonLinesReadResult result;
    QByteArray content;
    {
        std::lock_guard lock(m_mutex);
        QFile file(m_path);
        if (!file.exists()) return result;
        if (!file.open(QIODevice::ReadOnly))
            throw FileError(FileError::Kind::Read, m_path, file.errorString());
        content = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw FileError(FileError::Kind::Read, m_path, file.errorString());
    }
    result.tornTail = !content.isEmpty() && !content.endsWith('\n');
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0) end = content.size();
        const char* first = content.constData() + start;
        const char* last = content.constData() + end;
        start = end + 1;
        if (QByteArrayView(first, last - first).trimmed().isEmpty()) continue;
        auto value = decodeJsonOrDiscarded(QByteArrayView(first, last - first));
        if (value.is_discarded()) {
            ++result.skippedLines;
            continue;
        }
        result.values.push_back(std::move(value));
    }
    return result;
}

void JsonLinesFile::rewrite(const std::vector<nlohmann::json>& values) {
    QByteArray content;
    for (const auto& value : values) {
        content.append(QByteArray::fromStdString(value.dump()));
        content.append('\n');
    }
    std::lock_guard lock(m_mutex);
    atomicWrite(m_path, content);
}

} // namespace vesk
