#include "Platform/Sim/Desktop.h"

#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimInput.h"
#include "Platform/Sim/SimPasteboard.h"
#include "Platform/Sim/SimWorkspace.h"

#include <QThread>

#include <algorithm>

namespace vesk::platform::sim {

SimDesktop::SimDesktop(Clock& clock, DesktopOptions options)
    : m_clock(clock),
      m_options(std::move(options)),
      m_home(std::make_unique<QObject>()),
      m_alive(std::make_shared<std::atomic<bool>>(true)),
      m_pasteboard(std::make_unique<SimPasteboard>()),
      m_accessibility(std::make_unique<SimAccessibility>(*this)),
      m_input(std::make_unique<SimInput>(*this)),
      m_workspace(std::make_unique<SimWorkspace>(*this)),
      m_nextPid(m_options.firstPid) {
    HostSpec own;
    own.bundleIdentifier = m_options.ownBundleIdentifier;
    own.name = m_options.ownName;
    own.activationPolicy = ActivationPolicy::accessory;
    own.pid = m_options.ownPid;
    own.bundlePath = QStringLiteral("/Applications/%1.app").arg(m_options.ownName);
    m_self = &launch(std::move(own));
}

SimDesktop::~SimDesktop() {
    m_alive->store(false);
    std::lock_guard lock(m_mutex);
    // Hosts go first: their elements unregister from the tables below.
    m_windowStack.clear();
    m_hosts.clear();
}

// MARK: Processes

std::int32_t SimDesktop::allocatePid(std::optional<std::int32_t> wanted) {
    if (wanted) return *wanted;
    while (host(m_nextPid)) ++m_nextPid;
    return m_nextPid++;
}

void SimDesktop::adopt(std::unique_ptr<HostApp> host) {
    HostApp* raw = host.get();
    {
        std::lock_guard lock(m_mutex);
        m_hosts.push_back(std::move(host));
    }
    m_workspace->post(WorkspaceNotification::didLaunchApplication, raw->info());
}

void SimDesktop::quit(HostApp& host) {
    std::optional<RunningApplication> info;
    {
        std::lock_guard lock(m_mutex);
        if (!host.isRunning()) return;
        host.terminate();
        info = host.info();
        if (m_axFocusedPid == host.pid()) m_axFocusedPid = 0;
        if (m_frontmostPid == host.pid()) {
            // The next application with a window in front takes over.
            HostApp* next = nullptr;
            for (auto* window : m_windowStack) {
                auto* owner = window->host();
                if (owner && owner->isRunning() && owner->spec().activationPolicy == ActivationPolicy::regular) {
                    next = owner;
                    break;
                }
            }
            m_frontmostPid = 0;
            if (next) {
                setFrontmostLocked(next);
                m_axFocusedPid = next->pid();
            }
        }
    }
    m_workspace->post(WorkspaceNotification::didTerminateApplication, info);
}

HostApp* SimDesktop::host(std::int32_t pid) const {
    std::lock_guard lock(m_mutex);
    for (const auto& host : m_hosts) {
        if (host->isRunning() && host->pid() == pid) return host.get();
    }
    return nullptr;
}

std::vector<HostApp*> SimDesktop::hosts() const {
    std::lock_guard lock(m_mutex);
    std::vector<HostApp*> result;
    for (const auto& host : m_hosts) {
        if (host->isRunning()) result.push_back(host.get());
    }
    return result;
}

HostApp* SimDesktop::hostByInstance(std::uint64_t instance) const {
    std::lock_guard lock(m_mutex);
    for (const auto& host : m_hosts) {
        if (host->instance() == instance && host->isRunning()) return host.get();
    }
    return nullptr;
}

// MARK: Focus

void SimDesktop::focus(HostElement& element) {
    std::lock_guard lock(m_mutex);
    auto* owner = element.host();
    if (!owner || !owner->isRunning()) return;
    activate(*owner);
    owner->setFocusedElement(&element);
}

void SimDesktop::activate(HostApp& host) {
    std::lock_guard lock(m_mutex);
    if (!host.isRunning()) return;
    setFrontmostLocked(&host);
    m_axFocusedPid = host.pid();
}

void SimDesktop::setFrontmostLocked(HostApp* host) {
    const auto pid = host ? host->pid() : 0;
    if (host) {
        // Its windows come forward together, keeping their order.
        std::vector<HostWindow*> own;
        std::vector<HostWindow*> others;
        for (auto* window : m_windowStack) (window->host() == host ? own : others).push_back(window);
        own.insert(own.end(), others.begin(), others.end());
        m_windowStack = std::move(own);
    }
    if (pid == m_frontmostPid) return;
    m_frontmostPid = pid;
    if (host) m_workspace->post(WorkspaceNotification::didActivateApplication, host->info());
}

void SimDesktop::setFrontmost(HostApp* host) {
    std::lock_guard lock(m_mutex);
    setFrontmostLocked(host);
}

void SimDesktop::setAXFocusedApplication(HostApp* host) {
    std::lock_guard lock(m_mutex);
    m_axFocusedPid = host ? host->pid() : 0;
}

HostApp* SimDesktop::frontmost() const {
    std::lock_guard lock(m_mutex);
    return m_frontmostPid ? host(m_frontmostPid) : nullptr;
}

HostApp* SimDesktop::axFocusedApplication() const {
    std::lock_guard lock(m_mutex);
    return m_axFocusedPid ? host(m_axFocusedPid) : nullptr;
}

// MARK: Trust

void SimDesktop::setAccessibilityGranted(bool granted) {
    {
        std::lock_guard lock(m_mutex);
        if (m_axGranted == granted) return;
        m_axGranted = granted;
    }
    // The accessibility table changed: the system says so to every process.
    m_workspace->postDistributed(QString::fromLatin1(distributedNotification::accessibilityApi));
    if (!granted) m_input->accessibilityRevoked();
}

void SimDesktop::setTrustOracle(std::optional<bool> answer) {
    std::lock_guard lock(m_mutex);
    m_oracle = answer;
}

void SimDesktop::setPostingAllowed(bool allowed) {
    std::lock_guard lock(m_mutex);
    m_postingAllowed = allowed;
}

bool SimDesktop::accessibilityGranted() const {
    std::lock_guard lock(m_mutex);
    return m_axGranted;
}

bool SimDesktop::trustOracleAnswer() const {
    std::lock_guard lock(m_mutex);
    return m_oracle.value_or(m_axGranted);
}

bool SimDesktop::postingAllowed() const {
    std::lock_guard lock(m_mutex);
    return m_postingAllowed;
}

// MARK: User input

namespace {

// The key the user holds for each modifier flag, in the order fingers go down.
constexpr std::pair<std::uint64_t, std::uint16_t> modifierKeys[] = {
    {eventFlags::control, keyCode::control}, {eventFlags::option, keyCode::option},
    {eventFlags::shift, keyCode::shift},     {eventFlags::command, keyCode::command},
    {eventFlags::function, keyCode::function},
};

} // namespace

void SimDesktop::userModifier(std::uint16_t keyCode, bool down) {
    const auto flag = modifierFlagOfKey(keyCode);
    InputEvent event;
    event.type = EventType::flagsChanged;
    event.keyCode = keyCode;
    const auto held = m_input->flagsState(EventSourceState::hidSystem);
    event.flags = down ? (held | flag) : (held & ~flag);
    event.timestamp = m_clock.uptime();
    m_input->injectUserEvent(event);
}

void SimDesktop::userPressModifier(std::uint16_t keyCode) {
    userModifier(keyCode, true);
}

void SimDesktop::userReleaseModifier(std::uint16_t keyCode) {
    userModifier(keyCode, false);
}

void SimDesktop::userPressKey(std::uint16_t keyCode, std::uint64_t flags) {
    // Modifiers go down before the key and come up after it, each with its
    // own flags-changed event; ones already held stay held.
    std::vector<std::uint16_t> pressed;
    const auto held = m_input->flagsState(EventSourceState::hidSystem);
    for (const auto& [flag, key] : modifierKeys) {
        if ((flags & flag) && !(held & flag)) {
            userPressModifier(key);
            pressed.push_back(key);
        }
    }
    for (const auto type : {EventType::keyDown, EventType::keyUp}) {
        InputEvent event;
        event.type = type;
        event.keyCode = keyCode;
        event.flags = flags | m_input->flagsState(EventSourceState::hidSystem) | intrinsicKeyFlags(keyCode);
        event.timestamp = m_clock.uptime();
        m_input->injectUserEvent(event);
    }
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) userReleaseModifier(*it);
}

