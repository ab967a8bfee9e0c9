#include "Platform/Sim/HostApp.h"

#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimInput.h"

#include <algorithm>

namespace vesk::platform::sim {

// MARK: HostSpec

HostSpec HostSpec::nativeApp(const QString& bundleIdentifier, const QString& name) {
    HostSpec spec;
    spec.bundleIdentifier = bundleIdentifier;
    spec.name = name;
    if (spec.name.isEmpty()) {
        spec.name = bundleIdentifier.section(QLatin1Char('.'), -1);
        if (!spec.name.isEmpty()) spec.name[0] = spec.name[0].toUpper();
    }
    spec.bundlePath = QStringLiteral("/Applications/%1.app").arg(spec.name);
    spec.executablePath = QStringLiteral("%1/Contents/MacOS/%2").arg(spec.bundlePath, spec.name);
    return spec;
}

HostSpec HostSpec::browser(const QString& bundleIdentifier, const QString& name) {
    return nativeApp(bundleIdentifier, name);
}

HostSpec HostSpec::mail() {
    auto spec = nativeApp(QStringLiteral("com.apple.mail"), QStringLiteral("Mail"));
    spec.bundlePath = QStringLiteral("/System/Applications/Mail.app");
    spec.executablePath = spec.bundlePath + QStringLiteral("/Contents/MacOS/Mail");
    return spec;
}

HostSpec HostSpec::electronApp(const QString& bundleIdentifier, const QString& name) {
    auto spec = nativeApp(bundleIdentifier, name);
    spec.electron = true;
    return spec;
}

HostSpec HostSpec::slack() {
    return electronApp(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"));
}

HostSpec HostSpec::discord() {
    return electronApp(QStringLiteral("com.hnc.Discord"), QStringLiteral("Discord"));
}

HostSpec HostSpec::claude() {
    return electronApp(QStringLiteral("com.anthropic.claudefordesktop"), QStringLiteral("Claude"));
}

HostSpec HostSpec::cursor() {
    return electronApp(QStringLiteral("com.todesktop.230313mzl4w4u92"), QStringLiteral("Cursor"));
}

HostSpec HostSpec::vsCode() {
    auto spec = electronApp(QStringLiteral("com.microsoft.VSCode"), QStringLiteral("Code"));
    spec.bundlePath = QStringLiteral("/Applications/Visual Studio Code.app");
    spec.executablePath = spec.bundlePath + QStringLiteral("/Contents/MacOS/Electron");
    return spec;
}

HostSpec HostSpec::notion() {
    return electronApp(QStringLiteral("notion.id"), QStringLiteral("Notion"));
}

HostSpec HostSpec::terminal() {
    auto spec = nativeApp(QStringLiteral("com.apple.Terminal"), QStringLiteral("Terminal"));
    spec.bundlePath = QStringLiteral("/System/Applications/Utilities/Terminal.app");
    spec.executablePath = spec.bundlePath + QStringLiteral("/Contents/MacOS/Terminal");
    return spec;
}

// MARK: HostApp

HostApp::HostApp(SimDesktop& desktop, HostSpec spec)
    : m_desktop(desktop),
      m_spec(std::move(spec)),
      m_instance(desktop.m_nextInstance++),
      m_launchedAt(desktop.clock().uptime()),
      m_root(std::make_unique<ApplicationElement>()) {
    Q_ASSERT(m_spec.pid);
    m_root->attach(this);
}

HostApp::~HostApp() {
    std::lock_guard lock(m_desktop.mutex());
    m_focusedElement = nullptr;
    m_focusedWindow = nullptr;
    m_root.reset();
}

bool HostApp::isRunning() const {
    std::lock_guard lock(m_desktop.mutex());
    return m_running;
}

RunningApplication HostApp::info() const {
    std::lock_guard lock(m_desktop.mutex());
    return RunningApplication{pid(),         m_spec.bundleIdentifier, m_spec.name,          m_spec.activationPolicy,
                              !m_running,    m_spec.bundlePath,       m_spec.executablePath};
}

void HostApp::terminate() {
    std::lock_guard lock(m_desktop.mutex());
    if (!m_running) return;
    m_running = false;
    // Taps bound to this process die with it, so a reused pid starts clean.
    m_desktop.input().processExited(pid());
    for (auto* window : windows()) m_desktop.removeWindow(window);
    m_root->detach();
}

// MARK: Windows and fields

HostWindow& HostApp::addWindow(const QString& title, const QRectF& frame) {
    std::lock_guard lock(m_desktop.mutex());
    auto& window = m_root->add<HostWindow>(title, frame);
    if (!m_focusedWindow) m_focusedWindow = &window;
    return window;
}

HostWindow& HostApp::mainWindow() {
    std::lock_guard lock(m_desktop.mutex());
    const auto all = windows();
    return all.empty() ? addWindow(m_spec.name) : *all.front();
}

std::vector<HostWindow*> HostApp::windows() const {
    std::lock_guard lock(m_desktop.mutex());
    std::vector<HostWindow*> result;
    for (const auto& child : m_root->children()) {
        if (auto* window = dynamic_cast<HostWindow*>(child.get())) result.push_back(window);
    }
    return result;
}

TextField& HostApp::addTextField(const QString& text) {
    return add<TextField>(text);
}

TextArea& HostApp::addTextArea(const QString& text) {
    return add<TextArea>(text);
}

SecureField& HostApp::addSecureField(const QString& text) {
    return add<SecureField>(text);
}

WebArea& HostApp::addWebArea(const QUrl& url) {
    return add<WebArea>(url);
}

// MARK: Focus

HostElement* HostApp::focusedElement() const {
    std::lock_guard lock(m_desktop.mutex());
    return m_focusedElement;
}

HostWindow* HostApp::focusedWindow() const {
    std::lock_guard lock(m_desktop.mutex());
    return m_focusedWindow;
}

void HostApp::setFocusedElement(HostElement* element) {
    std::lock_guard lock(m_desktop.mutex());
    if (element == m_focusedElement) return;
    m_focusedElement = element;
    if (!element) {
        // Focus on nothing is news too; the application then has no focused element.
        m_root->notify(ax::focusedUIElementChanged);
        return;
    }
    if (auto* window = element->window(); window && window != m_focusedWindow) {
        m_focusedWindow = window;
        if (m_desktop.frontmost() == this) m_desktop.raise(*window);
        window->notify(ax::focusedWindowChanged);
    }
    element->notify(ax::focusedUIElementChanged);
}

void HostApp::stealFocus() {
    m_desktop.activate(*this);
}

// MARK: Behaviour

void HostApp::setAccessibilityLatency(Duration latency) {
    std::lock_guard lock(m_desktop.mutex());
    m_spec.accessibilityLatency = latency;
}

void HostApp::setHung(bool hung) {
    std::lock_guard lock(m_desktop.mutex());
    m_spec.hung = hung;
}

void HostApp::setRefusesActivation(bool refuses) {
    std::lock_guard lock(m_desktop.mutex());
    m_spec.refusesActivation = refuses;
}

void HostApp::setActivationDelay(Duration delay) {
    std::lock_guard lock(m_desktop.mutex());
    m_spec.activationDelay = delay;
}

void HostApp::setPasteDelay(Duration delay) {
    std::lock_guard lock(m_desktop.mutex());
    m_spec.pasteDelay = delay;
}

void HostApp::setCopyDelay(Duration delay) {
    std::lock_guard lock(m_desktop.mutex());
    m_spec.copyDelay = delay;
}

void HostApp::setAnswersBetweenReactions(bool answers) {
    std::lock_guard lock(m_desktop.mutex());
    m_spec.answersBetweenReactions = answers;
}

void HostApp::setIgnoresAccessibilityWrites(bool ignores) {
    std::lock_guard lock(m_desktop.mutex());
    m_spec.ignoresAccessibilityWrites = ignores;
}

void HostApp::setSelectAllDelay(Duration delay) {
    std::lock_guard lock(m_desktop.mutex());
    m_spec.selectAllDelay = delay;
}

std::vector<InputEvent> HostApp::receivedEvents() const {
    std::lock_guard lock(m_desktop.mutex());
    return m_received;
}

// MARK: Hooks

bool HostApp::exposesTree() const {
    const auto now = m_desktop.clock().uptime();
    if (now < m_launchedAt + m_spec.bootDuration) return false;
    return !m_spec.electron || (m_manualAccessibilityAt && now >= *m_manualAccessibilityAt + m_spec.treeBuildDelay);
}

void HostApp::setTreeBuildDelay(Duration delay) {
    std::lock_guard lock(m_desktop.mutex());
    m_spec.treeBuildDelay = delay;
}

bool HostApp::manualAccessibility() const {
    std::lock_guard lock(m_desktop.mutex());
    return m_manualAccessibilityAt.has_value();
}

bool HostApp::holdsSecureInput() const {
    auto* secure = dynamic_cast<SecureField*>(m_focusedElement);
    return secure && secure->holdsSecureInput() && m_desktop.frontmost() == this;
}

std::optional<AXResult<AXValue>> HostApp::applicationAttribute(const QString& name) const {
    if (m_spec.electron && name == ax::manualAccessibility) {
        return AXResult<AXValue>{AXError::success, m_manualAccessibilityAt.has_value()};
    }
    return std::nullopt;
}

bool HostApp::isApplicationAttributeSettable(const QString& name) const {
    if (m_spec.electron && name == ax::manualAccessibility) return true;
    return false;
}

std::optional<AXError> HostApp::setApplicationAttribute(const QString& name, const AXValue& value) {
    if (m_spec.electron && name == ax::manualAccessibility) {
        const auto on = value.toBool();
        if (!on) return AXError::illegalArgument;
        if (!*on) {
            m_manualAccessibilityAt.reset();
        } else if (!m_manualAccessibilityAt) {
            m_manualAccessibilityAt = m_desktop.clock().uptime();
        }
        return AXError::success;
    }
    return std::nullopt;
}

bool HostApp::hears(const InputEvent&, std::optional<EventTapLocation> location, bool fromUser) const {
    if (fromUser) return true;
    if (location) return m_spec.heardLocations.contains(*location);
    return m_spec.hearsPostToPid;
}

void HostApp::receive(const InputEvent& event, std::optional<EventTapLocation> location, bool fromUser) {
    std::lock_guard lock(m_desktop.mutex());
    if (!m_running) return;
    m_received.push_back(event);
    if (m_spec.hung || !hears(event, location, fromUser)) return;
    if (event.type == EventType::keyDown) handleKeyDown(event);
}

void HostApp::handleKeyDown(const InputEvent& event) {
    const auto layout = m_desktop.input().keyboardLayout();
    if (event.flags & eventFlags::command) {
        // Shortcuts follow the character the key types with Command held.
        const auto character = layout.translate(event.keyCode, eventFlags::command).toLower();
        const bool shift = event.flags & eventFlags::shift;
        if (character == QLatin1String("v")) {
            react(m_spec.pasteDelay, [shift](FieldElement& field) { field.paste(shift); });
        } else if (character == QLatin1String("a")) {
            react(m_spec.selectAllDelay, [](FieldElement& field) { field.selectAll(); });
        } else if (character == QLatin1String("c")) {
            react(m_spec.copyDelay, [](FieldElement& field) { field.copy(); });
        }
        return;
    }
    if (event.flags & (eventFlags::control | eventFlags::option)) return;
    const auto delay = m_spec.typingDelay;
    switch (event.keyCode) {
    case keyCode::deleteBackward: react(delay, [](FieldElement& f) { f.deleteBackward(); }); return;
    case keyCode::deleteForward: react(delay, [](FieldElement& f) { f.deleteForward(); }); return;
    case keyCode::returnKey:
    case keyCode::keypadEnter:
        if (event.flags & eventFlags::shift) {
            react(delay, [](FieldElement& f) { f.insertLineBreak(); });
        } else {
            react(delay, [](FieldElement& f) { f.pressReturn(); });
        }
        return;
    case keyCode::rightArrow: react(delay, [](FieldElement& f) { f.moveRight(); }); return;
    case keyCode::leftArrow: react(delay, [](FieldElement& f) { f.moveLeft(); }); return;
    case keyCode::escape:
    case keyCode::upArrow:
    case keyCode::downArrow:
    case keyCode::tab: return;
    default: break;
    }
    const auto text = event.unicodeText.isEmpty()
                          ? layout.translate(event.keyCode, event.flags & (eventFlags::shift | eventFlags::capsLock))
                          : event.unicodeText;
    if (text.isEmpty() || std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; })) {
        return;
    }
    react(delay, [text](FieldElement& f) { f.insertText(text); });
}

void HostApp::react(Duration delay, std::function<void(FieldElement&)> reaction) {
    std::lock_guard lock(m_desktop.mutex());
    const auto now = m_desktop.clock().uptime();
    m_busyUntil = std::max(now, m_busyUntil) + delay;
    m_desktop.after(m_busyUntil - now, [this, instance = m_instance, reaction = std::move(reaction)] {
        std::lock_guard lock(m_desktop.mutex());
        if (!m_desktop.hostByInstance(instance)) return;
        if (auto* field = focusedField()) reaction(*field);
    });
}

FieldElement* HostApp::focusedField() const {
    return dynamic_cast<FieldElement*>(m_focusedElement);
}

} // namespace vesk::platform::sim
