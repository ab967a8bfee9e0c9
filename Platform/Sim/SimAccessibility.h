#pragma once

// The accessibility service of the simulated desktop. Each call is charged
// the target host's latency on the Clock, capped at the reference's
// messaging time-out: a slower (or hung) host answers cannotComplete when
// the time-out expires. A host set to answer only between reactions makes a
// call wait for the reaction in progress first. Every call is logged.

#include "Platform/Accessibility.h"

#include <map>
#include <mutex>
#include <thread>

namespace vesk::platform::sim {

class HostElement;
class SimDesktop;

// One accessibility call as the service saw it.
struct AXCall {
    enum class Kind { copy, copyMultiple, copyParameterized, isSettable, set };
    Kind kind = Kind::copy;
    AXElement element;
    std::int32_t pid = 0; // the process asked; 0 for the system-wide element
    QStringList attributes;
    std::thread::id thread;
    bool onDesktopThread = false; // the main thread in tests and the program
    AXError result = AXError::success;
};

class SimAccessibility final : public Accessibility {
public:
    explicit SimAccessibility(SimDesktop& desktop);
    ~SimAccessibility() override;

    AXElement systemWideElement() override;
    AXElement applicationElement(std::int32_t pid) override;
    AXResult<std::int32_t> pid(const AXElement& element) override;
    AXError setMessagingTimeout(const AXElement& element, Duration timeout) override;
    AXResult<AXValue> copyAttributeValue(const AXElement& element, const QString& attribute) override;
    AXResult<std::vector<AXResult<AXValue>>> copyMultipleAttributeValues(const AXElement& element,
                                                                         const QStringList& attributes,
                                                                         bool stopOnError = false) override;
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& element, const QString& attribute,
                                                      const AXValue& parameter) override;
    AXResult<bool> isAttributeSettable(const AXElement& element, const QString& attribute) override;
    AXError setAttributeValue(const AXElement& element, const QString& attribute, const AXValue& value) override;
    AXResult<std::shared_ptr<AXObserver>> createObserver(std::int32_t pid, AXObserverCallback callback) override;
    bool isProcessTrusted(bool prompt = false) override;

    static constexpr std::uint64_t systemWideToken = 1;
    static constexpr Duration defaultTimeout = std::chrono::seconds(6);
    Duration globalTimeout() const;
    int trustPrompts() const;

    // Every call, in order, with its answer.
    std::vector<AXCall> calls() const;
    void clearCalls();

    // Posts a notification about `element` to the observers of its process
    // (called by hosts under the desktop lock; delivered later, unlocked).
    void post(const HostElement& element, const QString& notification, const AXDictionary& info);

private:
    class Observer;
    struct Target;
    template <typename R, typename F>
    AXResult<R> call(const AXElement& element, F&& body);
    AXResult<AXValue> systemWideAttribute(const QString& name) const;
    AXError addRegistration(Observer& observer, const AXElement& element, const QString& notification);
    void log(AXCall::Kind kind, const AXElement& element, const QStringList& attributes, AXError result);

    SimDesktop& m_desktop;
    std::atomic<std::int64_t> m_globalTimeoutNs{0};
    std::atomic<int> m_prompts{0};
    std::vector<std::weak_ptr<Observer>> m_observers; // guarded by the desktop lock
    mutable std::mutex m_callsMutex;
    std::vector<AXCall> m_calls;
};

} // namespace vesk::platform::sim
