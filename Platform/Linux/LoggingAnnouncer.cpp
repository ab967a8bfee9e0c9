#include "Platform/Linux/LoggingAnnouncer.h"

#include <QLoggingCategory>

namespace vesk::platform {

namespace {
Q_LOGGING_CATEGORY(announcerLog, "dev.tarnel.vesk.Announcer")
} // namespace

bool LoggingAnnouncer::screenReaderEnabled() const {
    // Without a way to post, whether a reader runs changes nothing.
    return true;
}

void LoggingAnnouncer::announce(const QString& text, int priority) {
    qCInfo(announcerLog).nospace() << "announcement priority=" << priority << " length=" << text.size();
}

} // namespace vesk::platform
