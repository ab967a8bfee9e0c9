#include "Platform/AttributedText.h"

#include <QFont>
#include <QHash>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>

#include <algorithm>
#include <cctype>
#include <utility>

namespace vesk::platform {

QString AttributedText::string() const {
    QString text;
    for (const auto& run : m_runs) text += run.text;
    return text;
}

void AttributedText::append(const QString& text, const TextAttributes& attributes) {
    if (text.isEmpty()) return;
    if (!m_runs.empty() && m_runs.back().attributes == attributes) {
        m_runs.back().text += text;
    } else {
        m_runs.push_back({text, attributes});
    }
}

// MARK: HTML

namespace {

TextAttributes attributesOf(const QTextCharFormat& format) {
    TextAttributes attributes;
    attributes.bold = format.fontWeight() >= QFont::DemiBold;
    attributes.italic = format.fontItalic();
    if (format.fontStrikeOut()) attributes.strikethroughStyle = 1;
    if (format.isAnchor() && !format.anchorHref().isEmpty()) attributes.link = format.anchorHref();
    attributes.attachment = format.isImageFormat();
    return attributes;
}

} // namespace

std::optional<AttributedText> AttributedText::fromHTML(const QString& html) {
    if (html.isEmpty()) return std::nullopt;
    QTextDocument document;
    document.setHtml(html);
    AttributedText result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        TextAttributes last;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            QString text = fragment.text();
            // A <br> is a line separator inside the block.
            text.replace(QChar::LineSeparator, QLatin1Char('\n'));
            last = attributesOf(fragment.charFormat());
            result.append(text, last);
        }
        // The paragraph break carries the font of the text before it, but
        // neither its link nor its object.
        last.link.reset();
        last.attachment = false;
        if (block.next().isValid()) result.append(QStringLiteral("\n"), last);
    }
    return result;
}

// MARK: RTF

namespace {

// Windows code page 1252 where it differs from Latin-1.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

QChar fromCodePage(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) return QChar(cp1252High[byte - 0x80]);
    return QChar(char16_t(byte));
}

enum class Destination { text, skipped, fieldInstruction, fieldResult, picture };

struct GroupState {
    TextAttributes attributes;
    Destination destination = Destination::text;
    int unicodeSkip = 1;
    bool field = false;
};

// The URL of a HYPERLINK field instruction, quoted or bare.
std::optional<QString> hyperlinkTarget(const QString& instruction) {
    const QString trimmed = instruction.trimmed();
    if (!trimmed.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive)) return std::nullopt;
    const QString rest = trimmed.mid(9).trimmed();
    if (rest.startsWith(QLatin1Char('"'))) {
        const qsizetype close = rest.indexOf(QLatin1Char('"'), 1);
        const QString target = rest.mid(1, close < 0 ? -1 : close - 1);
        if (!target.isEmpty()) return target;
        return std::nullopt;
    }
    const QString target = rest.section(QLatin1Char(' '), 0, 0);
    if (target.isEmpty()) return std::nullopt;
    return target;
}

class RTFReader {
public:
    explicit RTFReader(const QByteArray& data) : m_data(data) {}

