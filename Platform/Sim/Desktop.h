#pragma once

// One in-process desktop of host applications that implements the
// accessibility, input, pasteboard and workspace services. Everything a
// host does later (apply a paste, write a copy, post a notification) is a
// timer on the Clock, so a ManualClock drives the whole desktop.
//
// Threads: state is guarded by one recursive lock, so any thread may read
// accessibility or post input. Reactions, notifications and callbacks run on
// the thread that created the desktop (the main thread in tests and the
// program), never under the lock.

#include "Platform/Accessibility.h"
#include "Platform/Clock.h"
#include "Platform/Workspace.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vesk::platform::sim {

class HostApp;
class HostElement;
class HostWindow;
class SimAccessibility;
class SimInput;
class SimPasteboard;
class SimWorkspace;
struct HostSpec;

struct DesktopOptions {
    QString ownBundleIdentifier = QStringLiteral("dev.tarnel.vesk");
    QString ownName = QStringLiteral("Vesk");
    std::int32_t ownPid = 100;
    std::int32_t firstPid = 500;
    std::vector<ScreenInfo> screens{{1, QRectF(0, 0, 1512, 982), QRectF(0, 37, 1512, 945)}};
};

class SimDesktop {
public:
    explicit SimDesktop(Clock& clock, DesktopOptions options = {});
    ~SimDesktop();
    SimDesktop(const SimDesktop&) = delete;
    SimDesktop& operator=(const SimDesktop&) = delete;

    Clock& clock() const { return m_clock; }
    const DesktopOptions& options() const { return m_options; }
    SimAccessibility& accessibility() { return *m_accessibility; }
    SimInput& input() { return *m_input; }
    SimPasteboard& pasteboard() { return *m_pasteboard; }
    SimWorkspace& workspace() { return *m_workspace; }

    // MARK: Processes

    // Starts a host application (a HostApp or an archetype derived from it).
    template <typename T = HostApp>
    T& launch(HostSpec spec);
    // Ends the process: its elements become invalid and its pid free.
    void quit(HostApp& host);
    // This process, as the other applications see it.
    HostApp& self() { return *m_self; }
    HostApp* host(std::int32_t pid) const; // a running host
    std::vector<HostApp*> hosts() const;   // running, in launch order

    // MARK: Focus
    // Three views that normally agree: the workspace's frontmost
    // application, the system-wide accessibility focus, and each
    // application's own focused element and window.

    // All three views move to the element.
    void focus(HostElement& element);
    // The application comes forward in both system views and keeps its own focus.
    void activate(HostApp& host);
    // One view at a time, so tests can make them disagree.
    void setFrontmost(HostApp* host);
    void setAXFocusedApplication(HostApp* host);
    HostApp* frontmost() const;
    HostApp* axFocusedApplication() const;

    // MARK: Trust

    // Whether accessibility actually works for this process.
    void setAccessibilityGranted(bool granted);
    // What the trust check answers; none answers the truth.
    void setTrustOracle(std::optional<bool> answer);
    void setPostingAllowed(bool allowed);
    bool accessibilityGranted() const;
    bool trustOracleAnswer() const;
    bool postingAllowed() const;

    // MARK: The user's own input, entering at the hardware

    // A key with modifiers: flags-changed events press the modifiers that
    // are not held yet before the key and release them after it.
    void userPressKey(std::uint16_t keyCode, std::uint64_t flags = 0);
    // A modifier key (the Fn key is keyCode::function) goes down or up alone.
    void userPressModifier(std::uint16_t keyCode);
    void userReleaseModifier(std::uint16_t keyCode);
    void userType(const QString& text);
    // A left click on the element: mouse events through taps and monitors,
    // then the element takes the focus.
    void userClick(HostElement& element);

    // MARK: Windows, front to back

    void raise(HostWindow& window);
    std::vector<HostWindow*> windowStack() const;

    // MARK: For the simulation's own classes

    std::recursive_mutex& mutex() const { return m_mutex; }
    // Runs `fn` on the desktop's thread after `delay` of Clock time, counted
    // from the caller's now on whichever thread it calls.
    TimerHandle after(Duration delay, std::function<void()> fn);
    bool isDesktopThread() const;

    static std::uint64_t applicationToken(std::int32_t pid);
    std::uint64_t registerElement(HostElement* element);
    void unregisterElement(std::uint64_t token);
    HostElement* element(std::uint64_t token) const;
    AXElement handle(const HostElement& element) const;
    HostApp* hostByInstance(std::uint64_t instance) const;
    std::int64_t nextWindowNumber();
    void addWindow(HostWindow* window);
    void removeWindow(HostWindow* window);

private:
    void adopt(std::unique_ptr<HostApp> host);
    std::int32_t allocatePid(std::optional<std::int32_t> wanted);
    void setFrontmostLocked(HostApp* host);
    void userModifier(std::uint16_t keyCode, bool down);

    Clock& m_clock;
    DesktopOptions m_options;
    mutable std::recursive_mutex m_mutex;
    std::unique_ptr<QObject> m_home;
    std::shared_ptr<std::atomic<bool>> m_alive;

    std::unique_ptr<SimPasteboard> m_pasteboard;
    std::unique_ptr<SimAccessibility> m_accessibility;
    std::unique_ptr<SimInput> m_input;
    std::unique_ptr<SimWorkspace> m_workspace;

    std::vector<std::unique_ptr<HostApp>> m_hosts; // every host ever launched
    HostApp* m_self = nullptr;
    std::int32_t m_nextPid;
    std::uint64_t m_nextToken = 1000;
    std::uint64_t m_nextInstance = 1;
    std::int64_t m_nextWindowNumber = 1;
    std::unordered_map<std::uint64_t, HostElement*> m_elements;
    std::vector<HostWindow*> m_windowStack; // front first
    std::int32_t m_frontmostPid = 0;
    std::int32_t m_axFocusedPid = 0;

    bool m_axGranted = true;
    std::optional<bool> m_oracle;
    bool m_postingAllowed = true;

    friend class HostApp;
};

} // namespace vesk::platform::sim

#include "Platform/Sim/HostApp.h"

namespace vesk::platform::sim {

template <typename T>
T& SimDesktop::launch(HostSpec spec) {
    std::unique_ptr<T> host;
    {
        std::lock_guard lock(m_mutex);
        spec.pid = allocatePid(spec.pid);
        // A pid given again belongs to the new process from now on.
        if (auto* previous = this->host(*spec.pid)) previous->terminate();
        host = std::make_unique<T>(*this, std::move(spec));
    }
    T& ref = *host;
    adopt(std::move(host));
    return ref;
}

} // namespace vesk::platform::sim
