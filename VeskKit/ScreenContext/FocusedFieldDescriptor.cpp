#include "VeskKit/ScreenContext/FocusedFieldDescriptor.h"

#include "VeskKit/Core/RawValue.h"

namespace vesk {

namespace {

using Reason = FocusedFieldObservation::Reason;

constexpr detail::RawTable<Reason, 14> kReasons{{
    {Reason::editable, "editable"},
    {Reason::focusUnavailable, "focus_unavailable"},
    {Reason::coarseFocus, "coarse_focus"},
    {Reason::excludedRole, "excluded_role"},
    {Reason::fieldDisabled, "field_disabled"},
    {Reason::focusUnproven, "focus_unproven"},
    {Reason::secureField, "secure_field"},
    {Reason::permissionDenied, "permission_denied"},
    {Reason::targetChanged, "target_changed"},
    {Reason::appUnavailable, "app_unavailable"},
    {Reason::windowUnavailable, "window_unavailable"},
    {Reason::probeError, "probe_error"},
    {Reason::budgetExpired, "probe_budget_expired"},
    {Reason::windowChanged, "window_changed"},
}};

QString flag(const std::optional<bool>& value) {
    if (!value) return QStringLiteral("unavailable");
    return *value ? QStringLiteral("true") : QStringLiteral("false");
}

constexpr qsizetype kTelemetryAncestorRoles = 8;

} // namespace

QString rawValue(Reason reason) { return detail::rawOf(kReasons, reason); }

template <>
std::optional<Reason> fromRaw<Reason>(QStringView raw) {
    return detail::parseRaw(kReasons, raw);
}

FocusedFieldWire FocusedFieldDescriptor::wire() const {
    return FocusedFieldWire{appPID, appBundleID, appLocalizedName, role, subrole, title, value, descriptionText,
                            identifier};
}

HostFieldSignature fieldSignature(const FocusedFieldWire& wire) {
    return HostFieldSignature{.appBundleID = wire.appBundleID,
                              .appName = wire.appLocalizedName,
                              .pid = wire.appPID,
                              .role = wire.role,
                              .subrole = wire.subrole,
                              .title = wire.title,
                              .descriptionText = wire.descriptionText,
                              .identifier = wire.identifier};
}

HostFieldSignature FocusedFieldDescriptor::localFieldSignature() const {
    HostFieldSignature signature = fieldSignature(wire());
    if (browserDocumentIdentity) {
        signature.docURLHost = browserDocumentIdentity->host;
        signature.docURLPath = browserDocumentIdentity->path;
    }
    return signature;
}

bool FocusedFieldObservation::vetoesGuardedPaste(Reason reason) {
    switch (reason) {
    case Reason::excludedRole:
    case Reason::fieldDisabled:
    case Reason::permissionDenied:
    case Reason::targetChanged:
    case Reason::appUnavailable: return true;
    default: return false;
    }
}

void FocusedFieldObservation::adopt(const FocusedFieldObservation& other) {
    reason = other.reason;
    role = other.role;
    subrole = other.subrole;
    focused = other.focused;
    enabled = other.enabled;
    admissionPath = other.admissionPath;
    elapsedMs = other.elapsedMs;
    if (other.probeFault) probeFault = other.probeFault;
    if (other.appBundleID) appBundleID = other.appBundleID;
    if (other.appName) appName = other.appName;
}

QMap<QString, QString> FocusedFieldObservation::telemetry() const {
    const QString unknown = QStringLiteral("unknown");
    QMap<QString, QString> values{
        {QStringLiteral("paste_target_reason"), rawValue(reason)},
        {QStringLiteral("paste_field_role"), role.value_or(unknown)},
        {QStringLiteral("paste_field_subrole"), subrole.value_or(unknown)},
        {QStringLiteral("paste_field_focused"), flag(focused)},
        {QStringLiteral("paste_field_enabled"), flag(enabled)},
        {QStringLiteral("paste_admission_path"), admissionPath.value_or(QStringLiteral("none"))},
        {QStringLiteral("paste_global_focus_role"), globalRole.value_or(unknown)},
        {QStringLiteral("paste_global_focus_subrole"), globalSubrole.value_or(unknown)},
        {QStringLiteral("paste_ancestor_roles"), ancestorRoles.isEmpty()
                                                     ? QStringLiteral("none")
                                                     : ancestorRoles.mid(0, kTelemetryAncestorRoles).join(u'>')},
    };
    if (query) values.insert(QStringLiteral("paste_probe_query"), *query);
    if (axError) values.insert(QStringLiteral("paste_probe_ax_error"), QString::number(*axError));
    if (probeFault) values.insert(QStringLiteral("paste_probe_fault"), rawValue(*probeFault));
    return values;
}

} // namespace vesk
