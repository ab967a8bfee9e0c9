#include "VeskKit/Paste/KeyboardTyper.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Paste/PasteKeyCodes.h"
#include "VeskKit/Paste/PasterError.h"

#include <array>

namespace vesk {

VESK_LOGGING_CATEGORY(lcKeyboardTyper, "KeyboardTyper")

namespace {

using platform::EventSourceState;
using platform::EventTapLocation;

constexpr std::array<EventSourceState, 3> kSourceStates{EventSourceState::privateState,
                                                        EventSourceState::combinedSession,
                                                        EventSourceState::hidSystem};
constexpr int kAttemptsPerState = 3;
constexpr auto kAttemptPause = std::chrono::milliseconds(2);
// Local mouse and system-defined events pass; local keys wait.
constexpr platform::EventMask kPermitLocalMouseAndSystemEvents = 5;

constexpr std::uint16_t kEscape = platform::keyCode::escape;
constexpr std::uint16_t kRightArrow = platform::keyCode::rightArrow;
constexpr std::uint16_t kDelete = platform::keyCode::deleteBackward;

struct KeyPair {
    platform::InputEvent down;
    platform::InputEvent up;
};

KeyPair makePair(platform::Input& input, Clock& clock, const QString& context, std::uint16_t key,
                 std::uint64_t flags) {
    const auto source = SyntheticInputEventSource::make(input, clock, context);
    if (!source) throw PasterError(PasterError::Kind::eventSourceUnavailable);
    auto down = input.createKeyboardEvent(&*source, key, true);
    auto up = input.createKeyboardEvent(&*source, key, false);
    if (!down || !up) throw PasterError(PasterError::Kind::eventSourceUnavailable);
    down->flags = flags;
    up->flags = flags;
    return {*down, *up};
}

void postPair(platform::Input& input, EventTapLocation tap, const KeyPair& pair) {
    input.post(tap, pair.down);
    input.post(tap, pair.up);
}

} // namespace

std::optional<platform::EventSource> SyntheticInputEventSource::make(platform::Input& input, Clock& clock,
                                                                     const QString& context) {
    int attempts = 0;
    for (const auto state : kSourceStates) {
        for (int i = 0; i < kAttemptsPerState; ++i) {
            ++attempts;
            if (auto source = input.createEventSource(state)) {
                source->localEventsSuppressionInterval = 0.1;
                source->localEventsFilterDuringSuppression = kPermitLocalMouseAndSystemEvents;
                if (attempts > 1) {
                    qCInfo(lcKeyboardTyper) << "event source for" << context << "after" << attempts << "attempts";
                }
                return source;
            }
            clock.sleepBlocking(kAttemptPause);
        }
    }
    qCWarning(lcKeyboardTyper) << "no event source for" << context << "after" << attempts << "attempts";
    return std::nullopt;
}

KeyboardTyper::KeyboardTyper(platform::Input& input, Clock& clock, PasteKeyCodes& keyCodes)
    : m_input(input), m_clock(clock), m_keyCodes(keyCodes) {}

void KeyboardTyper::pressEscape() {
    postPair(m_input, EventTapLocation::session, makePair(m_input, m_clock, QStringLiteral("press_key"), kEscape, 0));
}

void KeyboardTyper::pressRightArrow() {
    postPair(m_input, EventTapLocation::session,
             makePair(m_input, m_clock, QStringLiteral("press_key"), kRightArrow, 0));
}

void KeyboardTyper::pressModifiedKey(std::uint16_t virtualKey, std::uint64_t flags, const Validation& validate) {
    if (validate) validate();
    const KeyPair pair = makePair(m_input, m_clock, QStringLiteral("press_modified_key"), virtualKey, flags);
    if (validate) validate();
    postPair(m_input, EventTapLocation::annotatedSession, pair);
}

void KeyboardTyper::selectAll(const Validation& validate) {
    // Always the layout's key: the fixed code 0 types another letter on AZERTY.
    const std::uint16_t key = m_keyCodes.keyCode(QStringLiteral("a"), platform::keyCode::a);
    pressModifiedKey(key, platform::eventFlags::command, validate);
    m_clock.sleepBlocking(std::chrono::milliseconds(24));
}

void KeyboardTyper::clearSelectedText(const Validation& validate, const Action& onPosted) {
    clearSelection(EventTapLocation::session, std::chrono::milliseconds(30), validate, onPosted);
}

void KeyboardTyper::clearSelectedTextInDiscordComposer(const Validation& validate, const Action& onPosted) {
    clearSelection(EventTapLocation::annotatedSession, std::chrono::milliseconds(45), validate, onPosted);
}

void KeyboardTyper::clearSelection(EventTapLocation tap, Duration pause, const Validation& validate,
                                   const Action& onPosted) {
    if (validate) validate();
    const KeyPair pair = makePair(m_input, m_clock, QStringLiteral("press_key"), kDelete, 0);
    if (validate) validate();
    postPair(m_input, tap, pair);
    if (onPosted) onPosted();
    m_clock.sleepBlocking(pause);
}

KeyboardTyper::PreparedPost KeyboardTyper::prepareKeyPost(std::uint16_t virtualKey, EventTapLocation tap) {
    const KeyPair pair = makePair(m_input, m_clock, QStringLiteral("press_key"), virtualKey, 0);
    return [&input = m_input, tap, pair] { postPair(input, tap, pair); };
}

} // namespace vesk