    std::optional<AttributedText> read() {
        std::vector<GroupState> stack{GroupState{}};
        qsizetype i = 0;
        const qsizetype n = m_data.size();
        while (i < n) {
            const char c = m_data[i];
            if (c == '{') {
                if (int(stack.size()) > AttributedText::maxRTFGroupDepth) return std::nullopt;
                GroupState inner = stack.back();
                inner.field = false;
                stack.push_back(inner);
                ++i;
            } else if (c == '}') {
                if (stack.size() > 1) {
                    const GroupState closed = stack.back();
                    stack.pop_back();
                    if (closed.destination == Destination::picture && stack.back().destination != Destination::picture) {
                        TextAttributes attachment = stack.back().attributes;
                        attachment.attachment = true;
                        deliver(stack, QString(QChar::ObjectReplacementCharacter), attachment);
                    }
                    if (closed.field) m_instruction.clear();
                }
                ++i;
            } else if (c == '\\') {
                i = control(stack, i + 1);
            } else if (c == '\r' || c == '\n') {
                ++i;
            } else {
                putChar(stack, QChar(fromCodePage(static_cast<unsigned char>(c))));
                ++i;
            }
        }
        return m_result;
    }

private:
    void putChar(std::vector<GroupState>& stack, QChar c) {
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return;
        }
        deliver(stack, QString(c), stack.back().attributes);
    }

    void deliver(std::vector<GroupState>& stack, const QString& text, const TextAttributes& attributes) {
        switch (stack.back().destination) {
        case Destination::text:
            m_result.append(text, attributes);
            break;
        case Destination::fieldResult: {
            TextAttributes linked = attributes;
            if (const auto target = hyperlinkTarget(m_instruction)) linked.link = *target;
            m_result.append(text, linked);
            break;
        }
        case Destination::fieldInstruction:
            m_instruction += text;
            break;
        case Destination::skipped:
        case Destination::picture:
            break;
        }
    }

    qsizetype control(std::vector<GroupState>& stack, qsizetype i) {
        const qsizetype n = m_data.size();
        if (i >= n) return i;
        const char c = m_data[i];
        auto& state = stack.back();
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            switch (c) {
            case '\\': case '{': case '}': putChar(stack, QChar::fromLatin1(c)); return i + 1;
            case '~': putChar(stack, QChar(0x00A0)); return i + 1;
            case '_': putChar(stack, QChar(0x2011)); return i + 1;
            case '*':
                m_ignorableNext = true;
                return i + 1;
            case '\'': {
                bool ok = false;
                const int byte = m_data.mid(i + 1, 2).toInt(&ok, 16);
                if (ok) putChar(stack, fromCodePage(static_cast<unsigned char>(byte)));
                return i + 3;
            }
            case '\r': case '\n': putChar(stack, QLatin1Char('\n')); return i + 1;
            default: return i + 1;
            }
        }
        qsizetype end = i;
        while (end < n && std::isalpha(static_cast<unsigned char>(m_data[end]))) ++end;
        const QByteArray word = m_data.mid(i, end - i);
        std::optional<int> parameter;
        qsizetype next = end;
        if (next < n && (m_data[next] == '-' || std::isdigit(static_cast<unsigned char>(m_data[next])))) {
            ++next;
            while (next < n && next - end < 11 && std::isdigit(static_cast<unsigned char>(m_data[next]))) ++next;
            bool ok = false;
            const qlonglong value = m_data.mid(end, next - end).toLongLong(&ok);
            if (ok && value >= -65536 && value <= 65535 * 2) parameter = int(value);
        }
        if (next < n && m_data[next] == ' ') ++next;
        const bool ignorable = std::exchange(m_ignorableNext, false);
        const bool on = !parameter || *parameter != 0;

        if (word == "b") {
            state.attributes.bold = on;
        } else if (word == "i") {
            state.attributes.italic = on;
        } else if (word == "strike" || word == "striked") {
            state.attributes.strikethroughStyle = on ? std::optional<int>(1) : std::nullopt;
        } else if (word == "plain") {
            const bool attachment = state.attributes.attachment;
            state.attributes = {};
            state.attributes.attachment = attachment;
        } else if (word == "par" || word == "line" || word == "sect" || word == "page") {
            putChar(stack, QLatin1Char('\n'));
        } else if (word == "tab") {
            putChar(stack, QLatin1Char('\t'));
        } else if (word == "emdash") {
            putChar(stack, QChar(0x2014));
        } else if (word == "endash") {
            putChar(stack, QChar(0x2013));
        } else if (word == "lquote" || word == "rquote" || word == "ldblquote" || word == "rdblquote") {
            static const QHash<QByteArray, char16_t> quotes{
                {"lquote", 0x2018}, {"rquote", 0x2019}, {"ldblquote", 0x201C}, {"rdblquote", 0x201D}};
            putChar(stack, QChar(quotes.value(word)));
        } else if (word == "bullet") {
            putChar(stack, QChar(0x2022));
        } else if (word == "uc" && parameter) {
            state.unicodeSkip = std::max(0, *parameter);
        } else if (word == "u" && parameter) {
            const int unit = *parameter < 0 ? *parameter + 65536 : *parameter;
            putChar(stack, QChar(char16_t(unit & 0xFFFF)));
            m_pendingSkip = stack.back().unicodeSkip;
        } else if (word == "field") {
            state.field = true;
            m_instruction.clear();
        } else if (word == "fldinst") {
            state.destination = Destination::fieldInstruction;
        } else if (word == "fldrslt") {
            state.destination = Destination::fieldResult;
        } else if (word == "pict" || word == "NeXTGraphic") {
            if (state.destination != Destination::picture) state.destination = Destination::picture;
        } else if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info" ||
                   word == "listtable" || word == "nonshppict" || word == "listoverridetable" || word == "expandedcolortbl" || ignorable) {
            state.destination = Destination::skipped;
        }
        return next;
    }

    const QByteArray& m_data;
    AttributedText m_result;
    QString m_instruction;
    int m_pendingSkip = 0;
    bool m_ignorableNext = false;
};

} // namespace

std::optional<AttributedText> AttributedText::fromRTF(const QByteArray& rtf) {
    if (!rtf.startsWith("{\\rtf")) return std::nullopt;
    return RTFReader(rtf).read();
}

} // namespace vesk::platform
