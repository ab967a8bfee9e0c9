#include "VeskKit/Paste/HTMLToDelta.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/TextCharacters.h"

#include <unicode/uchar.h>

namespace vesk::HTMLToDelta {

namespace {

bool isWhite(QChar c) {
    return isWhitespaceScalar(c.unicode());
}

qsizetype skipWhite(const QString& text, qsizetype i) {
    while (i < text.size() && isWhite(text[i])) ++i;
    return i;
}

// Digits of `radix` with an optional leading "+", within 32 bits.
std::optional<std::uint32_t> parseUnsigned32(QStringView text, int radix) {
    if (text.startsWith(u'+')) text = text.sliced(1);
    if (text.isEmpty()) return std::nullopt;
    std::uint64_t value = 0;
    for (QChar c : text) {
        int digit = -1;
        if (c >= u'0' && c <= u'9') digit = c.unicode() - u'0';
        else if (radix == 16 && c >= u'a' && c <= u'f') digit = c.unicode() - u'a' + 10;
        else if (radix == 16 && c >= u'A' && c <= u'F') digit = c.unicode() - u'A' + 10;
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<QString> scalarText(std::uint32_t value) {
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    const char32_t scalar = value;
    return QString::fromUcs4(&scalar, 1);
}

bool isLetterOrNumeric(QStringView character) {
    const auto scalars = character.toUcs4();
    if (scalars.isEmpty()) return false;
    const auto scalar = static_cast<UChar32>(scalars.front());
    return u_isalpha(scalar) || u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

QStringList splitAtWhite(const QString& text) {
    QStringList pieces;
    QString current;
    for (QChar c : text) {
        if (isWhite(c)) {
            if (!current.isEmpty()) pieces.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) pieces.append(current);
    return pieces;
}

} // namespace

std::optional<std::int64_t> parseSignedDecimal(QStringView text) {
    if (text.startsWith(u'+') && !text.sliced(1).startsWith(u'-')) text = text.sliced(1);
    return parseInt64Strict(text);
}

QString tagName(const QString& raw) {
    QString name;
    for (QChar c : raw) {
        if (isWhite(c) || c == u'/') {
            if (!name.isEmpty()) break;
            continue;
        }
        name += c;
    }
    return name.toLower();
}

std::optional<QString> attribute(const QString& name, const QString& raw) {
    const qsizetype at = raw.indexOf(name + u'=', 0, Qt::CaseInsensitive);
    if (at < 0) return std::nullopt;
    qsizetype i = skipWhite(raw, at + name.size() + 1);
    if (i >= raw.size()) return std::nullopt;
    const QChar first = raw[i];
    if (first == u'"' || first == u'\'') {
        if (i + 1 >= raw.size()) return std::nullopt;
        const qsizetype close = raw.indexOf(first, i + 1);
        if (close < 0) return std::nullopt;
        return decodeEntities(raw.mid(i + 1, close - i - 1));
    }
    qsizetype end = i;
    while (end < raw.size() && !isWhite(raw[end]) && raw[end] != u'>') ++end;
    return decodeEntities(raw.mid(i, end - i));
}

std::optional<std::map<QString, QString>> proofAttributes(const QString& raw, const std::set<QString>& keys) {
    std::map<QString, QString> found;
    qsizetype i = 0;
    while (i < raw.size() && !isWhite(raw[i])) ++i;
    while (true) {
        i = skipWhite(raw, i);
        if (i >= raw.size()) return found;
        const qsizetype nameStart = i;
        while (i < raw.size() && !isWhite(raw[i]) && raw[i] != u'=') ++i;
        if (i == nameStart) return std::nullopt;
        const QString name = raw.mid(nameStart, i - nameStart).toLower();
        i = skipWhite(raw, i);
        if (i >= raw.size()) return found;
        if (raw[i] != u'=') continue;
        i = skipWhite(raw, i + 1);
        if (i >= raw.size()) return std::nullopt;
        QString value;
        if (raw[i] == u'"' || raw[i] == u'\'') {
            const qsizetype close = raw.indexOf(raw[i], i + 1);
            if (close < 0) return std::nullopt;
            if (close + 1 < raw.size() && !isWhite(raw[close + 1])) return std::nullopt;
            value = raw.mid(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const qsizetype start = i;
            while (i < raw.size() && !isWhite(raw[i])) ++i;
            value = raw.mid(start, i - start);
        }
        if (keys.count(name)) {
            if (found.count(name)) return std::nullopt;
            found.emplace(name, decodeEntities(value));
        }
    }
}

QString decodeEntities(const QString& text) {
    if (!text.contains(u'&')) return text;
    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != u'&') {
            result += text[i++];
            continue;
        }
        const qsizetype semicolon = text.indexOf(u';', i + 1);
        if (semicolon < 0) {
            result += text[i++];
            continue;
        }
        if (const auto decoded = decodeEntity(text.mid(i + 1, semicolon - i - 1))) {
            result += *decoded;
            i = semicolon + 1;
        } else {
            result += text[i++];
        }
    }
    return result;
}

std::optional<QString> decodeEntity(const QString& name) {
    static const std::map<QString, QString> table{
        {QStringLiteral("amp"), QStringLiteral("&")},   {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},    {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},  {QStringLiteral("nbsp"), QString(QChar(0x00A0))},
    };
    if (const auto it = table.find(name); it != table.end()) return it->second;
    if (name.startsWith(QStringLiteral("#x"))) {
        if (const auto value = parseUnsigned32(QStringView(name).sliced(2), 16)) {
            if (auto text = scalarText(*value)) return text;
        }
    }
    if (name.startsWith(u'#')) {
        if (const auto value = parseUnsigned32(QStringView(name).sliced(1), 10)) return scalarText(*value);
    }
    return std::nullopt;
}

std::optional<QString> codeLanguage(const QString& raw) {
    std::optional<QString> candidate = attribute(QStringLiteral("data-language"), raw);
    if (!candidate) {
        for (const QString& piece : splitAtWhite(attribute(QStringLiteral("class"), raw).value_or(QString()))) {
            if (piece.toLower().startsWith(QStringLiteral("language-"))) {
                candidate = piece.mid(9);
                break;
            }
        }
    }
    if (!candidate) return std::nullopt;
    const QStringList chars = graphemeClusters(candidate->trimmed());
    QString language;
    for (qsizetype i = 0; i < std::min<qsizetype>(chars.size(), 64); ++i) {
        const QString& c = chars[i];
        if (isLetterOrNumeric(c) || c == u"+" || c == u"#" || c == u"_" || c == u"-") language += c;
    }
    if (language.isEmpty()) return std::nullopt;
    return language;
}

QString collapseHTMLWhitespace(const QString& text) {
    QString result;
    result.reserve(text.size());
    bool inRun = false;
    for (QChar c : text) {
        const bool white = c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || c == u' ';
        if (white) {
            if (!inRun) result += u' ';
            inRun = true;
        } else {
            result += c;
            inRun = false;
        }
    }
    return result;
}

StyleContribution styleContribution(const QString& raw) {
    StyleContribution contribution;
    const auto attributes = proofAttributes(raw, {QStringLiteral("style")});
    if (!attributes || !attributes->count(QStringLiteral("style"))) return contribution;
    for (const QString& declaration : attributes->at(QStringLiteral("style")).toLower().split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon < 0) continue;
        const QString property = trimmedHorizontal(QStringView(declaration).left(colon));
        const QString value = trimmedHorizontal(QStringView(declaration).sliced(colon + 1));
        if (property == u"font-weight") {
            const auto weight = parseSignedDecimal(value);
            if (value == u"bold" || value == u"bolder" || (weight && *weight > 599)) contribution.bold = 1;
        } else if (property == u"font-style") {
            if (value == u"italic" || value == u"oblique") contribution.italic = 1;
        } else if (property == u"text-decoration" || property == u"text-decoration-line") {
            if (value.contains(QStringLiteral("line-through"))) contribution.strike = 1;
        }
    }
    return contribution;
}

std::optional<WhiteSpaceMode> inlineCSSWhitespaceMode(const QString& raw) {
    const auto attributes = proofAttributes(raw, {QStringLiteral("style")});
    if (!attributes) return WhiteSpaceMode::collapse;
    const auto style = attributes->find(QStringLiteral("style"));
    if (style == attributes->end()) return std::nullopt;
    const QString& text = style->second;
    if (utf8Length(text) > 16384 || text.contains(QStringLiteral("/*")) || text.contains(QStringLiteral("*/"))) {
        return WhiteSpaceMode::collapse;
    }
    QStringList declarations;
    QString current;
    QChar quote;  // null outside quotes
    int depth = 0;
    bool escaped = false;
    for (QChar c : text) {
        if (escaped) {
            current += c;
            escaped = false;
        } else if (c == u'\\') {
            current += c;
            escaped = true;
        } else if (!quote.isNull()) {
            current += c;
            if (c == quote) quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            current += c;
            quote = c;
        } else if (c == u'(' || c == u')') {
            current += c;
            depth += c == u'(' ? 1 : -1;
        } else if (c == u';' && depth == 0) {
            declarations.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!quote.isNull() || depth != 0 || escaped) return WhiteSpaceMode::collapse;
    declarations.append(current);

    std::optional<WhiteSpaceMode> mode;
    bool important = false;
    for (const QString& declaration : declarations) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon < 0) continue;
        if (declaration.left(colon).trimmed().toLower() != u"white-space") continue;
        QString value = declaration.mid(colon + 1).trimmed().toLower();
        if (value.endsWith(QStringLiteral("!important"))) {
            value = value.chopped(10).trimmed();
            important = true;
        } else if (important) {
            continue;
        }
        if (value == u"pre" || value == u"pre-wrap" || value == u"break-spaces") {
            mode = WhiteSpaceMode::preserve;
        } else if (value == u"pre-line") {
            mode = WhiteSpaceMode::preLine;
        } else if (value == u"inherit" || value == u"unset") {
            mode.reset();
        } else {
            mode = WhiteSpaceMode::collapse;
        }
    }
    return mode;
}

} // namespace vesk::HTMLToDelta
