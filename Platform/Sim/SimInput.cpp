#include "Platform/Sim/SimInput.h"

#include "Platform/Sim/Desktop.h"

#include <algorithm>

namespace vesk::platform::sim {

struct SimInput::Tap {
    TapId id = 0;
    std::optional<EventTapLocation> location; // none: bound to `pid`
    std::int32_t pid = 0;
    TapOption option = TapOption::defaultTap;
    EventMask mask = 0;
    TapCallback callback;
    bool enabled = true;
    bool doomed = false; // lost its permission: blocks the chain until disabled
    Duration cost{0};
};

struct SimInput::Monitor {
    MonitorId id = 0;
    bool local = false;
    EventMask mask = 0;
    std::function<void(const InputEvent&)> global;
    std::function<std::optional<InputEvent>(const InputEvent&)> localHandler;
};

struct SimInput::HotKey {
    HotKeyId id = 0;
    std::uint16_t keyCode = 0;
    std::uint64_t modifiers = 0;
    std::shared_ptr<std::function<void()>> pressed;
};

SimInput::SimInput(SimDesktop& desktop) : m_desktop(desktop) {}

SimInput::~SimInput() = default;

// MARK: Synthetic events

std::optional<EventSource> SimInput::createEventSource(EventSourceState state) {
    std::lock_guard lock(m_desktop.mutex());
    auto& failures = m_sourceFailures[state];
    if (failures != 0) {
        if (failures > 0) --failures;
        return std::nullopt;
    }
    return EventSource{state};
}

std::optional<InputEvent> SimInput::createKeyboardEvent(const EventSource* source, std::uint16_t keyCode,
                                                        bool keyDown) {
    std::lock_guard lock(m_desktop.mutex());
    if (m_eventCreationFails) return std::nullopt;
    InputEvent event;
    event.type = keyDown ? EventType::keyDown : EventType::keyUp;
    event.keyCode = keyCode;
    // The platform fills in what the source's state holds; a private
    // state holds nothing.
    const auto state = source ? source->state : EventSourceState::hidSystem;
    if (source) m_lastSource = *source;
    event.flags = intrinsicKeyFlags(keyCode);
    if (state != EventSourceState::privateState) event.flags |= flagsState(state);
    event.timestamp = m_desktop.clock().uptime();
    event.sourceState = source ? source->state : EventSourceState::hidSystem;
    event.sourceUserData = source ? source->userData : 0;
    return event;
}

void SimInput::post(EventTapLocation location, const InputEvent& event) {
    {
        std::lock_guard lock(m_desktop.mutex());
        m_posted.push_back({location, 0, event});
        trackKeyLocked(event, false);
        suppressLocalEventsLocked();
    }
    enqueue(Route{location, 0, false}, event);
}

void SimInput::postToPid(std::int32_t pid, const InputEvent& event) {
    auto addressed = event;
    addressed.targetPid = pid;
    {
        std::lock_guard lock(m_desktop.mutex());
        m_posted.push_back({std::nullopt, pid, addressed});
        trackKeyLocked(addressed, false);
        suppressLocalEventsLocked();
    }
    enqueue(Route{std::nullopt, pid, false}, addressed);
}

void SimInput::injectUserEvent(const InputEvent& event) {
    auto user = event;
    user.sourceState = EventSourceState::hidSystem;
    {
        std::lock_guard lock(m_desktop.mutex());
        trackKeyLocked(user, true);
    }
    enqueue(Route{EventTapLocation::hid, 0, true}, user);
}

bool SimInput::preflightPostEventAccess() {
    return m_desktop.postingAllowed();
}

bool SimInput::requestPostEventAccess() {
    return m_desktop.postingAllowed();
}

void SimInput::enqueue(Route route, InputEvent event) {
    m_desktop.after(Duration::zero(), [this, route, event = std::move(event)] { deliver(route, event); });
}

void SimInput::trackKeyLocked(const InputEvent& event, bool fromUser) {
    auto& held = fromUser ? m_userHeld : m_syntheticHeld;
    if (event.type == EventType::keyDown) {
        held.insert(event.keyCode);
    } else if (event.type == EventType::keyUp) {
        held.erase(event.keyCode);
    } else if (event.type == EventType::flagsChanged) {
        const auto flag = modifierFlagOfKey(event.keyCode);
        if (flag && (event.flags & flag)) {
            held.insert(event.keyCode);
        } else {
            held.erase(event.keyCode);
        }
    }
}

void SimInput::suppressLocalEventsLocked() {
    if (!m_suppressesLocalEvents || !m_lastSource) return;
    const auto interval = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(std::max(0.0, m_lastSource->localEventsSuppressionInterval)));
    m_suppressedUntil = m_desktop.clock().uptime() + interval;
    m_permittedDuringSuppression = m_lastSource->localEventsFilterDuringSuppression;
}

