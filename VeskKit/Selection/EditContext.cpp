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

EditContext EditContext::fromFieldValue(const QString& targetText, const std::optional<QString>& fullValue,
                                        const std::optional<TextRange>& selectedRange,
                                        const std::optional<QString>& appName,
                                        const std::optional<QString>& fieldRole, qsizetype maxFullContextLength,
                                        int paragraphRadius) {
    EditContext context;
    context.targetText = targetText;
    context.appName = keptWhenNotBlank(appName);
    context.fieldRole = keptWhenNotBlank(fieldRole);
    context.selectedRange = selectedRange;
    context.selectionHasSelectedRange = selectedRange.has_value();
    context.selectionHasFullContext = false;
    if (fullValue && selectedRange && selectedRange->isValid(*fullValue)) {
        const auto location = static_cast<qsizetype>(selectedRange->location);
        const auto end = static_cast<qsizetype>(selectedRange->end());
        const bool bounded = fullValue->size() <= maxFullContextLength;
        context.beforeContext = keptWhenNotBlank(paragraphWindow(fullValue->left(location), true, paragraphRadius));
        context.afterContext = keptWhenNotBlank(paragraphWindow(fullValue->mid(end), false, paragraphRadius));
        context.fullFieldTextIfBounded = bounded ? keptWhenNotBlank(fullValue) : std::nullopt;
        context.selectionHasFullContext = bounded;
    }
    return context;
}

} // namespace vesk
