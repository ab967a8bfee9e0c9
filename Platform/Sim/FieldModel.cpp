#include "Platform/Sim/FieldModel.h"

#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vesk::platform::sim {

// MARK: RichText

RichText RichText::plain(const QString& text, const TextStyle& style) {
    return RichText{text, std::vector<TextStyle>(std::size_t(text.size()), style)};
}

std::vector<StyledRun> RichText::runs() const {
    std::vector<StyledRun> result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto& style = styles[std::size_t(i)];
        if (!result.empty() && result.back().style == style) {
            ++result.back().range.length;
        } else {
            result.push_back({AXRange{i, 1}, style});
        }
    }
    return result;
}

// MARK: FieldModel

FieldModel::FieldModel(const QString& text) : m_rich(RichText::plain(text)), m_selection{text.size(), 0} {}

bool FieldModel::contains(const AXRange& range) const {
    return range.location >= 0 && range.length >= 0 && range.location <= length() &&
           range.length <= length() - range.location;
}

AXRange FieldModel::clamped(AXRange range) const {
    const auto location = std::clamp<std::int64_t>(range.location, 0, length());
    const auto length = std::clamp<std::int64_t>(range.length, 0, this->length() - location);
    return {location, length};
}

QString FieldModel::substring(const AXRange& range) const {
    const auto r = clamped(range);
    return m_rich.text.mid(r.location, r.length);
}

RichText FieldModel::richSubstring(const AXRange& range) const {
    const auto r = clamped(range);
    RichText result;
    result.text = m_rich.text.mid(r.location, r.length);
    result.styles.assign(m_rich.styles.begin() + r.location, m_rich.styles.begin() + r.end());
    return result;
}

AXAttributedString FieldModel::attributed(const AXRange& range) const {
    const auto rich = richSubstring(range);
    AXAttributedString result;
    result.string = rich.text;
    for (const auto& run : rich.runs()) result.runs.push_back({run.range, runAttributes(run.style)});
    return result;
}

void FieldModel::setSelection(AXRange range) {
    m_selection = clamped(range);
}

void FieldModel::setText(const QString& text) {
    m_rich = RichText::plain(text, m_typingStyle);
    m_selection = {text.size(), 0};
}

void FieldModel::replace(AXRange range, const RichText& insertion) {
    const auto r = clamped(range);
    m_rich.text.replace(r.location, r.length, insertion.text);
    m_rich.styles.erase(m_rich.styles.begin() + r.location, m_rich.styles.begin() + r.end());
    m_rich.styles.insert(m_rich.styles.begin() + r.location, insertion.styles.begin(), insertion.styles.end());
    m_selection = {r.location + insertion.text.size(), 0};
}

void FieldModel::replace(AXRange range, const QString& insertion) {
    const auto r = clamped(range);
    replace(r, RichText::plain(insertion, styleAt(r.location)));
}

TextStyle FieldModel::styleAt(std::int64_t caret) const {
    TextStyle style = m_typingStyle;
    if (caret > 0 && caret <= length()) {
        style = m_rich.styles[std::size_t(caret - 1)];
    } else if (caret == 0 && length() > 0) {
        style = m_rich.styles.front();
    }
    // Typing next to an inline object does not make another one.
    style.attachment.reset();
    return style;
}

AXDictionary runAttributes(const TextStyle& style) {
    QString fontName = style.fontFamily;
    if (style.bold && style.italic) {
        fontName += QStringLiteral("-BoldItalic");
    } else if (style.bold) {
        fontName += QStringLiteral("-Bold");
    } else if (style.italic) {
        fontName += QStringLiteral("-Italic");
    }
    AXDictionary attributes;
    if (style.fontAsObject) {
        const std::uint32_t traits = (style.bold ? ax::fontTraitBold : 0u) | (style.italic ? ax::fontTraitItalic : 0u);
        attributes.push_back({ax::font, AXFontObject{fontName, style.fontSize, traits}});
    } else {
        AXDictionary font{{ax::fontName, fontName}, {ax::fontFamily, style.fontFamily}, {ax::fontSize, style.fontSize}};
        if (style.bold) font.push_back({ax::fontBold, true});
        if (style.italic) font.push_back({ax::fontItalic, true});
        attributes.push_back({ax::font, AXValue(std::move(font))});
    }
    if (style.foreground) attributes.push_back({ax::foregroundColor, *style.foreground});
    if (style.background) attributes.push_back({ax::backgroundColor, *style.background});
    if (style.paragraphStyle) attributes.push_back({ax::paragraphStyle, *style.paragraphStyle});
    if (style.misspelled) attributes.push_back({ax::misspelled, true});
    if (style.markedMisspelled) attributes.push_back({ax::markedMisspelled, true});
    return attributes;
}

