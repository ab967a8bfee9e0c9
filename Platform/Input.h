#pragma once

// Keyboard and mouse input: synthetic events and where they are posted,
// event taps and monitors that see input on its way to applications, the
// keyboard layout, a global hot key, secure input and idle time. Values
// follow the platform's event services because callers store and compare
// them (flag masks, tap locations, the tap-disabled markers).

#include "Platform/Clock.h"

#include <QPointF>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace vesk::platform {

enum class EventSourceState : std::int32_t {
    privateState = -1,
    combinedSession = 0,
    hidSystem = 1,
};

enum class EventTapLocation : std::int32_t {
    hid = 0,
    session = 1,
    annotatedSession = 2,
};

enum class EventType : std::uint32_t {
    null = 0,
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

using EventMask = std::uint64_t;
constexpr EventMask eventMaskBit(EventType type) {
    return static_cast<std::uint32_t>(type) < 64 ? (EventMask(1) << static_cast<std::uint32_t>(type)) : 0;
}
inline constexpr EventMask keyEventsMask =
    eventMaskBit(EventType::keyDown) | eventMaskBit(EventType::keyUp) | eventMaskBit(EventType::flagsChanged);
inline constexpr EventMask allEventsMask = ~EventMask(0);

namespace eventFlags {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t function = 0x800000;
inline constexpr std::uint64_t modifiers = shift | control | option | command | function;
} // namespace eventFlags

// Virtual key codes of the keys the system presses by position.
namespace keyCode {
inline constexpr std::uint16_t a = 0;
inline constexpr std::uint16_t c = 8;
inline constexpr std::uint16_t v = 9;
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t space = 49;
inline constexpr std::uint16_t deleteBackward = 51;
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t rightCommand = 54;
inline constexpr std::uint16_t command = 55;
inline constexpr std::uint16_t shift = 56;
inline constexpr std::uint16_t capsLock = 57;
inline constexpr std::uint16_t option = 58;
inline constexpr std::uint16_t control = 59;
inline constexpr std::uint16_t rightShift = 60;
inline constexpr std::uint16_t rightOption = 61;
inline constexpr std::uint16_t rightControl = 62;
inline constexpr std::uint16_t function = 63;
inline constexpr std::uint16_t f5 = 96;
inline constexpr std::uint16_t f6 = 97;
inline constexpr std::uint16_t f7 = 98;
inline constexpr std::uint16_t f3 = 99;
inline constexpr std::uint16_t f8 = 100;
inline constexpr std::uint16_t f9 = 101;
inline constexpr std::uint16_t f11 = 103;
inline constexpr std::uint16_t f10 = 109;
inline constexpr std::uint16_t f12 = 111;
inline constexpr std::uint16_t home = 115;
inline constexpr std::uint16_t pageUp = 116;
inline constexpr std::uint16_t f4 = 118;
inline constexpr std::uint16_t end = 119;
inline constexpr std::uint16_t f2 = 120;
inline constexpr std::uint16_t pageDown = 121;
inline constexpr std::uint16_t f1 = 122;
inline constexpr std::uint16_t keypadEnter = 76;
inline constexpr std::uint16_t deleteForward = 117;
inline constexpr std::uint16_t leftArrow = 123;
inline constexpr std::uint16_t rightArrow = 124;
inline constexpr std::uint16_t downArrow = 125;
inline constexpr std::uint16_t upArrow = 126;
} // namespace keyCode

// Flags a key carries on its own, whatever is held: arrows are keypad and
// function keys; the function row and the navigation keys are function keys.
std::uint64_t intrinsicKeyFlags(std::uint16_t keyCode);
// The flag a modifier key holds down (the Fn key: function), or 0.
std::uint64_t modifierFlagOfKey(std::uint16_t keyCode);

// A source of synthetic events. The suppression settings keep the user's own
// keys from interleaving with a synthetic chord for a moment.
struct EventSource {
    EventSourceState state = EventSourceState::combinedSession;
    double localEventsSuppressionInterval = 0.25;
    EventMask localEventsFilterDuringSuppression = 0;
    std::int64_t userData = 0;
};

// One input event, as a tap, a monitor or a host sees it.
struct InputEvent {
    EventType type = EventType::null;
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
    bool autorepeat = false;
    QString unicodeText; // typed text carried by the event, overriding the key's own
    QPointF location;
    Duration timestamp{0}; // uptime when it was created
    EventSourceState sourceState = EventSourceState::hidSystem;
    std::int64_t sourceUserData = 0;
    // The process a per-process post is addressed to, 0 for a global post.
    std::int32_t targetPid = 0;

    bool isKey() const { return type == EventType::keyDown || type == EventType::keyUp; }
    bool operator==(const InputEvent&) const = default;
};

// MARK: Keyboard layout

// Which characters each key produces in one layout. Translation takes
// modifier flags: Shift selects the shifted layer, and Command the layer
// shortcuts see (which some layouts remap to QWERTY positions).
class KeyboardLayout {
public:
    struct Key {
        QString base;
        QString shifted;
    };

