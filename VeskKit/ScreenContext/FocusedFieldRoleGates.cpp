#include "VeskKit/ScreenContext/FocusedFieldRoleGates.h"

#include "VeskKit/Core/RawValue.h"

#include <algorithm>

namespace vesk {

namespace {

constexpr detail::RawTable<FocusedFieldAdmissionPath, 5> kAdmissionPaths{{
    {FocusedFieldAdmissionPath::standardRole, "standard_role"},
    {FocusedFieldAdmissionPath::editableAncestor, "editable_ancestor"},
    {FocusedFieldAdmissionPath::applicationFocus, "application_focus"},
    {FocusedFieldAdmissionPath::settableValue, "settable_value"},
    {FocusedFieldAdmissionPath::settableSelectedRange, "settable_selected_range"},
}};

const QString kSecureTextField = QStringLiteral("AXSecureTextField");

} // namespace

QString rawValue(FocusedFieldAdmissionPath path) { return detail::rawOf(kAdmissionPaths, path); }

template <>
std::optional<FocusedFieldAdmissionPath> fromRaw<FocusedFieldAdmissionPath>(QStringView raw) {
    return detail::parseRaw(kAdmissionPaths, raw);
}

const QSet<QString>& captureableFocusedRoles() {
    static const QSet<QString> roles{QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                     QStringLiteral("AXSearchField"), QStringLiteral("AXComboBox")};
    return roles;
}

const QSet<QString>& controlRoles() {
    static const QSet<QString> roles = [] {
        QSet<QString> set;
        for (const char* role :
             {"AXButton", "AXCheckBox", "AXRadioButton", "AXRadioGroup", "AXPopUpButton", "AXMenuButton", "AXMenu",
              "AXMenuBar", "AXMenuBarItem", "AXMenuItem", "AXSlider", "AXIncrementor", "AXScrollBar", "AXLink",
              "AXOutline", "AXBrowser", "AXList", "AXTabGroup", "AXToolbar", "AXColorWell", "AXDisclosureTriangle",
              "AXHandle", "AXProgressIndicator", "AXBusyIndicator", "AXLevelIndicator", "AXRelevanceIndicator",
              "AXValueIndicator", "AXRuler", "AXRulerMarker", "AXMatte", "AXGrowArea", "AXSplitter", "AXDockItem",
              "AXHelpTag"}) {
            set.insert(QString::fromLatin1(role));
        }
        return set;
    }();
    return roles;
}

bool isSecureFieldRole(const QString& role, const std::optional<QString>& subrole) {
    return role == kSecureTextField || (subrole && *subrole == kSecureTextField);
}

FocusedFieldGate classifyFocusedRole(const QString& role, const std::optional<QString>& subrole) {
    if (isSecureFieldRole(role, subrole)) return FocusedFieldGate::redactedSecureField;
    if (captureableFocusedRoles().contains(role)) return FocusedFieldGate::captureable;
    return FocusedFieldGate::notATextField;
}

EditableAncestorGate classifyEditableAncestorChain(const std::vector<AXRolePair>& chain, int maximumDepth) {
    const auto count = std::min<std::size_t>(chain.size(), static_cast<std::size_t>(std::max(maximumDepth, 0)));
    for (std::size_t index = 0; index < count; ++index) {
        const auto& [role, subrole] = chain[index];
        if (isSecureFieldRole(role, subrole)) return EditableAncestorGate::redactedSecureField();
        if (captureableFocusedRoles().contains(role)) return EditableAncestorGate::captureable(static_cast<int>(index));
    }
    return EditableAncestorGate::none();
}

} // namespace vesk
