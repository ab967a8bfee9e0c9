#pragma once

// The quick, shallow dump of the frontmost application that answers the
// dictation service's request for the screen during a take. It answers
// only while the take's own application is in front, before and after.

#include "VeskKit/ScreenContext/ScreenContextCapture.h"

namespace vesk {

class MidSessionScreenContext {
public:
    static constexpr Duration captureDeadline = std::chrono::milliseconds(120);
    static constexpr std::int64_t maxDepth = 12;
    static constexpr std::int64_t maxValueLength = 2000;

    explicit MidSessionScreenContext(ScreenContextEnvironment environment);

    // At most `maxNodes` nodes of the expected application; none when it is
    // not in front or stopped being in front during the dump.
    QCoro::Task<QList<ScreenNodeWire>> capture(std::int64_t maxNodes, QString expectedBundleID) const;

    // Trimmed, non-empty and equal ignoring letter case.
    static bool matchesExpectedApp(const std::optional<QString>& currentBundleID,
                                   const std::optional<QString>& expectedBundleID);

private:
    ScreenContextCapture m_capture;
};

} // namespace vesk