void SimDesktop::userType(const QString& text) {
    const auto layout = m_input->keyboardLayout();
    for (const QChar c : text) {
        const QString ch(c);
        std::optional<std::uint16_t> code;
        std::uint64_t flags = 0;
        if (ch == QStringLiteral("\n")) {
            code = keyCode::returnKey;
        } else if ((code = layout.keyCodeFor(ch)) && layout.translate(*code) == ch) {
        } else if ((code = layout.keyCodeFor(ch, eventFlags::shift)) &&
                   layout.translate(*code, eventFlags::shift) == ch) {
            flags = eventFlags::shift;
        } else {
            code.reset();
        }
        for (const auto type : {EventType::keyDown, EventType::keyUp}) {
            InputEvent event;
            event.type = type;
            event.keyCode = code.value_or(0);
            event.flags = flags;
            // Characters no key types arrive as text, as from an input method.
            if (!code) event.unicodeText = ch;
            event.timestamp = m_clock.uptime();
            m_input->injectUserEvent(event);
        }
    }
}

void SimDesktop::userClick(HostElement& element) {
    const auto frame = element.frame();
    for (const auto type : {EventType::leftMouseDown, EventType::leftMouseUp}) {
        InputEvent event;
        event.type = type;
        event.location = frame.center();
        event.timestamp = m_clock.uptime();
        m_input->injectUserEvent(event);
    }
    after(Duration::zero(), [this, token = element.token()] {
        std::lock_guard lock(m_mutex);
        if (auto* target = this->element(token)) focus(*target);
    });
}

