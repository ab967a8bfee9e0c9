#pragma once

// One per observation run: follows the target application's focus and the
// value and selection notifications of its focused field, and turns each
// into a post-input capture of the text-box monitor. Main thread only.

#include "Platform/Accessibility.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace vesk {

class AXTrustProbe;
class TextBoxMonitor;

class TextBoxAXMutationObserver {
public:
    // Nothing when accessibility is not effectively trusted, the process is
    // unusable or no observer could be created.
    static std::unique_ptr<TextBoxAXMutationObserver> start(platform::Accessibility& accessibility,
                                                            AXTrustProbe& trust, TextBoxMonitor& monitor,
                                                            std::optional<std::int32_t> pid);
    ~TextBoxAXMutationObserver();

    bool install();
    // Moves the value and selection registrations to the field focused now.
    bool observeCurrentField();
    void stop();
    bool notificationRegistrationSucceeded() const;
    bool isObserving() const;

private:
    struct State;
    explicit TextBoxAXMutationObserver(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace vesk
