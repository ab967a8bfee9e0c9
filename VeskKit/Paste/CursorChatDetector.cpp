#include "VeskKit/Paste/CursorChatDetector.h"

#include "VeskKit/Core/Text.h"

#include <QStringList>

namespace vesk {

namespace {

bool containsAny(const QString& haystack, std::initializer_list<const char*> phrases) {
    for (const char* phrase : phrases)
        if (haystack.contains(QString::fromUtf8(phrase))) return true;
    return false;
}

bool isIndented(const QString& line) {
    return line.startsWith(QLatin1String("    ")) || line.startsWith(QLatin1Char('\t'));
}

} // namespace

const QSet<QString>& CursorChatDetector::cursorBundleIDs() {
    static const QSet<QString> ids{QStringLiteral("com.todesktop.230313mzl4w4u92"),
                                   QStringLiteral("com.todesktop.cursor")};
    return ids;
}

bool CursorChatDetector::isCursorBundleID(const std::optional<QString>& bundleID) {
    return bundleID && !bundleID->isEmpty() && cursorBundleIDs().contains(bundleID->toLower());
}

bool CursorChatDetector::isSupportedIDE(const std::optional<QString>& bundleID,
                                        const std::optional<QString>& appLocalizedName) {
    if (isCursorBundleID(bundleID)) return true;
    if (!appLocalizedName) return false;
    const QString name = appLocalizedName->trimmed().toLower();
    return name == QLatin1String("cursor") || name == QLatin1String("windsurf");
}

bool CursorChatDetector::isCursorChatInput(const std::optional<QString>& bundleID,
                                           const std::optional<FocusedFieldWire>& focusedField) {
    if (!focusedField) return false;
    if (!isSupportedIDE(bundleID, focusedField->appLocalizedName)) return false;
    if (looksLikeTerminal(*focusedField)) return false;
    if (looksLikeChatComposer(*focusedField)) return true;
    // An input without any description, title or identifier is the chat
    // input; white space alone counts as none.
    const QString haystack = metadataHaystack(*focusedField);
    bool blank = true;
    for (const QChar c : haystack)
        if (c != QLatin1Char('\t') && c.category() != QChar::Separator_Space) blank = false;
    if (blank) return true;
    if (looksLikeCodeEditor(*focusedField)) return false;
    return isMinimalComposerBuffer(*focusedField);
}

QString CursorChatDetector::metadataHaystack(const FocusedFieldWire& field) {
    QStringList parts;
    for (const auto& part : {field.descriptionText, field.title, field.identifier})
        if (part) parts << *part;
    return parts.join(QLatin1Char(' ')).toLower();
}

bool CursorChatDetector::looksLikeTerminal(const FocusedFieldWire& field) {
    return containsAny(metadataHaystack(field), {"terminal", "debug console", "output panel", "shell integration"});
}

bool CursorChatDetector::looksLikeChatComposer(const FocusedFieldWire& field) {
    return containsAny(metadataHaystack(field),
                       {"chat", "composer", "ask cursor", "ask a question", "add context", "follow-up", "follow up",
                        "agent", "plan, search", "plan mode", "aichat", "ai chat", "prompt", "message input",
                        "chatinput", "chat-input", "composer-input", "type to search", "add files"});
}

bool CursorChatDetector::looksLikeCodeEditor(const FocusedFieldWire& field) {
    const QString haystack = metadataHaystack(field);
    if (containsAny(haystack, {"monaco", "code editor", "text editor"})) return true;
    if (haystack.contains(QLatin1String("editor")) && !haystack.contains(QLatin1String("chat"))) return true;
    if (field.title) {
        const QString title = field.title->toLower();
        for (const char* suffix : {".swift", ".rs", ".ts", ".tsx", ".py", ".md"})
            if (title.endsWith(QLatin1String(suffix))) return true;
        if (containsAny(title, {".swift \u2014", ".rs \u2014"})) return true;
    }
    if (field.value && field.value->count(QLatin1Char('\n')) >= 2) {
        qsizetype indented = 0;
        for (const QString& line : field.value->split(QLatin1Char('\n')))
            if (isIndented(line)) ++indented;
        if (indented >= 2) return true;
    }
    return false;
}

bool CursorChatDetector::isMinimalComposerBuffer(const FocusedFieldWire& field) {
    if (!field.value) return true;
    const QString trimmed = field.value->trimmed();
    if (trimmed.isEmpty()) return true;
    if (graphemeCount(trimmed) >= 601) return false;
    if (trimmed.split(QLatin1Char('\n')).size() >= 4) return false;
    qsizetype indented = 0;
    for (const QString& line : trimmed.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (isIndented(line)) ++indented;
    return indented < 2;
}

} // namespace vesk
