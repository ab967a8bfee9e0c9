#include "VeskKit/ScreenContext/FocusedFieldCapture.h"

#include "VeskKit/Core/Log.h"

#include <QSet>

namespace vesk {

VESK_LOGGING_CATEGORY(lcFocusResolution, "FocusedFieldCapture")

namespace {

namespace ax = platform::ax;
using platform::AXElement;
using platform::AXValue;
using Reason = FocusedFieldObservation::Reason;
using Resolution = FocusedFieldCapture::EditableFocusResolution;
using Kind = Resolution::Kind;

QString name(const char* attribute) { return QString::fromLatin1(attribute); }

std::optional<AXElement> asElement(const std::optional<AXValue>& value) {
    if (!value) return std::nullopt;
    const auto* element = value->get<AXElement>();
    if (!element || element->isNull()) return std::nullopt;
    return *element;
}

std::optional<QString> asText(const std::optional<AXValue>& value, bool nonEmpty = false) {
    if (!value) return std::nullopt;
    const auto* text = value->get<QString>();
    if (!text || (nonEmpty && text->isEmpty())) return std::nullopt;
    return *text;
}

std::optional<bool> asBool(const std::optional<AXValue>& value) { return value ? value->toBool() : std::nullopt; }

Duration clampedRemaining(const QDateTime& now, const QDateTime& deadline) {
    const auto remaining = std::chrono::milliseconds(now.msecsTo(deadline));
    return std::clamp<Duration>(remaining, std::chrono::milliseconds(1), std::chrono::milliseconds(180));
}

} // namespace

bool FocusedFieldCapture::settable(const AXElement& element, const char* attribute) {
    const auto result = m_accessibility.isAttributeSettable(element, name(attribute));
    return result.ok() && result.value;
}

std::optional<FocusedFieldAdmissionPath> FocusedFieldCapture::settableEditingAdmission(const AXElement& element) {
    if (settable(element, ax::value)) return FocusedFieldAdmissionPath::settableValue;
    if (settable(element, ax::selectedTextRange)) return FocusedFieldAdmissionPath::settableSelectedRange;
    return std::nullopt;
}

std::optional<AXValue> FocusedFieldCapture::copyAttribute(const AXElement& element, const QString& attribute,
                                                          const std::function<void(std::int32_t, const QString&)>& onError) {
    const auto result = m_accessibility.copyAttributeValue(element, attribute);
    platform::AXError error = result.error;
    if (result.ok() && result.value.isNone()) error = platform::AXError::failure;
    if (error == platform::AXError::success) return result.value;
    if (error == platform::AXError::apiDisabled) m_trust.note(error);
    if (onError) onError(platform::code(error), attribute);
    return std::nullopt;
}

std::optional<QString> FocusedFieldCapture::string(const AXElement& element, const QString& attribute) {
    const auto value = copyAttribute(element, attribute);
    if (!value) return std::nullopt;
    switch (value->kind()) {
    case AXValue::Kind::string: return *value->get<QString>();
    case AXValue::Kind::boolean: return *value->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case AXValue::Kind::integer: return QString::number(*value->get<std::int64_t>());
    case AXValue::Kind::real: return QString::number(*value->get<double>(), 'g', 17);
    default: return std::nullopt;
    }
}

void FocusedFieldCapture::setTimeoutBefore(const AXElement& element, const QDateTime& deadline) {
    m_accessibility.setMessagingTimeout(element, clampedRemaining(m_clock.now(), deadline));
}

Resolution FocusedFieldCapture::nearestCaptureableAncestor(const AXElement& element,
                                                          const std::optional<QDateTime>& deadline) {
    std::vector<AXRolePair> chain;
    std::vector<AXElement> elements;
    QSet<std::uint64_t> visited{element.hash()};
    AXElement current = element;
    for (int depth = 0; depth < ancestorDepth; ++depth) {
        if (deadline && m_clock.now() >= *deadline) break;
        const auto result = m_accessibility.copyAttributeValue(current, name(ax::parent));
        if (!result.ok()) {
            if (result.error == platform::AXError::apiDisabled) m_trust.note(result.error);
            break;
        }
        const auto parent = asElement(result.value);
        if (!parent || visited.contains(parent->hash())) break;
        visited.insert(parent->hash());
        if (deadline) setTimeoutBefore(*parent, *deadline);
        chain.emplace_back(string(*parent, name(ax::role)).value_or(QString()), string(*parent, name(ax::subrole)));
        elements.push_back(*parent);
        current = *parent;
    }
    const auto gate = classifyEditableAncestorChain(chain, ancestorDepth);
    switch (gate.kind) {
    case EditableAncestorGate::Kind::captureable:
        return {Kind::captureable, elements[gate.index], chain[gate.index].first, chain[gate.index].second};
    case EditableAncestorGate::Kind::redactedSecureField: return {Kind::secure, {}, {}, {}};
    case EditableAncestorGate::Kind::none: break;
    }
    return {};
}

std::optional<FocusedFieldCapture::Admission> FocusedFieldCapture::admitFocusedElement(
    const AXElement& element, bool includeSettableValueFields, const std::optional<QDateTime>& deadline) {
    const auto passed = [&] { return deadline && m_clock.now() >= *deadline; };
    if (passed()) return std::nullopt;
    if (deadline) setTimeoutBefore(element, *deadline);
    const QString role = string(element, name(ax::role)).value_or(QString());
    const auto subrole = string(element, name(ax::subrole));
    if (passed()) return std::nullopt;
    switch (classifyFocusedRole(role, subrole)) {
    case FocusedFieldGate::captureable: return Admission{element, role, subrole, FocusedFieldAdmissionPath::standardRole};
    case FocusedFieldGate::redactedSecureField:
        qCInfo(lcFocusResolution) << "focused element is AXSecureTextField — capture skipped (privacy)";
        return std::nullopt;
    case FocusedFieldGate::notATextField: break;
    }
    if (!includeSettableValueFields) return std::nullopt;
    const auto ancestor = nearestCaptureableAncestor(element, deadline);
    if (passed()) return std::nullopt;
    switch (ancestor.kind) {
    case Kind::secure:
        qCInfo(lcFocusResolution) << "focused descendant belongs to AXSecureTextField — capture skipped (privacy)";
        return std::nullopt;
    case Kind::captureable:
        return Admission{ancestor.element, ancestor.role, ancestor.subrole, FocusedFieldAdmissionPath::editableAncestor};
    default: break;
    }
    const auto path = settableEditingAdmission(element);
    if (!path || passed()) return std::nullopt;
    return Admission{element, role, subrole, *path};
}

Resolution FocusedFieldCapture::resolveEditableFocus(const std::optional<AXElement>& focused,
                                                     const std::optional<AXElement>& application,
                                                     bool allowUnknownPaste,
                                                     const std::optional<GuardedDictationPasteTarget>& expectedTarget,
                                                     ResolveCallbacks callbacks) {
    auto& read = callbacks.read;
    if (!callbacks.processID) {
        callbacks.processID = [this](const AXElement& element) -> std::optional<std::int32_t> {
            const auto pid = m_accessibility.pid(element);
            if (!pid.ok() || pid.value <= 0) return std::nullopt;
            return pid.value;
        };
    }
    if (!callbacks.frontmostPID) {
        callbacks.frontmostPID = [this]() -> std::optional<std::int32_t> {
            const auto front = m_workspace.frontmostApplication();
            if (!front) return std::nullopt;
            return front->pid;
        };
    }
    if (!callbacks.now) callbacks.now = [this] { return m_clock.uptime(); };

    if (!application) {
        // The walk up from the focused element; it never reports.
        if (!focused) return {};
        std::vector<AXRolePair> chain;
        std::vector<AXElement> elements;
        QSet<std::uint64_t> visited{focused->hash()};
        AXElement current = *focused;
        for (int depth = 0; depth < ancestorDepth; ++depth) {
            const auto parent = asElement(read(current, name(ax::parent)));
            if (!parent || visited.contains(parent->hash())) break;
            visited.insert(parent->hash());
            chain.emplace_back(asText(read(*parent, name(ax::role))).value_or(QString()),
                               asText(read(*parent, name(ax::subrole))));
            elements.push_back(*parent);
            current = *parent;
        }
        if (callbacks.ancestorRoles) {
            QStringList roles;
            for (const auto& [role, subrole] : chain) roles << (role.isEmpty() ? QStringLiteral("AXUnavailable") : role);
            callbacks.ancestorRoles(roles);
        }
        const auto gate = classifyEditableAncestorChain(chain, ancestorDepth);
        if (gate.kind == EditableAncestorGate::Kind::captureable) {
            return {Kind::captureable, elements[gate.index], chain[gate.index].first, chain[gate.index].second};
        }
        if (gate.kind == EditableAncestorGate::Kind::redactedSecureField) return {Kind::secure, {}, {}, {}};
        return {};
    }

    const AXElement& app = *application;
    FocusedFieldObservation observation;
    std::optional<Reason> windowFault;
    if (expectedTarget) {
        observation.appBundleID = expectedTarget->appBundleID;
        observation.appName = expectedTarget->appName;
    }
    const auto judge = [&](const std::optional<QString>& role, const std::optional<QString>& subrole,
                           std::optional<bool> isFocused, std::optional<bool> enabled) {
        observation.role = role;
        observation.subrole = subrole;
        observation.focused = isFocused;
        observation.enabled = enabled;
    };
    const auto finish = [&](Reason reason, Resolution resolution,
                            std::optional<FocusedFieldAdmissionPath> path = std::nullopt) {
        observation.reason = reason;
        observation.probeFault = windowFault;
        observation.admissionPath = path ? std::optional<QString>(rawValue(*path)) : std::nullopt;
        if (callbacks.report) callbacks.report(observation);
        return resolution;
    };
    const Resolution none{};
    const Resolution secure{Kind::secure, {}, {}, {}};

    const Duration start = callbacks.now();
    const auto pid = callbacks.processID(app);
    const auto front = callbacks.frontmostPID();
    if (!pid || *pid <= 0 || front != pid || (expectedTarget && expectedTarget->pid != *pid)) {
        return finish(Reason::targetChanged, none);
    }

    bool coarse = false;
    if (focused) {
        m_accessibility.setMessagingTimeout(*focused, elementBudgetTimeout);
        const auto role = asText(read(*focused, name(ax::role)), true);
        const auto subrole = asText(read(*focused, name(ax::subrole)));
        if (isSecureFieldRole(role.value_or(QString()), subrole)) {
            judge(role, subrole, std::nullopt, std::nullopt);
            return finish(Reason::focusUnavailable, secure);
        }
        const auto enabled = asBool(read(*focused, name(ax::enabled)));
        judge(role, subrole, std::nullopt, enabled);
        if (enabled == false) return finish(Reason::fieldDisabled, none);
        if (!role && !allowUnknownPaste) return finish(Reason::focusUnavailable, none);
        const auto focusedPid = callbacks.processID(*focused);
        coarse = (role && controlRoles().contains(*role)) || (focusedPid && *focusedPid != *pid);
        if (role && captureableFocusedRoles().contains(*role)) observation.focused = asBool(read(*focused, name(ax::focused)));
    }

    m_accessibility.setMessagingTimeout(app, elementBudgetTimeout);
    const auto window = asElement(read(app, name(ax::focusedWindow)));
    bool windowMoved = false;
    if (window) {
        windowMoved = expectedTarget && expectedTarget->window && *expectedTarget->window != *window;
    } else if (!(allowUnknownPaste && !(expectedTarget && expectedTarget->window))) {
        windowFault = Reason::windowUnavailable;
    }
    if (focused && window) {
        const auto focusedWindow = asElement(read(*focused, name(ax::window)));
        if (focusedWindow && *focusedWindow != *window) coarse = true;
    }

    const auto candidate = asElement(read(app, name(ax::focusedUIElement)));
    std::optional<QString> candidateRole;
    std::optional<QString> candidateSubrole;
    bool proven = false;
    if (candidate) {
        m_accessibility.setMessagingTimeout(*candidate, elementBudgetTimeout);
        candidateRole = asText(read(*candidate, name(ax::role)), true);
        candidateSubrole = asText(read(*candidate, name(ax::subrole)));
        if (isSecureFieldRole(candidateRole.value_or(QString()), candidateSubrole)) {
            judge(candidateRole, candidateSubrole, std::nullopt, std::nullopt);
            return finish(Reason::focusUnavailable, secure);
        }
        const auto isFocused = asBool(read(*candidate, name(ax::focused)));
        const auto enabled = asBool(read(*candidate, name(ax::enabled)));
        judge(candidateRole, candidateSubrole, isFocused, enabled);
        if (enabled == false) return finish(Reason::fieldDisabled, none);
        const auto candidatePid = callbacks.processID(*candidate);
        const auto candidateWindow = asElement(read(*candidate, name(ax::window)));
        proven = candidateRole && captureableFocusedRoles().contains(*candidateRole) && !coarse &&
                 (!candidatePid || *candidatePid == *pid) && isFocused == true && window && candidateWindow == window;
        if (!proven && !allowUnknownPaste) {
            if (candidateRole && captureableFocusedRoles().contains(*candidateRole)) return finish(Reason::focusUnproven, none);
            return finish(candidateRole ? Reason::coarseFocus : Reason::focusUnavailable, none);
        }
    } else if (!allowUnknownPaste) {
        return finish(Reason::focusUnavailable, none);
    }
    const bool candidateCaptureable = candidateRole && captureableFocusedRoles().contains(*candidateRole);
    const auto unprovenReason = [&] {
        if (!candidate) return Reason::focusUnavailable;
        return (proven || candidateCaptureable) ? Reason::focusUnproven : Reason::coarseFocus;
    };

    Reason reason = Reason::focusUnavailable;
    if (callbacks.now() < start + stabilityWindow) {
        if (callbacks.frontmostPID() != pid) return finish(Reason::targetChanged, none);
        const auto again = asElement(read(app, name(ax::focusedUIElement)));
        if (again && (!candidate || *again != *candidate)) {
            const auto role = asText(read(*again, name(ax::role)), true);
            const auto subrole = asText(read(*again, name(ax::subrole)));
            if (isSecureFieldRole(role.value_or(QString()), subrole)) return finish(Reason::focusUnavailable, secure);
            if (asBool(read(*again, name(ax::enabled))) == false) return finish(Reason::fieldDisabled, none);
            proven = false;
        }
        if (window) {
            const auto windowAgain = asElement(read(app, name(ax::focusedWindow)));
            if (windowAgain != window) windowMoved = true;
        }
        if (candidate) {
            const auto role = asText(read(*candidate, name(ax::role)), true);
            const auto subrole = asText(read(*candidate, name(ax::subrole)));
            if (isSecureFieldRole(role.value_or(QString()), subrole)) return finish(Reason::focusUnavailable, secure);
            const auto enabled = asBool(read(*candidate, name(ax::enabled)));
            if (enabled == false) return finish(Reason::fieldDisabled, none);
            if (proven) {
                proven = asBool(read(*candidate, name(ax::focused))) == true && role == candidateRole &&
                         asElement(read(*candidate, name(ax::window))) == window;
            }
        }
        if (proven) {
            m_accessibility.setMessagingTimeout(*candidate, applicationTimeout);
            m_accessibility.setMessagingTimeout(app, applicationTimeout);
            if (windowMoved && !windowFault) windowFault = Reason::windowChanged;
            return finish(Reason::editable, Resolution{Kind::captureable, *candidate, *candidateRole, candidateSubrole},
                          FocusedFieldAdmissionPath::applicationFocus);
        }
        reason = unprovenReason();
    } else {
        if (window) windowFault = Reason::budgetExpired;
        reason = unprovenReason();
    }
    if (allowUnknownPaste && expectedTarget) {
        return finish(reason, Resolution{Kind::unknown, {}, {}, {}}, FocusedFieldAdmissionPath::applicationFocus);
    }
    return finish(reason, none);
}

} // namespace vesk
