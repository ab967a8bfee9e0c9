#include "Orb/Runtime/OrbAnnouncer.h"

namespace vesk::app {

void postAnnouncements(FlowEngine& engine, platform::Announcer& announcer) {
    engine.onAnnounce = [&announcer](const OrbAnnouncement& announcement) {
        if (announcer.screenReaderEnabled())
            announcer.announce(announcement.text, static_cast<int>(announcement.priority));
    };
}

} // namespace vesk::app
