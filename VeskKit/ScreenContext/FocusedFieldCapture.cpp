#include "VeskKit/ScreenContext/FocusedFieldCapture.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Flags/PastePolicy.h"
#include "VeskKit/ScreenContext/ElectronAccessibilityPrimer.h"
#include "VeskKit/ScreenContext/HostAppIdentity.h"
#include "VeskKit/Selection/SelectionSnapshotter.h"

namespace vesk {

VESK_LOGGING_CATEGORY(lcFocusedFieldCapture, "FocusedFieldCapture")

namespace {

namespace ax = platform::ax;
using platform::AXElement;
using platform::AXValue;
using Reason = FocusedFieldObservation::Reason;
using Kind = FocusedFieldCapture::EditableFocusResolution::Kind;

QString name(const char* attribute) { return QString::fromLatin1(attribute); }

bool isSoftError(std::int32_t error) {
    using platform::AXError;
    return error == platform::code(AXError::noValue) || error == platform::code(AXError::attributeUnsupported) ||
           error == platform::code(AXError::notImplemented) || error == platform::code(AXError::cannotComplete);
}

// The kind each attribute must have; other attributes pass as they are.
bool hasExpectedKind(const QString& attribute, const AXValue& value) {
    if (attribute == QLatin1String(ax::role)) return value.get<QString>() && !value.get<QString>()->isEmpty();
    if (attribute == QLatin1String(ax::subrole)) return value.get<QString>() != nullptr;
    if (attribute == QLatin1String(ax::focused) || attribute == QLatin1String(ax::enabled)) {
        return value.get<bool>() != nullptr;
    }
    for (const char* elementAttribute :
         {ax::focusedUIElement, ax::focusedApplication, ax::focusedWindow, ax::window, ax::parent}) {
        if (attribute == QLatin1String(elementAttribute)) return value.get<AXElement>() != nullptr;
    }
    return true;
}

std::optional<AXElement> asElement(const std::optional<AXValue>& value) {
    if (!value) return std::nullopt;
    const auto* element = value->get<AXElement>();
    if (!element || element->isNull()) return std::nullopt;
    return *element;
}

} // namespace

// The working state of one capture call: its observation, deadline and
// the slots that the budgeted reads fill.
class FocusedFieldCapture::Run {
public:
    Run(FocusedFieldCapture& owner, AXElement systemWide) : m_owner(owner), m_systemWide(std::move(systemWide)) {}

    FocusedFieldObservation observation;
    std::optional<Duration> deadline;
    std::optional<Reason> probeFault;
    std::optional<Reason> permission;
    std::optional<GuardedDictationPasteTarget> target;

    std::optional<AXValue> read(const AXElement& element, const QString& attribute) {
        if (deadline) {
            if (m_owner.m_clock.uptime() >= *deadline) {
                probeFault = Reason::budgetExpired;
                return std::nullopt;
            }
            if (!(element == m_systemWide)) m_owner.m_accessibility.setMessagingTimeout(element, elementBudgetTimeout);
        }
        auto value = m_owner.copyAttribute(element, attribute, [this](std::int32_t error, const QString& query) {
            if (!isSoftError(error) || !observation.axError) {
                observation.query = query;
                observation.axError = error;
            }
            if (error == platform::code(platform::AXError::apiDisabled)) {
                permission = Reason::permissionDenied;
            } else if (!isSoftError(error) && !probeFault) {
                probeFault = Reason::probeError;
            }
        });
        if (value && !hasExpectedKind(attribute, *value)) {
            if (!probeFault) probeFault = Reason::probeError;
            observation.query = attribute;
            return std::nullopt;
        }
        return value;
    }

    Read reader() {
        return [this](const AXElement& element, const QString& attribute) { return read(element, attribute); };
    }

private:
    FocusedFieldCapture& m_owner;
    AXElement m_systemWide;
};

FocusedFieldCapture::FocusedFieldCapture(platform::Accessibility& accessibility, platform::Workspace& workspace,
                                         const Clock& clock, AXTrustProbe& trust)
    : m_accessibility(accessibility), m_workspace(workspace), m_clock(clock), m_trust(trust) {}

const QSet<QString>& FocusedFieldCapture::guardedPasteExcludedBundleIDs() {
    static const QSet<QString> ids{QStringLiteral("com.apple.finder")};
    return ids;
}

std::optional<FocusedFieldDescriptor> FocusedFieldCapture::capture(
    bool includeSettableValueFields, bool activelyPrimeAccessibility, bool allowUnknownPaste,
    const std::optional<GuardedDictationPasteTarget>& guardedTarget, const Report& report) {
    const Duration start = m_clock.uptime();
    const AXElement systemWide = m_accessibility.systemWideElement();
    Run run(*this, systemWide);
    run.target = guardedTarget;
    const auto frontmost = m_workspace.frontmostApplication();
    if (frontmost) {
        run.observation.appBundleID = hostAppIdentity(*frontmost);
        run.observation.appName = frontmost->localizedName;
    }
    if (guardedTarget) run.deadline = start + guardedBudget;

    std::optional<GuardedDictationPasteTarget> reported;
    const auto finish = [&](std::optional<FocusedFieldDescriptor> descriptor = std::nullopt) {
        run.observation.elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.uptime() - start).count();
        if (!run.observation.probeFault) run.observation.probeFault = run.probeFault;
        if (report) report(run.observation, reported);
        return descriptor;
    };
    const auto bindTarget = [&] {
        if (!allowUnknownPaste || run.target) return;
        const auto front = m_workspace.frontmostApplication();
        if (!front) return;
        const auto identity = hostAppIdentity(*front);
        if (!identity) return;
        const AXElement app = m_accessibility.applicationElement(front->pid);
        m_accessibility.setMessagingTimeout(app, applicationTimeout);
        const auto window = asElement(run.read(app, name(ax::focusedWindow)));
        run.target = GuardedDictationPasteTarget{*identity, front->localizedName.isEmpty() ? *identity : front->localizedName,
                                                 front->pid, window};
    };

