#include "VeskKit/Paste/CodeDocumentMarkdownCodec.h"

#include <QHash>
#include <QRegularExpression>

namespace vesk {

namespace {

const QHash<QString, QString>& languageByExtension() {
    static const QHash<QString, QString> table{
        {"c", "c"},         {"cc", "cpp"},       {"cpp", "cpp"},       {"cs", "csharp"}, {"css", "css"},
        {"go", "go"},       {"h", "c"},          {"hpp", "cpp"},       {"html", "html"}, {"java", "java"},
        {"js", "javascript"}, {"json", "json"},  {"jsx", "jsx"},       {"kt", "kotlin"}, {"kts", "kotlin"},
        {"md", "markdown"}, {"php", "php"},      {"py", "python"},     {"rb", "ruby"},   {"rs", "rust"},
        {"sh", "bash"},     {"sql", "sql"},      {"swift", "swift"},   {"toml", "toml"}, {"ts", "typescript"},
        {"tsx", "tsx"},     {"txt", "text"},     {"xml", "xml"},       {"yaml", "yaml"}, {"yml", "yaml"},
        {"zsh", "zsh"},
    };
    return table;
}

bool isSeparator(QChar c) {
    static const QString punctuation = QStringLiteral("\"'`()[]{}<>,;:");
    return c.isSpace() || punctuation.contains(c);
}

QString trimmedToken(const QString& token) {
    qsizetype start = 0;
    qsizetype end = token.size();
    while (start < end && isSeparator(token.at(start))) ++start;
    while (end > start && isSeparator(token.at(end - 1))) --end;
    return token.mid(start, end - start);
}

std::optional<QString> extensionOf(const QString& token) {
    const QString component = token.section(QLatin1Char('/'), -1);
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return std::nullopt;
    return component.mid(dot + 1).toLower();
}

} // namespace

std::optional<QString> CodeDocumentMarkdownCodec::languageHint(const std::vector<std::optional<QString>>& hints) {
    static const QRegularExpression whitespace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    for (const auto& hint : hints) {
        if (!hint) continue;
        for (const QString& raw : hint->split(whitespace, Qt::SkipEmptyParts)) {
            const QString token = trimmedToken(raw);
            if (token.isEmpty()) continue;
            const auto extension = extensionOf(token);
            if (!extension) continue;
            const auto found = languageByExtension().constFind(*extension);
            if (found != languageByExtension().constEnd()) return *found;
        }
    }
    return std::nullopt;
}

} // namespace vesk
