#pragma once

#include "Platform/Input.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace vesk {

// The virtual key codes that type "v", "a" and "c" while Command is held on
// the current keyboard layout, so that synthetic shortcuts hit the right key
// on Dvorak or AZERTY. Only the main thread queries the layout and changes
// the table; other threads read what the table holds, under its lock.
class PasteKeyCodes {
public:
    explicit PasteKeyCodes(platform::Input& input);
    ~PasteKeyCodes();
    PasteKeyCodes(const PasteKeyCodes&) = delete;
    PasteKeyCodes& operator=(const PasteKeyCodes&) = delete;

    // Builds the table and follows layout changes from now on. Off the main
    // thread it completes there later. Calling it again changes nothing.
    void install();
    // Never fails: a letter that no key types with Command gives `fallback`
    // (remembered on the main thread until the layout changes).
    std::uint16_t keyCode(const QString& character, std::uint16_t fallback);

    // Layout queries made so far (diagnostics).
    int layoutQueries() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace vesk