    if (!m_trust.effectivelyTrusted([this] { return m_trust.oracleTrusted(); })) {
        run.observation.reason = Reason::permissionDenied;
        qCDebug(lcFocusedFieldCapture) << "AX not trusted — skipping focused-field capture";
        return finish();
    }

    m_accessibility.setMessagingTimeout(systemWide, applicationTimeout);
    std::optional<AXElement> application = asElement(run.read(systemWide, name(ax::focusedApplication)));
    if (activelyPrimeAccessibility && application) {
        const auto pid = m_accessibility.pid(*application);
        if (pid.ok() && pid.value > 0) {
            const auto running = m_workspace.application(pid.value);
            if (running && running->bundleIdentifier) {
                ElectronAccessibilityPrimer::prime(m_accessibility, *application, *running->bundleIdentifier,
                                                   ElectronAccessibilityPrimer::Purpose::activeCapture);
            }
        }
    }
    const auto focused = asElement(run.read(systemWide, name(ax::focusedUIElement)));
    QString role;
    std::optional<QString> subrole;
    if (focused) {
        if (const auto value = run.read(*focused, name(ax::role))) role = *value->get<QString>();
        if (const auto value = run.read(*focused, name(ax::subrole))) subrole = *value->get<QString>();
    }
    run.observation.role = role.isEmpty() ? std::nullopt : std::optional<QString>(role);
    run.observation.globalRole = run.observation.role;
    run.observation.subrole = subrole;
    run.observation.globalSubrole = subrole;

    const auto reportAdopt = [&](const FocusedFieldObservation& other) { run.observation.adopt(other); };
    ResolveCallbacks walkCallbacks;
    walkCallbacks.read = run.reader();
    walkCallbacks.ancestorRoles = [&](const QStringList& roles) { run.observation.ancestorRoles = roles; };

    if (guardedTarget) {
        resolveEditableFocus(focused, std::nullopt, false, std::nullopt, walkCallbacks);
        ResolveCallbacks callbacks;
        callbacks.read = run.reader();
        callbacks.report = reportAdopt;
        const AXElement app = m_accessibility.applicationElement(guardedTarget->pid);
        const auto resolution = resolveEditableFocus(focused, app, true, guardedTarget, callbacks);
        if (resolution.kind == Kind::secure) run.observation.reason = Reason::secureField;
        reported = resolution.kind == Kind::none ? std::nullopt : run.target;
        if (run.permission) {
            run.observation.reason = *run.permission;
            reported.reset();
        }
        return finish();
    }

    std::optional<Admission> admission;
    switch (classifyFocusedRole(role, subrole)) {
    case FocusedFieldGate::captureable: admission = Admission{*focused, role, subrole, FocusedFieldAdmissionPath::standardRole}; break;
    case FocusedFieldGate::redactedSecureField:
        run.observation.reason = Reason::secureField;
        qCInfo(lcFocusedFieldCapture) << "focused element is AXSecureTextField — no capture (privacy); paste target only";
        bindTarget();
        reported = run.target;
        return finish();
    case FocusedFieldGate::notATextField:
        if (!includeSettableValueFields) {
            if (!focused) {
                qCDebug(lcFocusedFieldCapture) << "system-wide focused element unavailable — skipping passive capture";
            } else {
                qCDebug(lcFocusedFieldCapture) << "focused element role=" << log::Private(role) << "— not a text field, skipping";
            }
            return finish();
        }
        {
            const auto walk = resolveEditableFocus(focused, std::nullopt, false, std::nullopt, walkCallbacks);
            if (walk.kind == Kind::secure) {
                run.observation.reason = Reason::secureField;
                qCInfo(lcFocusedFieldCapture)
                    << "focused descendant belongs to AXSecureTextField — no capture (privacy); paste target only";
                bindTarget();
                reported = run.target;
                return finish();
            }
            if (walk.kind == Kind::captureable) {
                admission = Admission{walk.element, walk.role, walk.subrole, FocusedFieldAdmissionPath::editableAncestor};
            } else if (focused) {
                if (const auto path = settableEditingAdmission(*focused)) admission = Admission{*focused, role, subrole, *path};
            }
        }
        break;
    }