// MARK: Windows

void SimDesktop::raise(HostWindow& window) {
    std::lock_guard lock(m_mutex);
    auto it = std::find(m_windowStack.begin(), m_windowStack.end(), &window);
    if (it == m_windowStack.end()) return;
    m_windowStack.erase(it);
    m_windowStack.insert(m_windowStack.begin(), &window);
}

std::vector<HostWindow*> SimDesktop::windowStack() const {
    std::lock_guard lock(m_mutex);
    return m_windowStack;
}

void SimDesktop::addWindow(HostWindow* window) {
    std::lock_guard lock(m_mutex);
    // A new window opens in front of its own application's windows; in
    // front of everything when its application is frontmost.
    auto* owner = window->host();
    auto it = m_windowStack.begin();
    if (!owner || owner->pid() != m_frontmostPid) {
        it = std::find_if(m_windowStack.begin(), m_windowStack.end(),
                          [owner](HostWindow* w) { return w->host() == owner; });
    }
    m_windowStack.insert(it, window);
}

void SimDesktop::removeWindow(HostWindow* window) {
    std::lock_guard lock(m_mutex);
    std::erase(m_windowStack, window);
}

std::int64_t SimDesktop::nextWindowNumber() {
    std::lock_guard lock(m_mutex);
    return m_nextWindowNumber++;
}

// MARK: Scheduling

bool SimDesktop::isDesktopThread() const {
    return QThread::currentThread() == m_home->thread();
}

TimerHandle SimDesktop::after(Duration delay, std::function<void()> fn) {
    // Set at once, from whichever thread: the deadline counts from the
    // caller's now and the reaction runs on the desktop's thread.
    return m_clock.scheduleOn(m_home.get(), delay, [alive = m_alive, fn = std::move(fn)] {
        if (alive->load()) fn();
    });
}

// MARK: Element registry

std::uint64_t SimDesktop::applicationToken(std::int32_t pid) {
    return (std::uint64_t(1) << 62) | std::uint32_t(pid);
}

std::uint64_t SimDesktop::registerElement(HostElement* element) {
    std::lock_guard lock(m_mutex);
    std::uint64_t token;
    if (dynamic_cast<ApplicationElement*>(element) && element->host()) {
        token = applicationToken(element->host()->pid());
    } else {
        token = m_nextToken++;
    }
    m_elements[token] = element;
    return token;
}

void SimDesktop::unregisterElement(std::uint64_t token) {
    std::lock_guard lock(m_mutex);
    m_elements.erase(token);
}

HostElement* SimDesktop::element(std::uint64_t token) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_elements.find(token);
    return it == m_elements.end() ? nullptr : it->second;
}

AXElement SimDesktop::handle(const HostElement& element) const {
    return AXElement::make(element.token(), element.host() ? element.host()->pid() : 0);
}

} // namespace vesk::platform::sim
