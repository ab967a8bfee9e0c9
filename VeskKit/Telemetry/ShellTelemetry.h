#pragma once

namespace vesk {

// How the user reached a section of the main window.
struct ShellTelemetry {
    enum class Via { sidebar, keyboard, link, windowOpen };
};

} // namespace vesk
