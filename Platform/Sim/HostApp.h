#pragma once

// A simulated host application: a process with a bundle identity, windows,
// an accessibility tree, its own focus, and the way it reacts to keys. An
// archetype with behaviour of its own derives from HostApp and overrides the
// hooks below; fields with behaviour of their own derive from FieldElement.

#include "Platform/Input.h"
#include "Platform/Sim/HostElement.h"
#include "Platform/Workspace.h"

#include <QUrl>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace vesk::platform::sim {

class FieldElement;
class TextField;
class TextArea;
class SecureField;
class WebArea;

struct HostSpec {
    std::optional<QString> bundleIdentifier;
    QString name;
    QString bundlePath;
    QString executablePath;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    // A pid of an exited process may be given again.
    std::optional<std::int32_t> pid;

    bool refusesActivation = false;
    Duration activationDelay{0};

    // Charged to the Clock on every accessibility call to this host.
    Duration accessibilityLatency{0};
    // A hung host answers nothing and stops acting on keys.
    bool hung = false;
    // Accessibility calls wait for the reaction in progress (a host that
    // answers on the thread that reacts).
    bool answersBetweenReactions = false;
    // Value and selection writes through accessibility report success and
    // change nothing.
    bool ignoresAccessibilityWrites = false;
    // The tree stays sparse (no windows, no focus) this long after launch.
    Duration bootDuration{0};
    // An Electron application: its tree stays sparse until
    // AXManualAccessibility is set on its application element, and then
    // takes `treeBuildDelay` to build.
    bool electron = false;
    Duration treeBuildDelay{0};

    // Where synthetic key events reach this host; the user's keys always do.
    std::set<EventTapLocation> heardLocations{EventTapLocation::hid, EventTapLocation::session,
                                              EventTapLocation::annotatedSession};
    bool hearsPostToPid = true;

    // How long the host takes to act on a key, one key after another.
    Duration typingDelay{0};
    Duration pasteDelay{0};
    Duration selectAllDelay{0};
    Duration copyDelay{0};

    static HostSpec nativeApp(const QString& bundleIdentifier, const QString& name = {});
    static HostSpec browser(const QString& bundleIdentifier = QStringLiteral("com.google.Chrome"),
                            const QString& name = QStringLiteral("Google Chrome"));
    static HostSpec mail();
    // An Electron bundle (see `electron`).
    static HostSpec electronApp(const QString& bundleIdentifier, const QString& name);
    // Hosts with behaviour of their own (Platform/Sim/Hosts*.h).
    static HostSpec slack();
    static HostSpec discord();
    static HostSpec claude();
    static HostSpec cursor();
    static HostSpec vsCode();
    static HostSpec notion();
    static HostSpec terminal();
};

class HostApp {
public:
    HostApp(SimDesktop& desktop, HostSpec spec);
    virtual ~HostApp();
    HostApp(const HostApp&) = delete;
    HostApp& operator=(const HostApp&) = delete;

    SimDesktop& desktop() const { return m_desktop; }
    const HostSpec& spec() const { return m_spec; }
    std::int32_t pid() const { return *m_spec.pid; }
    std::optional<QString> bundleIdentifier() const { return m_spec.bundleIdentifier; }
    const QString& name() const { return m_spec.name; }
    std::uint64_t instance() const { return m_instance; }
    bool isRunning() const;
    RunningApplication info() const;

    // MARK: Windows and fields

    HostWindow& addWindow(const QString& title = {}, const QRectF& frame = QRectF(100, 100, 800, 600));
    // The first window, made on first use.
    HostWindow& mainWindow();
    std::vector<HostWindow*> windows() const;
    ApplicationElement& applicationElement() { return *m_root; }

    // Fields in the main window.
    template <typename T, typename... Args>
    T& add(Args&&... args) {
        return mainWindow().add<T>(std::forward<Args>(args)...);
    }
    TextField& addTextField(const QString& text = {});
    TextArea& addTextArea(const QString& text = {});
    SecureField& addSecureField(const QString& text = {});
    WebArea& addWebArea(const QUrl& url);

    // MARK: The application's own focus

    HostElement* focusedElement() const;
    HostWindow* focusedWindow() const;
    // Moves the application's focus (and focused window) without activating it.
    void setFocusedElement(HostElement* element);
    // Comes forward at once and takes the keyboard, wherever the user was.
    void stealFocus();

    // MARK: Behaviour, changeable while running

    void setAccessibilityLatency(Duration latency);
    void setHung(bool hung);
    void setRefusesActivation(bool refuses);
    void setActivationDelay(Duration delay);
    void setPasteDelay(Duration delay);
    void setCopyDelay(Duration delay);
    void setSelectAllDelay(Duration delay);
    void setAnswersBetweenReactions(bool answers);
    void setIgnoresAccessibilityWrites(bool ignores);
    // When the last queued reaction ends (under the desktop lock).
    Duration busyUntil() const { return m_busyUntil; }
    // Electron: how long the tree takes to build once it is asked for.
    void setTreeBuildDelay(Duration delay);
    // Electron: whether AXManualAccessibility has been set.
    bool manualAccessibility() const;

    // Every event that reached the host, in order.
    std::vector<InputEvent> receivedEvents() const;

    // MARK: Hooks for archetypes (called under the desktop lock)

    // False while the host shows only a sparse tree.
    virtual bool exposesTree() const;
    // Whether the host holds secure keyboard input now.
    virtual bool holdsSecureInput() const;
    // Whether an event posted this way reaches the host.
    virtual bool hears(const InputEvent& event, std::optional<EventTapLocation> location, bool fromUser) const;
    // Attributes an archetype adds to its application element (for example
    // one that wakes its tree); none leaves the element's own answer.
    virtual std::optional<AXResult<AXValue>> applicationAttribute(const QString& name) const;
    virtual bool isApplicationAttributeSettable(const QString& name) const;
    virtual std::optional<AXError> setApplicationAttribute(const QString& name, const AXValue& value);
    // A key-down addressed to the host; the default handles the shortcuts
    // and editing keys on the focused field.
    virtual void handleKeyDown(const InputEvent& event);

    // Called by the desktop when an event arrives.
    void receive(const InputEvent& event, std::optional<EventTapLocation> location, bool fromUser);
    void terminate();

protected:
    // Runs `reaction` `delay` after the previous reaction ends: a host works
    // through its input one event at a time.
    void react(Duration delay, std::function<void(FieldElement&)> reaction);
    FieldElement* focusedField() const;

private:
    friend class SimDesktop;

    SimDesktop& m_desktop;
    HostSpec m_spec;
    std::uint64_t m_instance;
    Duration m_launchedAt;
    bool m_running = true;
    std::unique_ptr<ApplicationElement> m_root;
    HostElement* m_focusedElement = nullptr;
    HostWindow* m_focusedWindow = nullptr;
    Duration m_busyUntil{0};
    std::optional<Duration> m_manualAccessibilityAt;
    std::vector<InputEvent> m_received;
};

} // namespace vesk::platform::sim
