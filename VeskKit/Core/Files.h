#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace vesk {

// A failed file operation: what failed, on which path, and the system's words
// for why (errno text).
class FileError : public std::runtime_error {
public:
    enum class Kind {
        Open,
        Read,
        Write,
        Sync,
        Rename,
        CreateDirectory,
        Permissions,
        NotADirectory,
        NotOwned,
    };

    FileError(Kind kind, QString path, int errorNumber);
    FileError(Kind kind, QString path, QString reason);

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_path; }
    // 0 when the failure was not a system call's.
    int errorNumber() const { return m_errno; }
    const QString& reason() const { return m_reason; }

private:
    Kind m_kind;
    QString m_path;
    int m_errno = 0;
    QString m_reason;
};

// Replaces `path` with `bytes` so that a reader sees the old content or the
// new one, never a mix, even across a crash: a uniquely named owner-only
// temporary beside the target is written, flushed, renamed over the target,
// and the directory flushed. The result has mode 0600. On failure the
// temporary is removed and the target is untouched.
void atomicWrite(const QString& path, const QByteArray& bytes);

// Creates `path` (and missing parents) with mode 0700, or tightens an existing
// directory we own to 0700. Throws NotOwned for another user's directory.
void ensurePrivateDirectory(const QString& path);

// The base for our temporary folders: the user's runtime directory when it is
// usable (owned by us, private), else the system temporary folder.
QString temporaryBaseDirectory();

// A folder of our own (mode 0700, unique name under temporaryBaseDirectory())
// removed with its content on destruction. Temporary files go in here, never
// under a fixed name in a shared folder.
class PrivateTemporaryDirectory {
public:
    explicit PrivateTemporaryDirectory(const QString& prefix = QStringLiteral("vesk"));
    ~PrivateTemporaryDirectory();
    PrivateTemporaryDirectory(const PrivateTemporaryDirectory&) = delete;
    PrivateTemporaryDirectory& operator=(const PrivateTemporaryDirectory&) = delete;

    const QString& path() const { return m_path; }
    QString filePath(const QString& name) const;

    // The process's own folder, created on first use and removed at exit.
    static PrivateTemporaryDirectory& forProcess();

private:
    QString m_path;
};

struct JsonLinesOptions {
    // Flush every append to disk before returning (journals that must
    // survive a power loss); off for logs where speed matters more.
    bool syncEachAppend = false;
};

struct JsonLinesReadResult {
    std::vector<nlohmann::json> values;
    // Lines that were not valid JSON (a torn tail after a crash, damage);
    // they are skipped, never fatal.
    int skippedLines = 0;
    // The file did not end with a newline: its last append was cut short.
    bool tornTail = false;
};

// An append-only file of one JSON value per line, mode 0600. Appends are one
// write() each on an O_APPEND descriptor, so concurrent appenders never
// interleave within a line. A torn last line is fenced off with a newline
// before the next append so that it cannot swallow the new record.
// One instance may be shared between threads.
class JsonLinesFile {
public:
    explicit JsonLinesFile(QString path, JsonLinesOptions options = {});

    const QString& path() const { return m_path; }

    void append(const nlohmann::json& value);
    // Missing file: empty result.
    JsonLinesReadResult readAll() const;
    // Replaces the whole file atomically (compaction).
    void rewrite(const std::vector<nlohmann::json>& values);

private:
    QString m_path;
    JsonLinesOptions m_options;
    mutable std::mutex m_mutex;
};

} // namespace vesk