// MARK: RTF

namespace {

int colorComponent(double value) {
    return std::clamp(int(std::lround(value * 255)), 0, 255);
}

void appendEscaped(QByteArray& out, const QString& text) {
    for (const QChar c : text) {
        const auto u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += char(u);
        } else if (u == '\n') {
            out += "\\\n";
        } else if (u == '\t') {
            out += "\\tab ";
        } else if (u < 0x80) {
            out += char(u);
        } else {
            out += "\\u" + QByteArray::number(int(std::int16_t(u))) + ' ';
        }
    }
}

} // namespace

QByteArray rtfFromRichText(const RichText& rich) {
    const auto runs = rich.runs();
    std::vector<QString> fonts;
    std::vector<AXColor> colors;
    for (const auto& run : runs) {
        if (std::find(fonts.begin(), fonts.end(), run.style.fontFamily) == fonts.end()) {
            fonts.push_back(run.style.fontFamily);
        }
        if (run.style.foreground &&
            std::find(colors.begin(), colors.end(), *run.style.foreground) == colors.end()) {
            colors.push_back(*run.style.foreground);
        }
    }
    if (fonts.empty()) fonts.push_back(TextStyle{}.fontFamily);

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\uc0\n{\\fonttbl";
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        out += "\\f" + QByteArray::number(qulonglong(i)) + "\\fswiss\\fcharset0 " + fonts[i].toUtf8() + ';';
    }
    out += "}\n{\\colortbl;";
    for (const auto& c : colors) {
        out += "\\red" + QByteArray::number(colorComponent(c.red)) + "\\green" +
               QByteArray::number(colorComponent(c.green)) + "\\blue" + QByteArray::number(colorComponent(c.blue)) +
               ';';
    }
    out += "}\n\\pard";
    for (const auto& run : runs) {
        const auto& s = run.style;
        const auto font = std::find(fonts.begin(), fonts.end(), s.fontFamily) - fonts.begin();
        const auto color = s.foreground ? (std::find(colors.begin(), colors.end(), *s.foreground) - colors.begin()) + 1 : 0;
        out += "\\f" + QByteArray::number(qlonglong(font)) + "\\fs" + QByteArray::number(int(std::lround(s.fontSize * 2))) +
               (s.bold ? "\\b" : "\\b0") + (s.italic ? "\\i" : "\\i0") + "\\cf" + QByteArray::number(qlonglong(color)) + ' ';
        appendEscaped(out, rich.text.mid(run.range.location, run.range.length));
    }
    out += "}";
    return out;
}

namespace {

struct RtfState {
    TextStyle style;
    bool skip = false;
    bool colorTable = false;
    int unicodeSkip = 1;
};

} // namespace

