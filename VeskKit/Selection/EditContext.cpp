#include "VeskKit/Selection/EditContext.h"

namespace vesk {

namespace {

constexpr detail::RawTable<EditScopeKind, 3> kScopes{{
    {EditScopeKind::directTarget, "direct_target"},
    {EditScopeKind::lastVeskPaste, "last_vesk_paste"},
    {EditScopeKind::lastVeskPasteThroughCaret, "last_vesk_paste_through_caret"},
}};

} // namespace

QString rawValue(EditScopeKind kind) {
    return detail::rawOf(kScopes, kind);
}

template <>
std::optional<EditScopeKind> fromRaw<EditScopeKind>(QStringView raw) {
    return detail::parseRaw(kScopes, raw);
}

std::optional<QString> EditContext::keptWhenNotBlank(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    return text;
}

std::optional<QString> EditContext::paragraphWindow(const QString& text, bool fromEnd, int radius) {
    QStringList paragraphs;
    for (const QString& piece : text.split(QStringLiteral("\n\n"))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) paragraphs.append(trimmed);
    }
    if (paragraphs.isEmpty()) return std::nullopt;
    const qsizetype take = std::min<qsizetype>(std::max(radius, 0), paragraphs.size());
    const QStringList window = fromEnd ? paragraphs.mid(paragraphs.size() - take) : paragraphs.mid(0, take);
    const QString joined = window.join(QStringLiteral("\n\n"));
    if (joined.isEmpty()) return std::nullopt;
    return joined;
}

} // namespace vesk
