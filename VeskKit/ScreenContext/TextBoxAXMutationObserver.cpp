#include "VeskKit/ScreenContext/TextBoxAXMutationObserver.h"

#include "VeskKit/Core/Async.h"
#include "VeskKit/ScreenContext/AXTrustProbe.h"
#include "VeskKit/ScreenContext/TextBoxMonitor.h"

namespace vesk {

namespace {

namespace ax = platform::ax;

QString name(const char* notification) { return QString::fromLatin1(notification); }

bool registered(platform::AXError error) {
    return error == platform::AXError::success || error == platform::AXError::notificationAlreadyRegistered;
}

} // namespace

struct TextBoxAXMutationObserver::State {
    platform::Accessibility& accessibility;
    TextBoxMonitor& monitor;
    std::int32_t pid = 0;
    std::shared_ptr<platform::AXObserver> observer;
    std::optional<platform::AXElement> observedField;
    bool notificationRegistrationSucceeded = false;

    bool observeCurrentField() {
        if (!observer) return false;
        if (observedField) {
            observer->removeNotification(*observedField, name(ax::valueChanged));
            observer->removeNotification(*observedField, name(ax::selectedTextChanged));
        }
        const auto focused =
            accessibility.copyAttributeValue(accessibility.applicationElement(pid), name(ax::focusedUIElement));
        if (!focused.ok()) return false;
        const auto* element = focused.value.get<platform::AXElement>();
        if (!element || element->isNull()) return false;
        observedField = *element;
        const bool value = registered(observer->addNotification(*element, name(ax::valueChanged)));
        const bool selection = registered(observer->addNotification(*element, name(ax::selectedTextChanged)));
        return value || selection;
    }
};

TextBoxAXMutationObserver::TextBoxAXMutationObserver(std::shared_ptr<State> state) : m_state(std::move(state)) {}

TextBoxAXMutationObserver::~TextBoxAXMutationObserver() { stop(); }

std::unique_ptr<TextBoxAXMutationObserver> TextBoxAXMutationObserver::start(platform::Accessibility& accessibility,
                                                                            AXTrustProbe& trust,
                                                                            TextBoxMonitor& monitor,
                                                                            std::optional<std::int32_t> pid) {
    if (!trust.accessibilityAvailable()) return nullptr;
    if (!pid || *pid <= 0) return nullptr;
    auto state = std::shared_ptr<State>(new State{accessibility, monitor, *pid, {}, {}, false});
    std::unique_ptr<TextBoxAXMutationObserver> observer(new TextBoxAXMutationObserver(std::move(state)));
    if (!observer->install()) return nullptr;
    return observer;
}

bool TextBoxAXMutationObserver::install() {
    // The callback holds the state weakly: a notification after stop or
    // release does nothing.
    std::weak_ptr<State> weak = m_state;
    auto created = m_state->accessibility.createObserver(
        m_state->pid, [weak](const platform::AXElement&, const QString& notification, const platform::AXDictionary&) {
            postToMain([weak, notification] {
                const auto state = weak.lock();
                if (!state || !state->observer) return;
                if (notification == name(ax::focusedUIElementChanged) ||
                    notification == name(ax::focusedWindowChanged)) {
                    state->observeCurrentField();
                }
                state->monitor.scheduleAccessibilityFieldMutation();
            });
        });
    if (!created.ok() || !created.value) return false;
    m_state->observer = created.value;
    const auto application = m_state->accessibility.applicationElement(m_state->pid);
    const bool focus = registered(m_state->observer->addNotification(application, name(ax::focusedUIElementChanged)));
    const bool window = registered(m_state->observer->addNotification(application, name(ax::focusedWindowChanged)));
    const bool field = m_state->observeCurrentField();
    m_state->notificationRegistrationSucceeded = focus || window || field;
    return true;
}

bool TextBoxAXMutationObserver::observeCurrentField() { return m_state->observeCurrentField(); }

void TextBoxAXMutationObserver::stop() {
    if (!m_state->observer) return;
    m_state->observer.reset();
    m_state->observedField.reset();
}

bool TextBoxAXMutationObserver::notificationRegistrationSucceeded() const {
    return m_state->notificationRegistrationSucceeded;
}

bool TextBoxAXMutationObserver::isObserving() const { return m_state->observer != nullptr; }

} // namespace vesk