std::optional<RichText> richTextFromRtf(const QByteArray& rtf) {
    if (!rtf.startsWith("{\\rtf")) return std::nullopt;
    RichText result;
    std::vector<RtfState> stack{RtfState{}};
    std::vector<AXColor> colors; // entry 0 is the default colour
    AXColor pendingColor;
    int skipChars = 0;

    auto put = [&](QChar c) {
        auto& state = stack.back();
        if (state.skip || state.colorTable) return;
        if (skipChars > 0) {
            --skipChars;
            return;
        }
        result.text.append(c);
        result.styles.push_back(state.style);
    };

    qsizetype i = 0;
    const auto n = rtf.size();
    while (i < n) {
        const char c = rtf[i];
        if (c == '{') {
            stack.push_back(stack.back());
            ++i;
        } else if (c == '}') {
            if (stack.size() > 1) stack.pop_back();
            ++i;
        } else if (c == '\\' && i + 1 < n) {
            const char next = rtf[i + 1];
            if (std::isalpha(static_cast<unsigned char>(next))) {
                qsizetype j = i + 1;
                while (j < n && std::isalpha(static_cast<unsigned char>(rtf[j]))) ++j;
                const QByteArray word = rtf.mid(i + 1, j - i - 1);
                std::optional<int> param;
                qsizetype k = j;
                if (k < n && (rtf[k] == '-' || std::isdigit(static_cast<unsigned char>(rtf[k])))) {
                    ++k;
                    while (k < n && std::isdigit(static_cast<unsigned char>(rtf[k]))) ++k;
                    param = rtf.mid(j, k - j).toInt();
                }
                if (k < n && rtf[k] == ' ') ++k;
                i = k;
                auto& state = stack.back();
                if (word == "b") {
                    state.style.bold = !param || *param != 0;
                } else if (word == "i") {
                    state.style.italic = !param || *param != 0;
                } else if (word == "fs" && param) {
                    state.style.fontSize = *param / 2.0;
                } else if (word == "cf" && param) {
                    if (*param > 0 && *param < int(colors.size())) {
                        state.style.foreground = colors[std::size_t(*param)];
                    } else {
                        state.style.foreground.reset();
                    }
                } else if (word == "plain") {
                    state.style.bold = state.style.italic = false;
                } else if (word == "par" || word == "line") {
                    put(QChar('\n'));
                } else if (word == "tab") {
                    put(QChar('\t'));
                } else if (word == "uc" && param) {
                    state.unicodeSkip = *param;
                } else if (word == "u" && param) {
                    put(QChar(char16_t(std::uint16_t(std::int16_t(*param)))));
                    skipChars = state.unicodeSkip;
                } else if (word == "colortbl") {
                    state.colorTable = true;
                } else if (word == "red" && param) {
                    pendingColor.red = *param / 255.0;
                } else if (word == "green" && param) {
                    pendingColor.green = *param / 255.0;
                } else if (word == "blue" && param) {
                    pendingColor.blue = *param / 255.0;
                } else if (word == "fonttbl" || word == "stylesheet" || word == "info" || word == "pict" ||
                           word == "expandedcolortbl") {
                    state.skip = true;
                }
            } else if (next == '\'' && i + 3 < n) {
                bool ok = false;
                const int byte = rtf.mid(i + 2, 2).toInt(&ok, 16);
                if (ok) put(QChar(char16_t(byte)));
                i += 4;
            } else if (next == '*') {
                stack.back().skip = true;
                i += 2;
            } else if (next == '\n' || next == '\r') {
                put(QChar('\n'));
                i += 2;
            } else if (next == '~') {
                put(QChar(0xA0));
                i += 2;
            } else {
                if (next == '\\' || next == '{' || next == '}') put(QChar(next));
                i += 2;
            }
        } else if (c == ';' && stack.back().colorTable) {
            colors.push_back(pendingColor);
            pendingColor = AXColor{};
            ++i;
        } else if (c == '\n' || c == '\r') {
            ++i;
        } else {
            put(QChar(char16_t(static_cast<unsigned char>(c))));
            ++i;
        }
    }
    return result;
}

// MARK: HTML

QString htmlFromRichText(const RichText& rich) {
    QString out = QStringLiteral("<meta charset=\"utf-8\">");
    for (const auto& run : rich.runs()) {
        QString text = rich.text.mid(run.range.location, run.range.length).toHtmlEscaped();
        text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        if (run.style.italic) text = QStringLiteral("<i>") + text + QStringLiteral("</i>");
        if (run.style.bold) text = QStringLiteral("<b>") + text + QStringLiteral("</b>");
        out += QStringLiteral("<span>") + text + QStringLiteral("</span>");
    }
    return out;
}

QString plainTextFromHtml(const QString& html) {
    QString s = html;
    static const QRegularExpression hidden(QStringLiteral("<(head|style|script)[^>]*>.*?</\\1\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression breaks(QStringLiteral("<br\\s*/?>|</(p|div|li|h[1-6])\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    static const QRegularExpression numeric(QStringLiteral("&#(x?)([0-9a-fA-F]+);"));
    s.remove(hidden);
    s.remove(QRegularExpression(QStringLiteral("[\\r\\n]")));
    s.replace(breaks, QStringLiteral("\n"));
    s.remove(tags);
    QString decoded;
    qsizetype last = 0;
    for (auto it = numeric.globalMatch(s); it.hasNext();) {
        const auto m = it.next();
        decoded += s.mid(last, m.capturedStart() - last);
        bool ok = false;
        const uint code = m.captured(2).toUInt(&ok, m.captured(1).isEmpty() ? 10 : 16);
        if (ok) decoded += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        last = m.capturedEnd();
    }
    decoded += s.mid(last);
    decoded.replace(QStringLiteral("&nbsp;"), QString(QChar(0xA0)));
    decoded.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    decoded.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    decoded.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    decoded.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    if (decoded.endsWith(QLatin1Char('\n'))) decoded.chop(1);
    return decoded;
}

QByteArray utf16WithByteOrderMark(const QString& text) {
    QByteArray out("\xFF\xFE", 2);
    for (const QChar c : text) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

} // namespace vesk::platform::sim
