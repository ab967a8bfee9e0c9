#pragma once

// The least of the edit context that span verification fills; the screen
// context members, the JSON form and the rich-metadata merge come with the
// edit target area.

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vesk {

enum class EditScopeKind { directTarget, lastVeskPaste, lastVeskPasteThroughCaret };

QString rawValue(EditScopeKind kind);
template <>
std::optional<EditScopeKind> fromRaw<EditScopeKind>(QStringView raw);

// What travels with an edit request about one target in a host field.
struct EditContext {
    QString targetText;
    std::optional<QString> beforeContext;
    std::optional<QString> afterContext;
    std::optional<QString> fullFieldTextIfBounded;
    std::optional<TextRange> selectedRange;
    std::optional<QString> appName;
    std::optional<QString> fieldRole;
    std::optional<EditScopeKind> editScope;
    std::optional<QString> originalVeskPasteText;
    std::optional<QString> currentVeskPasteText;
    std::optional<QString> postPasteTrailingText;
    std::optional<TextRange> veskPasteRange;
    std::optional<bool> selectionHasSelectedRange;
    std::optional<bool> selectionHasFullContext;
    std::optional<bool> selectionHasAttributedString;
    std::optional<bool> selectionHasRTF;
    std::optional<bool> selectionHasHTML;

    bool operator==(const EditContext&) const = default;

    // The text kept as it stands when it is not blank after trimming.
    static std::optional<QString> keptWhenNotBlank(const std::optional<QString>& text);
    // The first (or last) `radius` non-blank paragraphs of `text`, split at
    // "\n\n" and trimmed, joined with "\n\n"; nothing when none remain.
    static std::optional<QString> paragraphWindow(const QString& text, bool fromEnd, int radius);
    // The context of a range of a field's full value: paragraphs around it
    // and the whole value when short enough; without a valid range only the
    // target and the identity. Selection-capture arguments are left absent.
    static EditContext fromFieldValue(const QString& targetText, const std::optional<QString>& fullValue,
                                      const std::optional<TextRange>& selectedRange,
                                      const std::optional<QString>& appName, const std::optional<QString>& fieldRole,
                                      qsizetype maxFullContextLength = 12000, int paragraphRadius = 3);
};

} // namespace vesk
