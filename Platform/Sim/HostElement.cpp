#include "Platform/Sim/HostElement.h"

#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/SimAccessibility.h"

#include <algorithm>

namespace vesk::platform::sim {

HostElement::HostElement(QString role, QString subrole) : m_role(std::move(role)), m_subrole(std::move(subrole)) {}

HostElement::~HostElement() {
    // Children first, while this element still knows its host.
    m_children.clear();
    if (m_host && m_token) m_host->desktop().unregisterElement(m_token);
}

std::unique_lock<std::recursive_mutex> HostElement::lockDesktop() const {
    if (!m_host) return {};
    return std::unique_lock(m_host->desktop().mutex());
}

SimDesktop& HostElement::desktop() const {
    Q_ASSERT(m_host);
    return m_host->desktop();
}

void HostElement::adopt(std::unique_ptr<HostElement> child) {
    auto lock = lockDesktop();
    child->m_parent = this;
    HostElement* raw = child.get();
    m_children.push_back(std::move(child));
    if (m_host) raw->attach(m_host);
}

void HostElement::remove(HostElement& child) {
    auto lock = lockDesktop();
    auto it = std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c.get() == &child; });
    if (it == m_children.end()) return;
    if (m_host) {
        for (auto* focused = m_host->focusedElement(); focused; focused = focused->parent()) {
            if (focused == &child) {
                m_host->setFocusedElement(nullptr);
                break;
            }
        }
    }
    m_children.erase(it);
}

void HostElement::attach(HostApp* host) {
    m_host = host;
    m_token = host->desktop().registerElement(this);
    for (auto& child : m_children) child->attach(host);
}

void HostElement::detach() {
    for (auto& child : m_children) child->detach();
    if (m_host && m_token) m_host->desktop().unregisterElement(m_token);
    m_token = 0;
}

void HostElement::reassignTokens() {
    auto& desktop = m_host->desktop();
    desktop.unregisterElement(m_token);
    m_token = desktop.registerElement(this);
    for (auto& child : m_children) child->reassignTokens();
}

HostWindow* HostElement::window() const {
    for (auto* e = const_cast<HostElement*>(this); e; e = e->m_parent) {
        if (auto* w = dynamic_cast<HostWindow*>(e)) return w;
    }
    return nullptr;
}

AXElement HostElement::handle() const {
    return desktop().handle(*this);
}

HostElement& HostElement::set(const QString& attribute, AXValue value) {
    auto lock = lockDesktop();
    for (auto& entry : m_attributes) {
        if (entry.key == attribute) {
            entry.value = std::move(value);
            return *this;
        }
    }
    m_attributes.push_back({attribute, std::move(value)});
    return *this;
}

HostElement& HostElement::setTitle(const QString& title) {
    return set(ax::title, title);
}

HostElement& HostElement::setDescription(const QString& description) {
    return set(ax::description, description);
}

HostElement& HostElement::setIdentifier(const QString& identifier) {
    return set(ax::identifier, identifier);
}

HostElement& HostElement::setPlaceholder(const QString& placeholder) {
    return set(ax::placeholderValue, placeholder);
}

HostElement& HostElement::setFrame(const QRectF& frame) {
    auto lock = lockDesktop();
    m_frame = frame;
    return *this;
}

HostElement& HostElement::setVisible(bool visible) {
    auto lock = lockDesktop();
    m_visible = visible;
    return *this;
}

QRectF HostElement::frame() const {
    if (m_frame) return *m_frame;
    // Without a frame of its own an element fills its parent.
    return m_parent ? m_parent->frame() : QRectF();
}

bool HostElement::isVisible() const {
    return m_visible;
}

void HostElement::rerender() {
    if (!m_host) return;
    std::lock_guard lock(m_host->desktop().mutex());
    reassignTokens();
    if (m_host->focusedElement() == this) notify(ax::focusedUIElementChanged);
}

AXValue HostElement::handleValue(const HostElement* element) const {
    if (!element) return {};
    return desktop().handle(*element);
}

AXValue HostElement::childrenValue(bool visibleOnly) const {
    AXArray result;
    for (const auto& child : m_children) {
        if (!visibleOnly || child->isVisible()) result.push_back(handleValue(child.get()));
    }
    return result;
}

void HostElement::notify(const QString& notification, AXDictionary info) const {
    if (!m_host || !m_host->isRunning() || !m_token) return;
    desktop().accessibility().post(*this, notification, info);
}

