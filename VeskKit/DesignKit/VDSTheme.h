#pragma once

namespace vesk::VDS {

// An sRGB colour, 0-255 per channel.
struct RGB {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const RGB&) const = default;
};

// One colour theme of the design system.
struct Theme {
    RGB brandInk;
    RGB stateIdle;
    RGB stateListening;
    RGB stateProcessing;
    RGB stateSpeaking;
    RGB stateWaiting;
    RGB stateError;
    bool operator==(const Theme&) const = default;
};

} // namespace vesk::VDS
