#pragma once

// Which accessibility roles count as a text field whose content may be
// captured, which are secure fields that are never read, and the paths by
// which a field is admitted. Pure and thread-safe.

#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

namespace vesk {

enum class FocusedFieldGate { captureable, redactedSecureField, notATextField };

struct EditableAncestorGate {
    enum class Kind { captureable, redactedSecureField, none };
    Kind kind = Kind::none;
    int index = 0; // position in the chain, for `captureable`

    static EditableAncestorGate captureable(int index) { return {Kind::captureable, index}; }
    static EditableAncestorGate redactedSecureField() { return {Kind::redactedSecureField, 0}; }
    static EditableAncestorGate none() { return {}; }
    bool operator==(const EditableAncestorGate&) const = default;
};

enum class FocusedFieldAdmissionPath {
    standardRole,
    editableAncestor,
    applicationFocus,
    settableValue,
    settableSelectedRange,
};

QString rawValue(FocusedFieldAdmissionPath path);
template <typename E>
std::optional<E> fromRaw(QStringView raw);
template <>
std::optional<FocusedFieldAdmissionPath> fromRaw<FocusedFieldAdmissionPath>(QStringView raw);

// "AXTextField", "AXTextArea", "AXSearchField", "AXComboBox".
const QSet<QString>& captureableFocusedRoles();
// Controls that can hold the focus but never take typed text.
const QSet<QString>& controlRoles();

bool isSecureFieldRole(const QString& role, const std::optional<QString>& subrole);
FocusedFieldGate classifyFocusedRole(const QString& role, const std::optional<QString>& subrole);

using AXRolePair = std::pair<QString, std::optional<QString>>;
// Looks at the first max(maximumDepth, 0) entries; the first secure or
// captureable entry decides.
EditableAncestorGate classifyEditableAncestorChain(const std::vector<AXRolePair>& chain, int maximumDepth);

} // namespace vesk
