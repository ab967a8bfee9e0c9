#include "VeskKit/Guardrails.h"

#include "VeskKit/Core/Text.h"

namespace vesk {

QString Guardrails::clampChars(QStringView text, qsizetype limit) {
    Q_ASSERT(limit >= 0);
    // A character holds at least one code unit, so a short text needs no count.
    if (text.size() <= limit) return text.toString();
    return graphemePrefix(text, limit);
}

bool Guardrails::editorLengthAllowed(qint64 current, qint64 removing, qint64 inserting) {
    const qint64 result = current - removing + inserting;
    return result <= maxEditorChars || result <= current;
}

} // namespace vesk
