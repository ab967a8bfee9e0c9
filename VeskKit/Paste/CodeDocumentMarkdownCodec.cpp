#include "VeskKit/Paste/CodeDocumentMarkdownCodec.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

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

std::optional<QString> CodeDocumentMarkdownCodec::inferredLanguageHint(
    const std::vector<std::optional<QString>>& hints, const std::optional<QString>& literalSource) {
    if (auto language = languageHint(hints)) return language;
    static const QRegularExpression untitled(QStringLiteral("\\buntitled-[0-9]+\\b"));
    static const QRegularExpression markdownLine(
        QStringLiteral("^\\s*(?:#{1,6}\\s+|[-*+]\\s+(?:\\[[ xX]\\]\\s+)?|\\d+[.)]\\s+|>\\s+|`{3,}|~{3,})"),
        QRegularExpression::UseUnicodePropertiesOption);
    QStringList present;
    for (const auto& hint : hints) {
        if (hint) present.append(*hint);
    }
    if (!literalSource || !untitled.match(present.join(QLatin1Char(' ')).toLower()).hasMatch()) return std::nullopt;
    QString source = *literalSource;
    source.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    int markdownLines = 0;
    for (const QString& line : source.split(QLatin1Char('\n'))) {
        if (markdownLine.match(line).hasMatch()) ++markdownLines;
    }
    if (markdownLines >= 2) return QStringLiteral("markdown");
    return std::nullopt;
}

qsizetype CodeDocumentMarkdownCodec::longestBacktickRun(const QString& text) {
    qsizetype longest = 0;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c == QLatin1Char('`') ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

QString CodeDocumentMarkdownCodec::canonicalMarkdown(const QString& literalSource,
                                                     const std::optional<QString>& language) {
    const QString fence(std::max<qsizetype>(3, longestBacktickRun(literalSource) + 1), QLatin1Char('`'));
    QString word;
    if (language) {
        for (const QChar c : language->trimmed()) {
            if (c.isLetterOrNumber() || QStringLiteral("+#_-").contains(c)) word.append(c);
        }
    }
    return fence + word + QLatin1Char('\n') + literalSource + QLatin1Char('\n') + fence;
}

std::optional<QString> CodeDocumentMarkdownCodec::literalSource(const QString& markdown) {
    // Byte positions keep the check exact whatever the text holds.
    QByteArray bytes = markdown.toUtf8();
    if (bytes.endsWith('\n')) bytes.chop(1);
    const qsizetype firstBreak = bytes.indexOf('\n');
    if (firstBreak < 0) return std::nullopt;
    const QByteArray firstLine = bytes.left(firstBreak);
    qsizetype fence = 0;
    while (fence < firstLine.size() && firstLine.at(fence) == '`') ++fence;
    if (fence < 3 || firstLine.indexOf('`', fence) >= 0) return std::nullopt;
    const QByteArray closing = '\n' + QByteArray(fence, '`');
    if (bytes.size() < firstBreak + 1 + closing.size() || !bytes.endsWith(closing)) return std::nullopt;
    return QString::fromUtf8(bytes.mid(firstBreak + 1, bytes.size() - firstBreak - 1 - closing.size()));
}

} // namespace vesk