    if (!admission) {
        // The application's own focus, when the system-wide one proves nothing.
        if (!PastePolicy::v2Enabled()) return finish();
        const auto front = m_workspace.frontmostApplication();
        if (!front) {
            run.observation.reason = Reason::appUnavailable;
            return finish();
        }
        bindTarget();
        run.deadline = m_clock.uptime() + applicationFocusBudget;
        const AXElement app = m_accessibility.applicationElement(front->pid);
        ResolveCallbacks callbacks;
        callbacks.read = run.reader();
        callbacks.report = reportAdopt;
        const auto resolution =
            resolveEditableFocus(focused, app, allowUnknownPaste && run.target, run.target, callbacks);
        switch (resolution.kind) {
        case Kind::none:
            if (run.permission) run.observation.reason = *run.permission;
            else if (allowUnknownPaste && !run.target) run.observation.reason = Reason::appUnavailable;
            return finish();
        case Kind::unknown:
            if (run.permission) run.observation.reason = *run.permission;
            else reported = run.target;
            return finish();
        case Kind::secure:
            run.observation.reason = Reason::secureField;
            reported = run.target;
            return finish();
        case Kind::captureable:
            if (run.permission) {
                run.observation.reason = *run.permission;
                return finish();
            }
            run.deadline.reset();
            application = app;
            admission = Admission{resolution.element, resolution.role, resolution.subrole,
                                  FocusedFieldAdmissionPath::applicationFocus};
            break;
        }
    }

    // The descriptor: these reads are outside the budget.
    const AXElement& element = admission->element;
    std::optional<std::int32_t> pid;
    if (application) {
        if (const auto result = m_accessibility.pid(*application); result.ok()) pid = result.value;
    } else if (const auto result = m_accessibility.pid(element); result.ok()) {
        pid = result.value;
        application = m_accessibility.applicationElement(result.value);
    }
    const auto running = pid && *pid > 0 ? m_workspace.application(*pid) : std::nullopt;
    if (!running) {
        qCDebug(lcFocusedFieldCapture) << "focused element has no running app";
        return finish();
    }
    std::optional<AXElement> window = asElement(copyAttribute(element, name(ax::topLevelUIElement)));
    if (!window) window = asElement(copyAttribute(element, name(ax::window)));
    if (!window) window = asElement(copyAttribute(*application, name(ax::focusedWindow)));

    const auto title = string(element, name(ax::title));
    const auto count = SelectionSnapshotter::characterCount(m_accessibility, element);
    std::optional<QString> value =
        SelectionSnapshotter::readValueIncludingEmpty(m_accessibility, m_workspace, element,
                                                      SelectionSnapshotter::maxValueUTF8Bytes);
    if (!value) value = string(element, name(ax::value));
    if (!value && count == std::int64_t(0)) value = QString();
    if (value) value = graphemePrefix(*value, valueCharacters);
    auto description = string(element, name(ax::description));
    if (!description) description = string(element, name(ax::placeholderValue));

    const auto identity = hostAppIdentity(*running);
    run.observation.reason = Reason::editable;
    run.observation.role = admission->role;
    run.observation.subrole = admission->subrole;
    run.observation.appBundleID = identity;
    run.observation.appName = running->localizedName;
    run.observation.admissionPath = rawValue(admission->path);

    FocusedFieldDescriptor descriptor;
    descriptor.appPID = *pid;
    descriptor.appBundleID = identity.value_or(QStringLiteral("unknown"));
    descriptor.appLocalizedName = running->localizedName.isEmpty() ? QStringLiteral("Unknown") : running->localizedName;
    descriptor.role = admission->role;
    descriptor.subrole = admission->subrole;
    descriptor.title = title;
    descriptor.value = value;
    descriptor.descriptionText = description;
    descriptor.identifier = string(element, name(ax::identifier));
    descriptor.admissionPath = admission->path;
    descriptor.valueAttributeSettable = settable(element, ax::value);
    descriptor.selectedTextRangeSettable = settable(element, ax::selectedTextRange);
    descriptor.characterCountAvailable = count.has_value();
    descriptor.focusedElement = element;
    descriptor.containingWindow = window;
    if (running->bundleIdentifier && BrowserDocumentIdentity::browserBundleIDs().contains(*running->bundleIdentifier)) {
        descriptor.browserDocumentIdentity = BrowserDocumentIdentity::capture(m_accessibility, m_clock, element);
    }
    return finish(descriptor);
}

} // namespace vesk
