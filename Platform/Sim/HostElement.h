#pragma once

// The elements of a host's accessibility tree. A host answers each
// accessibility call through the virtual attribute protocol below, which
// runs under the desktop lock; archetypes override it.

#include "Platform/Accessibility.h"

#include <QRectF>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vesk::platform::sim {

class HostApp;
class HostWindow;
class SimDesktop;

class HostElement {
public:
    explicit HostElement(QString role, QString subrole = {});
    virtual ~HostElement();
    HostElement(const HostElement&) = delete;
    HostElement& operator=(const HostElement&) = delete;

    // MARK: Tree

    template <typename T, typename... Args>
    T& add(Args&&... args) {
        auto child = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *child;
        adopt(std::move(child));
        return ref;
    }
    void adopt(std::unique_ptr<HostElement> child);
    void remove(HostElement& child);

    HostApp* host() const { return m_host; }
    SimDesktop& desktop() const;
    HostElement* parent() const { return m_parent; }
    const std::vector<std::unique_ptr<HostElement>>& children() const { return m_children; }
    // The nearest window at or above this element.
    HostWindow* window() const;
    std::uint64_t token() const { return m_token; }
    AXElement handle() const;

    // MARK: What the element shows

    const QString& role() const { return m_role; }
    const QString& subrole() const { return m_subrole; }
    // Any further attribute, answered as given (title, description, URL...).
    HostElement& set(const QString& attribute, AXValue value);
    HostElement& setTitle(const QString& title);
    HostElement& setDescription(const QString& description);
    HostElement& setIdentifier(const QString& identifier);
    HostElement& setPlaceholder(const QString& placeholder);
    HostElement& setFrame(const QRectF& frame);
    HostElement& setVisible(bool visible);
    QRectF frame() const;
    bool isVisible() const;

    // The host re-renders this element and its subtree: each gets a new
    // identity and references taken before are invalid.
    void rerender();

    // MARK: Accessibility protocol (called under the desktop lock)

    virtual AXResult<AXValue> attribute(const QString& name) const;
    virtual AXResult<AXValue> parameterizedAttribute(const QString& name, const AXValue& parameter) const;
    virtual AXResult<bool> isSettable(const QString& name) const;
    virtual AXError setAttribute(const QString& name, const AXValue& value);

protected:
    // Holds the desktop lock once the element belongs to a host.
    std::unique_lock<std::recursive_mutex> lockDesktop() const;
    // Posts an accessibility notification about this element to observers.
    void notify(const QString& notification, AXDictionary info = {}) const;
    AXValue handleValue(const HostElement* element) const;
    AXValue childrenValue(bool visibleOnly) const;
    virtual void attach(HostApp* host);
    void detach();

private:
    friend class HostApp;
    void reassignTokens();

    QString m_role;
    QString m_subrole;
    HostApp* m_host = nullptr;
    HostElement* m_parent = nullptr;
    std::vector<std::unique_ptr<HostElement>> m_children;
    std::vector<AXDictionaryEntry> m_attributes;
    std::optional<QRectF> m_frame;
    bool m_visible = true;
    std::uint64_t m_token = 0;
};

class HostWindow : public HostElement {
public:
    explicit HostWindow(QString title = {}, QRectF frame = QRectF(100, 100, 800, 600));
    ~HostWindow() override;

    std::int64_t number() const { return m_number; }
    std::int32_t layer() const { return m_layer; }
    HostWindow& setLayer(std::int32_t layer);
    HostWindow& setFullScreen(bool fullScreen);

    AXResult<AXValue> attribute(const QString& name) const override;

protected:
    void attach(HostApp* host) override;

private:
    std::int64_t m_number = 0;
    std::int32_t m_layer = 0;
    bool m_fullScreen = false;
};

// The application element: its children are the host's windows.
class ApplicationElement : public HostElement {
public:
    ApplicationElement();
    AXResult<AXValue> attribute(const QString& name) const override;
    AXResult<bool> isSettable(const QString& name) const override;
    AXError setAttribute(const QString& name, const AXValue& value) override;
};

} // namespace vesk::platform::sim
