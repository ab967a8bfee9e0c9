#pragma once

// Shared by the libFuzzer targets: each defines LLVMFuzzerTestOneInput and
// lets only the errors its decoder documents pass; anything else escaping
// (a library exception, a crash, undefined behaviour) is a finding.

#include "VeskKit/Core/Files.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vesk::fuzz {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// An owner-only folder for decoders that read files, made once per run.
inline const PrivateTemporaryDirectory& scratch() {
    static const PrivateTemporaryDirectory directory;
    return directory;
}

// Replaces `name` in the scratch folder with `content`; its path.
inline QString writeScratch(const QString& name, const QByteArray& content) {
    const QString path = scratch().filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) std::abort();
    return path;
}

// A broken promise of the decoder itself (a round trip that changes a value).
inline void check(bool holds) {
    if (!holds) std::abort();
}

} // namespace vesk::fuzz