bool SimInput::keyState(EventSourceState state, std::uint16_t keyCode) {
    std::lock_guard lock(m_desktop.mutex());
    if (state == EventSourceState::privateState) return false;
    return m_userHeld.contains(keyCode) ||
           (state == EventSourceState::combinedSession && m_syntheticHeld.contains(keyCode));
}

std::uint64_t SimInput::flagsState(EventSourceState state) {
    std::lock_guard lock(m_desktop.mutex());
    if (state == EventSourceState::privateState) return 0;
    std::uint64_t flags = 0;
    for (const auto key : m_userHeld) flags |= modifierFlagOfKey(key);
    if (state == EventSourceState::combinedSession) {
        for (const auto key : m_syntheticHeld) flags |= modifierFlagOfKey(key);
    }
    return flags;
}

// MARK: Delivery

void SimInput::deliver(const Route& route, InputEvent event) {
    std::vector<std::shared_ptr<Tap>> chain;
    HostApp* destination = nullptr;
    bool secure = false;
    {
        std::lock_guard lock(m_desktop.mutex());
        // Without the right to post, a synthetic event goes nowhere.
        if (!route.fromUser && !m_desktop.postingAllowed()) return;
        if (route.fromUser && m_desktop.clock().uptime() < m_suppressedUntil) {
            const bool keyboard = event.isKey() || event.type == EventType::flagsChanged;
            const EventMask permit = keyboard ? 2 : 1;
            if (!(m_permittedDuringSuppression & permit)) return;
        }
        const auto now = m_desktop.clock().uptime();
        m_lastAnyInput = now;
        m_lastAnyInputByType[event.type] = now;
        if (route.fromUser) {
            m_lastUserInput = now;
            m_lastUserInputByType[event.type] = now;
        }
        destination = route.pid ? m_desktop.host(route.pid) : m_desktop.frontmost();
        secure = event.isKey() && secureInputPid().has_value();
        const auto bit = eventMaskBit(event.type);
        auto sees = [&](const Tap& tap) {
            if (!tap.enabled || !(tap.mask & bit) || secure) return false;
            if (tap.location) return route.location && *tap.location >= *route.location;
            return destination && tap.pid == destination->pid();
        };
        // One chain, as the system runs it: by location (the hardware first,
        // taps bound to the addressed process last), then in placement order;
        // a listen-only tap sees the event where it stands in the chain, so
        // it never sees what a tap before it swallowed.
        for (const auto& tap : m_taps) {
            if (sees(*tap)) chain.push_back(tap);
        }
        auto rank = [](const std::shared_ptr<Tap>& tap) { return tap->location ? int(*tap->location) : 3; };
        std::stable_sort(chain.begin(), chain.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    }

    for (const auto& tap : chain) {
        {
            std::lock_guard lock(m_desktop.mutex());
            if (tap->doomed) return;
        }
        auto passed = runTap(tap, event);
        if (!passed) return;
        event = *passed;
    }

    std::vector<std::shared_ptr<std::function<void()>>> hotKeys;
    std::vector<std::shared_ptr<Monitor>> monitors;
    bool toSelf = false;
    {
        std::lock_guard lock(m_desktop.mutex());
        if (event.type == EventType::keyDown) {
            // A key's own flags are not a chord's modifiers.
            const auto modifiers = event.flags & eventFlags::modifiers & ~intrinsicKeyFlags(event.keyCode);
            for (const auto& hotKey : m_hotKeys) {
                if (hotKey->keyCode == event.keyCode && hotKey->modifiers == modifiers) {
                    hotKeys.push_back(hotKey->pressed);
                }
            }
            if (!hotKeys.empty()) m_hotKeyDown.insert(event.keyCode);
        } else if (event.type == EventType::keyUp && m_hotKeyDown.erase(event.keyCode) && m_hotKeysTakeKeyUp) {
            return;
        }
        toSelf = destination == &m_desktop.self();
        // Other applications' keys reach global monitors only with trust.
        const bool globalAllowed = !event.isKey() || (m_desktop.accessibilityGranted() && !secure);
        for (const auto& monitor : m_monitors) {
            if (!(monitor->mask & eventMaskBit(event.type))) continue;
            if (monitor->local ? toSelf : (!toSelf && globalAllowed)) monitors.push_back(monitor);
        }
    }
    if (!hotKeys.empty()) {
        for (const auto& pressed : hotKeys) (*pressed)();
        return;
    }
    for (const auto& monitor : monitors) {
        if (!monitor->local) {
            monitor->global(event);
            continue;
        }
        auto passed = monitor->localHandler(event);
        if (!passed) return;
        event = *passed;
    }
    if (destination) destination->receive(event, route.location, route.fromUser);
}

std::optional<InputEvent> SimInput::runTap(const std::shared_ptr<Tap>& tap, const InputEvent& event) {
    Duration cost;
    {
        std::lock_guard lock(m_desktop.mutex());
        if (!tap->enabled) return event;
        cost = tap->cost;
    }
    const auto start = m_desktop.clock().uptime();
    auto result = tap->callback(event.type, event);
    const auto spent = m_desktop.clock().uptime() - start + cost;
    bool overBudget;
    {
        std::lock_guard lock(m_desktop.mutex());
        overBudget = spent > m_tapTimeout;
        if (overBudget) tap->enabled = false;
    }
    if (overBudget) {
        // Too slow: the system disables the tap, lets the event pass as it
        // came, and tells the tap why.
        sendMarker(tap, EventType::tapDisabledByTimeout);
        return event;
    }
    if (tap->option == TapOption::listenOnly) return event;
    return result;
}

void SimInput::sendMarker(const std::shared_ptr<Tap>& tap, EventType marker) {
    std::weak_ptr<Tap> weak = tap;
    m_desktop.after(Duration::zero(), [this, weak, marker] {
        auto live = weak.lock();
        if (!live) return;
        {
            std::lock_guard lock(m_desktop.mutex());
            if (std::find(m_taps.begin(), m_taps.end(), live) == m_taps.end()) return;
        }
        InputEvent event;
        event.type = marker;
        event.timestamp = m_desktop.clock().uptime();
        live->callback(marker, event);
    });
}

// MARK: Taps

std::optional<TapId> SimInput::addTap(std::optional<EventTapLocation> location, std::int32_t pid,
                                      TapPlacement placement, TapOption option, EventMask mask,
                                      TapCallback callback) {
    std::lock_guard lock(m_desktop.mutex());
    if (m_tapsRefused || !m_desktop.accessibilityGranted() || !callback) return std::nullopt;
    auto tap = std::make_shared<Tap>();
    tap->id = m_nextId++;
    tap->location = location;
    tap->pid = pid;
    tap->option = option;
    tap->mask = mask;
    tap->callback = std::move(callback);
    if (placement == TapPlacement::headInsert) {
        m_taps.insert(m_taps.begin(), tap);
    } else {
        m_taps.push_back(tap);
    }
    return tap->id;
}

std::optional<TapId> SimInput::createTap(EventTapLocation location, TapPlacement placement, TapOption option,
                                         EventMask mask, TapCallback callback) {
    return addTap(location, 0, placement, option, mask, std::move(callback));
}

std::optional<TapId> SimInput::createTapForPid(std::int32_t pid, TapPlacement placement, TapOption option,
                                               EventMask mask, TapCallback callback) {
    if (pid <= 0) return std::nullopt;
    return addTap(std::nullopt, pid, placement, option, mask, std::move(callback));
}

void SimInput::enableTap(TapId id, bool enabled) {
    std::lock_guard lock(m_desktop.mutex());
    for (auto& tap : m_taps) {
        if (tap->id == id) tap->enabled = enabled;
    }
}

bool SimInput::isTapEnabled(TapId id) {
    std::lock_guard lock(m_desktop.mutex());
    for (const auto& tap : m_taps) {
        if (tap->id == id) return tap->enabled;
    }
    return false;
}

void SimInput::invalidateTap(TapId id) {
    std::lock_guard lock(m_desktop.mutex());
    std::erase_if(m_taps, [id](const auto& tap) { return tap->id == id; });
}

void SimInput::processExited(std::int32_t pid) {
    std::lock_guard lock(m_desktop.mutex());
    std::erase_if(m_taps, [pid](const auto& tap) { return !tap->location && tap->pid == pid; });
}

void SimInput::accessibilityRevoked() {
    std::vector<std::shared_ptr<Tap>> doomed;
    Duration blockFor;
    {
        std::lock_guard lock(m_desktop.mutex());
        if (!m_revokedTapsBlockFor) return;
        blockFor = *m_revokedTapsBlockFor;
        for (const auto& tap : m_taps) {
            if (tap->enabled && !tap->doomed) {
                tap->doomed = true;
                doomed.push_back(tap);
            }
        }
    }
    for (const auto& tap : doomed) {
        m_desktop.after(blockFor, [this, weak = std::weak_ptr<Tap>(tap)] {
            auto live = weak.lock();
            if (!live) return;
            {
                std::lock_guard lock(m_desktop.mutex());
                live->doomed = false;
                if (!live->enabled) return;
                live->enabled = false;
            }
            sendMarker(live, EventType::tapDisabledByUserInput);
        });
    }
}

void SimInput::setRevokedTapsBlock(std::optional<Duration> blockFor) {
    std::lock_guard lock(m_desktop.mutex());
    m_revokedTapsBlockFor = blockFor;
}

void SimInput::setTapsRefused(bool refused) {
    std::lock_guard lock(m_desktop.mutex());
    m_tapsRefused = refused;
}

void SimInput::setTapTimeout(Duration timeout) {
    std::lock_guard lock(m_desktop.mutex());
    m_tapTimeout = timeout;
}

void SimInput::setTapCallbackCost(TapId id, Duration cost) {
    std::lock_guard lock(m_desktop.mutex());
    for (auto& tap : m_taps) {
        if (tap->id == id) tap->cost = cost;
    }
}

void SimInput::disableTapByUserInput(TapId id) {
    std::shared_ptr<Tap> found;
    {
        std::lock_guard lock(m_desktop.mutex());
        for (auto& tap : m_taps) {
            if (tap->id == id) found = tap;
        }
        if (!found) return;
        found->enabled = false;
    }
    sendMarker(found, EventType::tapDisabledByUserInput);
}

// MARK: Monitors

MonitorId SimInput::addGlobalMonitor(EventMask mask, std::function<void(const InputEvent&)> handler) {
    std::lock_guard lock(m_desktop.mutex());
    auto monitor = std::make_shared<Monitor>();
    monitor->id = m_nextId++;
    monitor->mask = mask;
    monitor->global = std::move(handler);
    m_monitors.push_back(monitor);
    return monitor->id;
}

MonitorId SimInput::addLocalMonitor(EventMask mask,
                                    std::function<std::optional<InputEvent>(const InputEvent&)> handler) {
    std::lock_guard lock(m_desktop.mutex());
    auto monitor = std::make_shared<Monitor>();
    monitor->id = m_nextId++;
    monitor->local = true;
    monitor->mask = mask;
    monitor->localHandler = std::move(handler);
    m_monitors.push_back(monitor);
    return monitor->id;
}

void SimInput::removeMonitor(MonitorId id) {
    std::lock_guard lock(m_desktop.mutex());
    std::erase_if(m_monitors, [id](const auto& monitor) { return monitor->id == id; });
}

// MARK: State

Duration SimInput::timeSinceLastEvent(EventSourceState state, EventType type) {
    std::lock_guard lock(m_desktop.mutex());
    // The hardware state counts the user's input only; the others count
    // synthetic input too.
    const bool hardware = state == EventSourceState::hidSystem;
    std::optional<Duration> last;
    if (type == EventType::null) {
        last = hardware ? m_lastUserInput : m_lastAnyInput;
    } else {
        const auto& table = hardware ? m_lastUserInputByType : m_lastAnyInputByType;
        if (const auto it = table.find(type); it != table.end()) last = it->second;
    }
    const auto now = m_desktop.clock().uptime();
    return now - last.value_or(Duration::zero());
}

std::optional<std::int32_t> SimInput::secureInputPid() {
    std::lock_guard lock(m_desktop.mutex());
    if (m_backgroundSecureInput) return m_backgroundSecureInput;
    for (auto* host : m_desktop.hosts()) {
        if (host->holdsSecureInput()) return host->pid();
    }
    return std::nullopt;
}

std::vector<SimInput::Posted> SimInput::postedEvents() const {
    std::lock_guard lock(m_desktop.mutex());
    return m_posted;
}

void SimInput::setEventSourceFailures(EventSourceState state, int count) {
    std::lock_guard lock(m_desktop.mutex());
    m_sourceFailures[state] = count;
}

void SimInput::setBackgroundSecureInput(std::optional<std::int32_t> pid) {
    std::lock_guard lock(m_desktop.mutex());
    m_backgroundSecureInput = pid;
}

void SimInput::setSuppressesLocalEvents(bool suppresses) {
    std::lock_guard lock(m_desktop.mutex());
    m_suppressesLocalEvents = suppresses;
}

void SimInput::setHotKeysTakeKeyUp(bool take) {
    std::lock_guard lock(m_desktop.mutex());
    m_hotKeysTakeKeyUp = take;
}

void SimInput::setEventCreationFails(bool fails) {
    std::lock_guard lock(m_desktop.mutex());
    m_eventCreationFails = fails;
}

// MARK: Keyboard layout

KeyboardLayout SimInput::keyboardLayout() const {
    std::lock_guard lock(m_desktop.mutex());
    return m_layout;
}

void SimInput::setKeyboardLayout(const KeyboardLayout& layout) {
    std::vector<std::weak_ptr<std::function<void()>>> observers;
    {
        std::lock_guard lock(m_desktop.mutex());
        m_layout = layout;
        for (const auto& [id, observer] : m_layoutObservers) observers.push_back(observer);
    }
    for (const auto& weak : observers) {
        m_desktop.after(Duration::zero(), [weak] {
            if (auto observer = weak.lock()) (*observer)();
        });
    }
}

QString SimInput::currentKeyboardLayoutId() {
    return keyboardLayout().id();
}

QString SimInput::translateKey(std::uint16_t keyCode, std::uint64_t flags) {
    return keyboardLayout().translate(keyCode, flags);
}

ObserverId SimInput::addKeyboardLayoutObserver(std::function<void()> changed) {
    std::lock_guard lock(m_desktop.mutex());
    const auto id = m_nextId++;
    m_layoutObservers[id] = std::make_shared<std::function<void()>>(std::move(changed));
    return id;
}

void SimInput::removeKeyboardLayoutObserver(ObserverId observer) {
    std::lock_guard lock(m_desktop.mutex());
    m_layoutObservers.erase(observer);
}

// MARK: Hot keys

std::optional<HotKeyId> SimInput::registerHotKey(std::uint16_t keyCode, std::uint64_t modifiers,
                                                 std::function<void()> pressed) {
    std::lock_guard lock(m_desktop.mutex());
    modifiers &= eventFlags::modifiers;
    for (const auto& hotKey : m_hotKeys) {
        if (hotKey->keyCode == keyCode && hotKey->modifiers == modifiers) return std::nullopt;
    }
    auto hotKey = std::make_shared<HotKey>();
    hotKey->id = m_nextId++;
    hotKey->keyCode = keyCode;
    hotKey->modifiers = modifiers;
    hotKey->pressed = std::make_shared<std::function<void()>>(std::move(pressed));
    m_hotKeys.push_back(hotKey);
    return hotKey->id;
}

void SimInput::unregisterHotKey(HotKeyId id) {
    std::lock_guard lock(m_desktop.mutex());
    std::erase_if(m_hotKeys, [id](const auto& hotKey) { return hotKey->id == id; });
}

} // namespace vesk::platform::sim
