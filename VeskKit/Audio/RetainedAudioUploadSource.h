#pragma once

#include <QIODevice>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace vesk {

// The body of a whole-audio upload: a retained take's raw PCM file and the
// byte count its index records. A plain value, safe to copy between threads.
struct RetainedAudioUploadSource {
    // Why the file cannot be uploaded as it is now.
    class SourceFailure : public std::runtime_error {
    public:
        enum class Kind { byteCountMismatch, legacyEncryptedUnsupported, cannotCreateFileStream };
        explicit SourceFailure(Kind kind);
        Kind kind() const { return m_kind; }

    private:
        Kind m_kind;
    };

    std::int64_t byteCount = 0;
    QString url; // the take file's path

    bool operator==(const RetainedAudioUploadSource&) const = default;

    // Checks the file again (its size must still equal byteCount, and it must
    // not be a legacy enciphered file) and returns a new, unopened stream over
    // it. Throws FileError when the file cannot be examined or opened.
    std::unique_ptr<QIODevice> makeInputStream() const;
};

} // namespace vesk