    KeyboardLayout() = default;
    KeyboardLayout(QString id, QString name, std::map<std::uint16_t, Key> keys,
                   std::map<std::uint16_t, Key> commandKeys = {});

    const QString& id() const { return m_id; }
    const QString& name() const { return m_name; }
    // Characters the key types with these flags; empty for keys that type nothing.
    QString translate(std::uint16_t keyCode, std::uint64_t flags = 0) const;
    // The lowest key code typing `character` (case-insensitive) with `flags`.
    std::optional<std::uint16_t> keyCodeFor(const QString& character, std::uint64_t flags = 0) const;

    static KeyboardLayout usQwerty();
    static KeyboardLayout dvorak();
    // Dvorak for typing, QWERTY positions while Command is held.
    static KeyboardLayout dvorakQwertyCommand();
    static KeyboardLayout frenchAzerty();

private:
    QString m_id;
    QString m_name;
    std::map<std::uint16_t, Key> m_keys;
    std::map<std::uint16_t, Key> m_commandKeys;
};

// MARK: Service

using TapId = std::uint64_t;
using MonitorId = std::uint64_t;
using ObserverId = std::uint64_t;
using HotKeyId = std::uint64_t;

enum class TapPlacement { headInsert, tailAppend };
enum class TapOption { defaultTap, listenOnly };

// Returns the event to pass on (possibly changed), or none to consume it.
// A listen-only tap's answer is ignored. The disabled markers arrive with an
// event of that type and nothing else set.
using TapCallback = std::function<std::optional<InputEvent>(EventType type, const InputEvent& event)>;

class Input {
public:
    virtual ~Input() = default;

    // Synthetic events. A source or an event may be unavailable.
    virtual std::optional<EventSource> createEventSource(EventSourceState state) = 0;
    virtual std::optional<InputEvent> createKeyboardEvent(const EventSource* source, std::uint16_t keyCode,
                                                          bool keyDown) = 0;
    // Posting always succeeds from the caller's side: only the receiving
    // application's reaction tells whether the event arrived.
    virtual void post(EventTapLocation location, const InputEvent& event) = 0;
    virtual void postToPid(std::int32_t pid, const InputEvent& event) = 0;
    virtual bool preflightPostEventAccess() = 0;
    virtual bool requestPostEventAccess() = 0;

    // Taps: none when the system refuses to create one.
    virtual std::optional<TapId> createTap(EventTapLocation location, TapPlacement placement, TapOption option,
                                           EventMask mask, TapCallback callback) = 0;
    virtual std::optional<TapId> createTapForPid(std::int32_t pid, TapPlacement placement, TapOption option,
                                                 EventMask mask, TapCallback callback) = 0;
    virtual void enableTap(TapId tap, bool enabled) = 0;
    virtual bool isTapEnabled(TapId tap) = 0;
    virtual void invalidateTap(TapId tap) = 0;

    // Monitors, called on the main thread. Global ones see events addressed
    // to other applications and cannot change them; local ones see events
    // addressed to this application and may change or consume them.
    virtual MonitorId addGlobalMonitor(EventMask mask, std::function<void(const InputEvent&)> handler) = 0;
    virtual MonitorId addLocalMonitor(EventMask mask,
                                      std::function<std::optional<InputEvent>(const InputEvent&)> handler) = 0;
    virtual void removeMonitor(MonitorId monitor) = 0;

    // Time since the last input of `type` (null: any input) in that state.
    virtual Duration timeSinceLastEvent(EventSourceState state, EventType type = EventType::null) = 0;
    // The process holding secure keyboard input, if any.
    virtual std::optional<std::int32_t> secureInputPid() = 0;
    // Whether the key is physically held, and the modifier flags held, as
    // the keyboard state of that kind sees them.
    virtual bool keyState(EventSourceState state, std::uint16_t keyCode) = 0;
    virtual std::uint64_t flagsState(EventSourceState state) = 0;

    // Keyboard layout.
    virtual QString currentKeyboardLayoutId() = 0;
    virtual QString translateKey(std::uint16_t keyCode, std::uint64_t flags) = 0;
    virtual ObserverId addKeyboardLayoutObserver(std::function<void()> changed) = 0;
    virtual void removeKeyboardLayoutObserver(ObserverId observer) = 0;

    // A global hot key (the key and exactly these modifiers); none when the
    // combination is taken. The handler runs on the main thread.
    virtual std::optional<HotKeyId> registerHotKey(std::uint16_t keyCode, std::uint64_t modifiers,
                                                   std::function<void()> pressed) = 0;
    virtual void unregisterHotKey(HotKeyId hotKey) = 0;
};

} // namespace vesk::platform
