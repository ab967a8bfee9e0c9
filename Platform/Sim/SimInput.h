#pragma once

// Input on the simulated desktop. A posted event is delivered on the
// desktop's thread in this order: the taps in chain order (by location, the
// hardware first, then taps bound to the addressed process; within one
// location head-inserted first; listen-only taps in their place, so none sees
// what a tap before it swallowed), the hot keys, the monitors (local ones
// when the event is addressed to this process, global ones otherwise), and
// last the addressed host, if it hears events posted that way. A tap whose
// callback takes longer than its budget is disabled and told so with the
// time-out marker; the event passes on unchanged.
//
// The keyboard state follows keys and modifiers as they are pressed: the
// hardware state the user's, the combined session state the user's and
// synthetic ones. Events made from a source carry the modifiers held in the
// source's state, and every key event carries its key's own flags.

#include "Platform/Input.h"

#include <map>
#include <set>
#include <vector>

namespace vesk::platform::sim {

class SimDesktop;

class SimInput final : public Input {
public:
    explicit SimInput(SimDesktop& desktop);
    ~SimInput() override;

    std::optional<EventSource> createEventSource(EventSourceState state) override;
    std::optional<InputEvent> createKeyboardEvent(const EventSource* source, std::uint16_t keyCode,
                                                  bool keyDown) override;
    void post(EventTapLocation location, const InputEvent& event) override;
    void postToPid(std::int32_t pid, const InputEvent& event) override;
    bool preflightPostEventAccess() override;
    bool requestPostEventAccess() override;
    std::optional<TapId> createTap(EventTapLocation location, TapPlacement placement, TapOption option,
                                   EventMask mask, TapCallback callback) override;
    std::optional<TapId> createTapForPid(std::int32_t pid, TapPlacement placement, TapOption option, EventMask mask,
                                         TapCallback callback) override;
    void enableTap(TapId tap, bool enabled) override;
    bool isTapEnabled(TapId tap) override;
    void invalidateTap(TapId tap) override;
    MonitorId addGlobalMonitor(EventMask mask, std::function<void(const InputEvent&)> handler) override;
    MonitorId addLocalMonitor(EventMask mask,
                              std::function<std::optional<InputEvent>(const InputEvent&)> handler) override;
    void removeMonitor(MonitorId monitor) override;
    Duration timeSinceLastEvent(EventSourceState state, EventType type = EventType::null) override;
    std::optional<std::int32_t> secureInputPid() override;
    bool keyState(EventSourceState state, std::uint16_t keyCode) override;
    std::uint64_t flagsState(EventSourceState state) override;
    QString currentKeyboardLayoutId() override;
    QString translateKey(std::uint16_t keyCode, std::uint64_t flags) override;
    ObserverId addKeyboardLayoutObserver(std::function<void()> changed) override;
    void removeKeyboardLayoutObserver(ObserverId observer) override;
    std::optional<HotKeyId> registerHotKey(std::uint16_t keyCode, std::uint64_t modifiers,
                                           std::function<void()> pressed) override;
    void unregisterHotKey(HotKeyId hotKey) override;

    // The user's own input, entering at the hardware.
    void injectUserEvent(const InputEvent& event);
    // Any process other than a host holding secure input (a password
    // prompt of a background process, for example); none releases it.
    void setBackgroundSecureInput(std::optional<std::int32_t> pid);
    // Whether a hot key also swallows the key-up of its key.
    void setHotKeysTakeKeyUp(bool take);
    // When on, a synthetic event posted after events were made from a
    // source suppresses the user's own input for the source's suppression
    // interval, except what its filter permits (1: mouse, 2: keyboard, 4:
    // system-defined events).
    void setSuppressesLocalEvents(bool suppresses);
    // Drops the taps bound to a process that has exited.
    void processExited(std::int32_t pid);
    // Called by the desktop when accessibility is taken away.
    void accessibilityRevoked();

    // MARK: Test options

    KeyboardLayout keyboardLayout() const;
    void setKeyboardLayout(const KeyboardLayout& layout);
    void setTapsRefused(bool refused);
    // The next `count` sources of that state fail; -1 fails them all.
    void setEventSourceFailures(EventSourceState state, int count);
    void setEventCreationFails(bool fails);
    // A callback running longer than this is timed out (the platform's budget).
    void setTapTimeout(Duration timeout);
    // Time the tap's callback is taken to spend, on top of the Clock time it
    // really spends.
    void setTapCallbackCost(TapId tap, Duration cost);
    // The system disables the tap because of user input and tells it so.
    void disableTapByUserInput(TapId tap);
    // How taps live through a revocation of accessibility. Off (none), they
    // go on as before. On, each tap keeps its port and stays enabled but
    // swallows every event that reaches it, unseen, for `blockFor`; then the
    // system disables it and tells it so with the user-input marker.
    void setRevokedTapsBlock(std::optional<Duration> blockFor);

    struct Posted {
        std::optional<EventTapLocation> location; // none for a post to a process
        std::int32_t pid = 0;
        InputEvent event;
    };
    // Every synthetic event posted, in order, delivered or not.
    std::vector<Posted> postedEvents() const;

private:
    struct Tap;
    struct Monitor;
    struct HotKey;
    struct Route {
        std::optional<EventTapLocation> location;
        std::int32_t pid = 0;
        bool fromUser = false;
    };
    void enqueue(Route route, InputEvent event);
    // Follows a key or modifier in the keyboard state (under the lock).
    void trackKeyLocked(const InputEvent& event, bool fromUser);
    void suppressLocalEventsLocked();
    void deliver(const Route& route, InputEvent event);
    // Runs one tap's callback under its budget; none when the event was consumed.
    std::optional<InputEvent> runTap(const std::shared_ptr<Tap>& tap, const InputEvent& event);
    void sendMarker(const std::shared_ptr<Tap>& tap, EventType marker);
    std::optional<TapId> addTap(std::optional<EventTapLocation> location, std::int32_t pid, TapPlacement placement,
                                TapOption option, EventMask mask, TapCallback callback);

    SimDesktop& m_desktop;
    KeyboardLayout m_layout = KeyboardLayout::usQwerty();
    std::uint64_t m_nextId = 1;
    std::vector<std::shared_ptr<Tap>> m_taps; // placement order
    std::vector<std::shared_ptr<Monitor>> m_monitors;
    std::vector<std::shared_ptr<HotKey>> m_hotKeys;
    std::map<ObserverId, std::shared_ptr<std::function<void()>>> m_layoutObservers;
    std::map<EventSourceState, int> m_sourceFailures;
    bool m_tapsRefused = false;
    bool m_eventCreationFails = false;
    Duration m_tapTimeout = std::chrono::seconds(1);
    std::optional<Duration> m_lastUserInput;
    std::map<EventType, Duration> m_lastUserInputByType;
    std::optional<Duration> m_lastAnyInput;
    std::map<EventType, Duration> m_lastAnyInputByType;
    std::vector<Posted> m_posted;
    std::set<std::uint16_t> m_userHeld;
    std::set<std::uint16_t> m_syntheticHeld;
    std::optional<std::int32_t> m_backgroundSecureInput;
    bool m_hotKeysTakeKeyUp = false;
    bool m_suppressesLocalEvents = false;
    std::optional<EventSource> m_lastSource;    // the source events were last made from
    Duration m_suppressedUntil{0};
    EventMask m_permittedDuringSuppression = 0;
    std::optional<Duration> m_revokedTapsBlockFor;
    std::set<std::uint16_t> m_hotKeyDown; // keys whose down a hot key took
};

} // namespace vesk::platform::sim
