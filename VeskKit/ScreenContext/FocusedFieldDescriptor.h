#pragma once

// What focused-field capture produces: the captured field, the explanation
// of a capture attempt and the target a blind paste is bound to.

#include "Platform/Accessibility.h"
#include "VeskKit/ScreenContext/BrowserDocumentIdentity.h"
#include "VeskKit/ScreenContext/FocusedFieldRoleGates.h"
#include "VeskKit/ScreenContext/FocusedFieldWire.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace vesk {

struct FocusedFieldDescriptor {
    std::int32_t appPID = 0;
    QString appBundleID;      // "unknown" when the application has no identity
    QString appLocalizedName; // "Unknown" when it has no name
    QString role;
    std::optional<QString> subrole;
    std::optional<QString> title;
    std::optional<QString> value; // at most 2000 characters
    std::optional<QString> descriptionText;
    std::optional<QString> identifier;
    FocusedFieldAdmissionPath admissionPath = FocusedFieldAdmissionPath::standardRole;
    bool valueAttributeSettable = false;
    bool selectedTextRangeSettable = false;
    bool characterCountAvailable = false;
    platform::AXElement focusedElement;
    std::optional<platform::AXElement> containingWindow;
    std::optional<BrowserDocumentIdentity> browserDocumentIdentity;

    bool operator==(const FocusedFieldDescriptor&) const = default;

    FocusedFieldWire wire() const;
    HostFieldSignature localFieldSignature() const;
};

// Builds a signature from a wire: the value is no part of it and the
// document host and path start empty.
HostFieldSignature fieldSignature(const FocusedFieldWire& wire);

struct FocusedFieldObservation {
    enum class Reason {
        editable,
        focusUnavailable,
        coarseFocus,
        excludedRole,
        fieldDisabled,
        focusUnproven,
        secureField,
        permissionDenied,
        targetChanged,
        appUnavailable,
        windowUnavailable,
        probeError,
        budgetExpired,
        windowChanged,
    };

    Reason reason = Reason::focusUnavailable;
    std::optional<Reason> probeFault;
    std::optional<QString> appBundleID;
    std::optional<QString> appName;
    std::optional<QString> role;
    std::optional<QString> subrole;
    std::optional<bool> focused;
    std::optional<bool> enabled;
    std::optional<QString> query;
    std::optional<std::int32_t> axError;
    std::optional<QString> admissionPath;
    qint64 elapsedMs = 0;
    std::optional<QString> globalRole;
    std::optional<QString> globalSubrole;
    QStringList ancestorRoles; // nearest first

    bool operator==(const FocusedFieldObservation&) const = default;

    // A secure field keeps the target valid; only its content is private.
    static bool vetoesGuardedPaste(Reason reason);
    // Takes what a focus resolution reported; keeps this capture's reads.
    void adopt(const FocusedFieldObservation& other);
    QMap<QString, QString> telemetry() const;
};

QString rawValue(FocusedFieldObservation::Reason reason);
template <typename E>
std::optional<E> fromRaw(QStringView raw);
template <>
std::optional<FocusedFieldObservation::Reason> fromRaw<FocusedFieldObservation::Reason>(QStringView raw);

struct GuardedDictationPasteTarget {
    QString appBundleID;
    QString appName;
    std::int32_t pid = 0;
    std::optional<platform::AXElement> window;

    bool operator==(const GuardedDictationPasteTarget&) const = default;
    bool hasWindowBinding() const { return window.has_value(); }
};

} // namespace vesk
