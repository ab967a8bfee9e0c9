#pragma once

#include "Orb/Engine/FlowEngine.h"
#include "Platform/Announcer.h"

namespace vesk::app {

// Hands the engine's announcements to the screen reader, and only while one
// is running. The announcer must outlive the engine's use of it.
void postAnnouncements(FlowEngine& engine, platform::Announcer& announcer);

} // namespace vesk::app
