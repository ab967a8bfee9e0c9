#pragma once

#include "VeskKit/Telemetry/EditPasteFallbackTelemetry.h"

#include <QString>

#include <mutex>

namespace vesk {

// Appends each fallback record as one JSON line (sorted keys, "/" left
// unescaped) to a local file of mode 0600, creating its folders as needed.
// The file is never rotated or pruned. One sink may serve several threads.
class EditPasteFallbackJSONLSink {
public:
    explicit EditPasteFallbackJSONLSink(const QString& path);

    const QString& path() const { return m_path; }

    // Throws JsonEncodingError or FileError.
    void append(const EditPasteFallbackTelemetry& record);

private:
    QString m_path;
    std::mutex m_mutex; // around each append's directory, open, write and close
};

} // namespace vesk
