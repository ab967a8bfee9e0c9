#pragma once

#include "Platform/Clock.h"
#include "Platform/Input.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace vesk {

class PasteKeyCodes;

// Makes the event source of every synthetic key post: retried over the
// private, combined-session and HID states, and set to hold back the user's
// own keys for a moment so they cannot interleave with a synthetic chord.
namespace SyntheticInputEventSource {
// `context` names the caller ("press_key", "paste_plain", ...) in the log.
std::optional<platform::EventSource> make(platform::Input& input, Clock& clock, const QString& context);
} // namespace SyntheticInputEventSource

// Presses keys in another application as key-down/key-up pairs with
// explicit flags. A caller's validation runs before the events are made and
// again just before they are posted; a throw means nothing is posted.
// Pauses block the calling thread on the clock: call from a worker.
class KeyboardTyper {
public:
    using Validation = std::function<void()>;
    using Action = std::function<void()>;
    // Posts a prepared key-down and key-up pair.
    using PreparedPost = std::function<void()>;

    // Select All always takes the layout's key for "a", whatever the paste policy.
    KeyboardTyper(platform::Input& input, Clock& clock, PasteKeyCodes& keyCodes);

    // All throw PasterError(eventSourceUnavailable) when the source or an
    // event cannot be made, and rethrow the validation's error.
    void pressEscape();
    void pressRightArrow();
    void selectAll(const Validation& validateBeforePost = {});
    void clearSelectedText(const Validation& validateBeforePost = {}, const Action& onPosted = {});
    void clearSelectedTextInDiscordComposer(const Validation& validateBeforePost = {}, const Action& onPosted = {});
    void pressModifiedKey(std::uint16_t virtualKey, std::uint64_t flags, const Validation& validateBeforePost = {});

    // Makes the pair now, with flags cleared; the returned function posts it.
    PreparedPost prepareKeyPost(std::uint16_t virtualKey, platform::EventTapLocation tap);

private:
    void clearSelection(platform::EventTapLocation tap, Duration pause, const Validation& validate,
                        const Action& onPosted);

    platform::Input& m_input;
    Clock& m_clock;
    PasteKeyCodes& m_keyCodes;
};

} // namespace vesk
