#include "Platform/Sim/SimAccessibility.h"

#include "Platform/Sim/Desktop.h"

#include <set>

namespace vesk::platform::sim {

class SimAccessibility::Observer final : public AXObserver {
public:
    Observer(SimAccessibility& owner, std::int32_t pid, AXObserverCallback callback)
        : m_owner(owner), m_pid(pid), m_callback(std::move(callback)) {}

    std::int32_t pid() const override { return m_pid; }

    AXError addNotification(const AXElement& element, const QString& notification) override {
        return m_owner.addRegistration(*this, element, notification);
    }

    AXError removeNotification(const AXElement& element, const QString& notification) override {
        std::lock_guard lock(m_owner.m_desktop.mutex());
        return m_registrations.erase({element.token(), notification}) ? AXError::success
                                                                        : AXError::notificationNotRegistered;
    }

    bool isRegistered(std::uint64_t token, const QString& notification) const {
        return m_registrations.contains({token, notification});
    }

    SimAccessibility& m_owner;
    std::int32_t m_pid;
    AXObserverCallback m_callback;
    std::set<std::pair<std::uint64_t, QString>> m_registrations; // guarded by the desktop lock
};

// What a call reaches: the system-wide element, or an element of a host.
struct SimAccessibility::Target {
    bool systemWide = false;
    HostElement* element = nullptr;
};

SimAccessibility::SimAccessibility(SimDesktop& desktop) : m_desktop(desktop) {}

SimAccessibility::~SimAccessibility() = default;

AXElement SimAccessibility::systemWideElement() {
    return AXElement::make(systemWideToken, 0);
}

AXElement SimAccessibility::applicationElement(std::int32_t pid) {
    return AXElement::make(SimDesktop::applicationToken(pid), pid);
}

AXResult<std::int32_t> SimAccessibility::pid(const AXElement& element) {
    if (element.isNull()) return AXResult<std::int32_t>::failure(AXError::illegalArgument);
    return {AXError::success, element.pidHint()};
}

Duration SimAccessibility::globalTimeout() const {
    const auto ns = m_globalTimeoutNs.load();
    return ns > 0 ? Duration(ns) : defaultTimeout;
}

AXError SimAccessibility::setMessagingTimeout(const AXElement& element, Duration timeout) {
    if (element.isNull() || timeout < Duration::zero()) return AXError::illegalArgument;
    if (element.token() == systemWideToken) {
        m_globalTimeoutNs.store(timeout.count());
    } else {
        refOf(element)->timeoutNs.store(timeout.count());
    }
    return AXError::success;
}

template <typename R, typename F>
AXResult<R> SimAccessibility::call(const AXElement& element, F&& body) {
    using Result = AXResult<R>;
    if (element.isNull()) return Result::failure(AXError::illegalArgument);
    const bool systemWide = element.token() == systemWideToken;
    Duration latency{0};
    bool hung = false;
    {
        std::lock_guard lock(m_desktop.mutex());
        HostApp* host = nullptr;
        if (systemWide) {
            host = m_desktop.axFocusedApplication();
        } else if (auto* target = m_desktop.element(element.token())) {
            host = target->host();
        } else if (element.token() == SimDesktop::applicationToken(element.pidHint())) {
            // No process answers at that pid.
            return Result::failure(AXError::cannotComplete);
        } else {
            return Result::failure(AXError::invalidUIElement);
        }
        const bool ownProcess = host && host == &m_desktop.self() && !systemWide;
        if (!m_desktop.accessibilityGranted() && !ownProcess) return Result::failure(AXError::apiDisabled);
        if (host) {
            latency = host->spec().accessibilityLatency;
            hung = host->spec().hung;
            // A host that answers between reactions finishes the one in progress first.
            if (host->spec().answersBetweenReactions) {
                latency += std::max(Duration::zero(), host->busyUntil() - m_desktop.clock().uptime());
            }
        }
    }
    // The host's latency passes on the Clock, never longer than the caller
    // is prepared to wait.
    const auto timeout = element.messagingTimeout().value_or(globalTimeout());
    if (hung || latency > timeout) {
        m_desktop.clock().sleepBlocking(timeout);
        return Result::failure(AXError::cannotComplete);
    }
    if (latency > Duration::zero()) m_desktop.clock().sleepBlocking(latency);

    std::lock_guard lock(m_desktop.mutex());
    Target target{systemWide, nullptr};
    if (!systemWide) {
        target.element = m_desktop.element(element.token());
        // The element went away while the host was answering.
        if (!target.element) return Result::failure(AXError::invalidUIElement);
    }
    return body(target);
}

AXResult<AXValue> SimAccessibility::systemWideAttribute(const QString& name) const {
    using R = AXResult<AXValue>;
    auto* app = m_desktop.axFocusedApplication();
    if (name == ax::role) return R{AXError::success, QString::fromLatin1(ax::roleSystemWide)};
    if (name == ax::focusedApplication) {
        if (!app) return R::failure(AXError::noValue);
        return R{AXError::success, m_desktop.handle(app->applicationElement())};
    }
    if (name == ax::focusedUIElement) {
        if (!app || !app->exposesTree() || !app->focusedElement()) return R::failure(AXError::noValue);
        return R{AXError::success, m_desktop.handle(*app->focusedElement())};
    }
    return R::failure(AXError::attributeUnsupported);
}

AXResult<AXValue> SimAccessibility::copyAttributeValue(const AXElement& element, const QString& attribute) {
    auto result = call<AXValue>(element, [&](const Target& target) {
        return target.systemWide ? systemWideAttribute(attribute) : target.element->attribute(attribute);
    });
    log(AXCall::Kind::copy, element, {attribute}, result.error);
    return result;
}

AXResult<std::vector<AXResult<AXValue>>> SimAccessibility::copyMultipleAttributeValues(const AXElement& element,
                                                                                       const QStringList& attributes,
                                                                                       bool stopOnError) {
    using List = std::vector<AXResult<AXValue>>;
    auto result = call<List>(element, [&](const Target& target) {
        List values;
        for (const auto& name : attributes) {
            auto value = target.systemWide ? systemWideAttribute(name) : target.element->attribute(name);
            if (stopOnError && !value.ok()) return AXResult<List>::failure(value.error);
            values.push_back(std::move(value));
        }
        return AXResult<List>{AXError::success, std::move(values)};
    });
    log(AXCall::Kind::copyMultiple, element, attributes, result.error);
    return result;
}

AXResult<AXValue> SimAccessibility::copyParameterizedAttributeValue(const AXElement& element,
                                                                    const QString& attribute,
                                                                    const AXValue& parameter) {
    auto result = call<AXValue>(element, [&](const Target& target) {
        if (target.systemWide) return AXResult<AXValue>::failure(AXError::parameterizedAttributeUnsupported);
        return target.element->parameterizedAttribute(attribute, parameter);
    });
    log(AXCall::Kind::copyParameterized, element, {attribute}, result.error);
    return result;
}

AXResult<bool> SimAccessibility::isAttributeSettable(const AXElement& element, const QString& attribute) {
    auto result = call<bool>(element, [&](const Target& target) {
        if (target.systemWide) return AXResult<bool>{AXError::success, false};
        return target.element->isSettable(attribute);
    });
    log(AXCall::Kind::isSettable, element, {attribute}, result.error);
    return result;
}

AXError SimAccessibility::setAttributeValue(const AXElement& element, const QString& attribute,
                                            const AXValue& value) {
    const auto error = call<bool>(element, [&](const Target& target) {
                           if (target.systemWide) return AXResult<bool>::failure(AXError::attributeUnsupported);
                           return AXResult<bool>{target.element->setAttribute(attribute, value), true};
                       }).error;
    log(AXCall::Kind::set, element, {attribute}, error);
    return error;
}

void SimAccessibility::log(AXCall::Kind kind, const AXElement& element, const QStringList& attributes,
                           AXError result) {
    AXCall entry;
    entry.kind = kind;
    entry.element = element;
    entry.pid = element.token() == systemWideToken ? 0 : element.pidHint();
    entry.attributes = attributes;
    entry.thread = std::this_thread::get_id();
    entry.onDesktopThread = m_desktop.isDesktopThread();
    entry.result = result;
    std::lock_guard lock(m_callsMutex);
    m_calls.push_back(std::move(entry));
}

std::vector<AXCall> SimAccessibility::calls() const {
    std::lock_guard lock(m_callsMutex);
    return m_calls;
}

void SimAccessibility::clearCalls() {
    std::lock_guard lock(m_callsMutex);
    m_calls.clear();
}

// MARK: Observers

AXResult<std::shared_ptr<AXObserver>> SimAccessibility::createObserver(std::int32_t pid, AXObserverCallback callback) {
    using R = AXResult<std::shared_ptr<AXObserver>>;
    if (pid <= 0 || !callback) return R::failure(AXError::illegalArgument);
    auto observer = std::make_shared<Observer>(*this, pid, std::move(callback));
    std::lock_guard lock(m_desktop.mutex());
    std::erase_if(m_observers, [](const auto& weak) { return weak.expired(); });
    m_observers.push_back(observer);
    return {AXError::success, observer};
}

AXError SimAccessibility::addRegistration(Observer& observer, const AXElement& element, const QString& notification) {
    std::lock_guard lock(m_desktop.mutex());
    if (element.isNull() || notification.isEmpty()) return AXError::illegalArgument;
    if (!m_desktop.accessibilityGranted() && observer.pid() != m_desktop.options().ownPid) {
        return AXError::apiDisabled;
    }
    auto* target = m_desktop.element(element.token());
    if (!target) {
        return element.token() == SimDesktop::applicationToken(element.pidHint()) ? AXError::cannotComplete
                                                                                   : AXError::invalidUIElement;
    }
    if (!target->host() || target->host()->pid() != observer.pid()) return AXError::illegalArgument;
    if (!observer.m_registrations.insert({element.token(), notification}).second) {
        return AXError::notificationAlreadyRegistered;
    }
    return AXError::success;
}

void SimAccessibility::post(const HostElement& element, const QString& notification, const AXDictionary& info) {
    std::lock_guard lock(m_desktop.mutex());
    auto* host = element.host();
    if (!host) return;
    const auto pid = host->pid();
    const auto token = element.token();
    const auto appToken = host->applicationElement().token();
    const auto handle = m_desktop.handle(element);
    for (const auto& weak : m_observers) {
        auto observer = weak.lock();
        if (!observer || observer->pid() != pid) continue;
        // A registration on the application element hears all of its elements.
        std::uint64_t via = 0;
        if (observer->isRegistered(token, notification)) {
            via = token;
        } else if (observer->isRegistered(appToken, notification)) {
            via = appToken;
        }
        if (!via) continue;
        m_desktop.after(Duration::zero(), [this, weak, via, handle, notification, info] {
            auto live = weak.lock();
            if (!live) return;
            {
                std::lock_guard lock(m_desktop.mutex());
                if (!live->isRegistered(via, notification)) return;
            }
            live->m_callback(handle, notification, info);
        });
    }
}

bool SimAccessibility::isProcessTrusted(bool prompt) {
    const bool answer = m_desktop.trustOracleAnswer();
    if (prompt && !m_desktop.accessibilityGranted()) ++m_prompts;
    return answer;
}

int SimAccessibility::trustPrompts() const {
    return m_prompts.load();
}

} // namespace vesk::platform::sim