AXResult<AXValue> HostElement::attribute(const QString& name) const {
    using R = AXResult<AXValue>;
    for (const auto& entry : m_attributes) {
        if (entry.key == name) return R{AXError::success, entry.value};
    }
    if (name == ax::role) return R{AXError::success, m_role};
    if (name == ax::subrole) {
        return m_subrole.isEmpty() ? R::failure(AXError::noValue) : R{AXError::success, m_subrole};
    }
    if (name == ax::roleDescription) {
        // "AXTextField" reads "text field".
        QString words;
        for (const QChar c : m_role.mid(2)) {
            if (c.isUpper() && !words.isEmpty()) words += QLatin1Char(' ');
            words += c.toLower();
        }
        return R{AXError::success, words};
    }
    if (name == ax::enabled) return R{AXError::success, true};
    if (name == ax::focused) return R{AXError::success, m_host && m_host->focusedElement() == this};
    if (name == ax::parent) {
        return m_parent ? R{AXError::success, handleValue(m_parent)} : R::failure(AXError::noValue);
    }
    if (name == ax::children) return R{AXError::success, childrenValue(false)};
    if (name == ax::visibleChildren) return R{AXError::success, childrenValue(true)};
    if (name == ax::contents && m_role == QLatin1String(ax::roleScrollArea)) {
        return R{AXError::success, childrenValue(false)};
    }
    if (name == ax::window || name == ax::topLevelUIElement) {
        auto* w = window();
        return w ? R{AXError::success, handleValue(w)} : R::failure(AXError::noValue);
    }
    const auto f = frame();
    if (name == ax::position) return R{AXError::success, AXPoint{f.x(), f.y()}};
    if (name == ax::size) return R{AXError::success, AXSize{f.width(), f.height()}};
    return R::failure(AXError::attributeUnsupported);
}

AXResult<AXValue> HostElement::parameterizedAttribute(const QString&, const AXValue&) const {
    return AXResult<AXValue>::failure(AXError::parameterizedAttributeUnsupported);
}

AXResult<bool> HostElement::isSettable(const QString& name) const {
    if (name == ax::focused) return {AXError::success, false};
    const auto read = attribute(name);
    if (read.error == AXError::attributeUnsupported) return AXResult<bool>::failure(AXError::attributeUnsupported);
    return {AXError::success, false};
}

AXError HostElement::setAttribute(const QString& name, const AXValue&) {
    return attribute(name).error == AXError::attributeUnsupported ? AXError::attributeUnsupported
                                                                 : AXError::illegalArgument;
}

// MARK: HostWindow

HostWindow::HostWindow(QString title, QRectF frame) : HostElement(ax::roleWindow, ax::subroleStandardWindow) {
    setTitle(title);
    setFrame(frame);
}

HostWindow::~HostWindow() {
    if (host()) host()->desktop().removeWindow(this);
}

void HostWindow::attach(HostApp* host) {
    HostElement::attach(host);
    if (!m_number) {
        m_number = host->desktop().nextWindowNumber();
        host->desktop().addWindow(this);
    }
}

HostWindow& HostWindow::setLayer(std::int32_t layer) {
    auto lock = lockDesktop();
    m_layer = layer;
    return *this;
}

HostWindow& HostWindow::setFullScreen(bool fullScreen) {
    auto lock = lockDesktop();
    m_fullScreen = fullScreen;
    return *this;
}

AXResult<AXValue> HostWindow::attribute(const QString& name) const {
    using R = AXResult<AXValue>;
    if (name == ax::window) return R::failure(AXError::attributeUnsupported);
    if (name == ax::topLevelUIElement) return R{AXError::success, handleValue(this)};
    if (name == ax::fullScreen) return R{AXError::success, m_fullScreen};
    if (name == ax::focused) return R{AXError::success, host() && host()->focusedWindow() == this};
    return HostElement::attribute(name);
}

// MARK: ApplicationElement

ApplicationElement::ApplicationElement() : HostElement(ax::roleApplication) {}

AXResult<AXValue> ApplicationElement::attribute(const QString& name) const {
    using R = AXResult<AXValue>;
    auto* app = host();
    if (app) {
        if (auto extra = app->applicationAttribute(name)) return *extra;
    }
    const bool exposed = app && app->exposesTree();
    if (name == ax::title) return R{AXError::success, app ? app->name() : QString()};
    if (name == ax::windows || name == ax::children || name == ax::visibleChildren) {
        if (!exposed) return R{AXError::success, AXArray{}};
        return HostElement::attribute(name == ax::windows ? QString::fromLatin1(ax::children) : name);
    }
    if (name == ax::focusedWindow) {
        if (!exposed || !app->focusedWindow()) return R::failure(AXError::noValue);
        return R{AXError::success, handleValue(app->focusedWindow())};
    }
    if (name == ax::focusedUIElement) {
        if (!exposed || !app->focusedElement()) return R::failure(AXError::noValue);
        return R{AXError::success, handleValue(app->focusedElement())};
    }
    if (name == QLatin1String("AXFrontmost")) {
        return R{AXError::success, app && app->desktop().frontmost() == app};
    }
    if (name == ax::parent || name == ax::window || name == ax::topLevelUIElement || name == ax::position ||
        name == ax::size || name == ax::focused) {
        return R::failure(AXError::attributeUnsupported);
    }
    return HostElement::attribute(name);
}

AXResult<bool> ApplicationElement::isSettable(const QString& name) const {
    if (host() && host()->isApplicationAttributeSettable(name)) return {AXError::success, true};
    return HostElement::isSettable(name);
}

AXError ApplicationElement::setAttribute(const QString& name, const AXValue& value) {
    if (host()) {
        if (auto handled = host()->setApplicationAttribute(name, value)) return *handled;
    }
    return HostElement::setAttribute(name, value);
}

} // namespace vesk::platform::sim
