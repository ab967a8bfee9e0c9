#include "VeskKit/Paste/HTMLToDelta.h"

#include "VeskKit/Core/Text.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace vesk::HTMLToDelta {

namespace {

constexpr qsizetype kMaxHTMLBytes = 400000;
constexpr std::size_t kMaxOpenElements = 128;
constexpr std::size_t kMaxElements = 10000;
constexpr int kMaxRetainedContainers = 128;

const std::set<QString>& nativeVoidElements() {
    static const std::set<QString> tags{
        QStringLiteral("area"), QStringLiteral("base"), QStringLiteral("br"), QStringLiteral("col"),
        QStringLiteral("embed"), QStringLiteral("hr"), QStringLiteral("img"), QStringLiteral("input"),
        QStringLiteral("link"), QStringLiteral("meta"), QStringLiteral("param"), QStringLiteral("source"),
        QStringLiteral("track"), QStringLiteral("wbr")};
    return tags;
}

bool isNameCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
           || c == u':';
}

// Steps over extended grapheme clusters; a "character" test is true only
// for a cluster of exactly that one unit.
class Characters {
public:
    explicit Characters(const QString& text) : m_text(text), m_boundary(static_cast<std::size_t>(text.size()) + 1, false) {
        m_boundary[0] = true;
        if (text.isEmpty()) return;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
            m_boundary[static_cast<std::size_t>(at)] = true;
        }
    }

    qsizetype next(qsizetype p) const {
        do {
            ++p;
        } while (p < m_text.size() && !m_boundary[static_cast<std::size_t>(p)]);
        return p;
    }

    // The single-unit character at p, or a null QChar.
    QChar at(qsizetype p) const {
        if (p >= m_text.size() || !m_boundary[static_cast<std::size_t>(p + 1)]) return QChar();
        return m_text[p];
    }

private:
    const QString& m_text;
    std::vector<bool> m_boundary;
};

struct OpenElement {
    QString name;
    qsizetype start;
    qsizetype content;
};

} // namespace

std::optional<std::vector<NativeElement>> closedNativeElements(const QString& html, bool includingVoidElements) {
    if (utf8Length(html) > kMaxHTMLBytes) return std::nullopt;
    const Characters chars(html);
    std::vector<OpenElement> stack;
    std::vector<NativeElement> elements;
    const auto parentStart = [&stack]() -> std::optional<qsizetype> {
        if (stack.empty()) return std::nullopt;
        return stack.back().start;
    };
    qsizetype p = 0;
    while (p < html.size()) {
        if (chars.at(p) != u'<') {
            p = chars.next(p);
            continue;
        }
        if (QStringView(html).sliced(p).startsWith(u"<!--")) {
            const qsizetype close = html.indexOf(QStringLiteral("-->"), p);
            if (close < 0) return std::nullopt;
            p = close + 3;
            continue;
        }
        const qsizetype tagStart = p;
        qsizetype cursor = chars.next(p);
        const bool closing = chars.at(cursor) == u'/';
        if (closing) cursor = chars.next(cursor);
        QString name;
        while (cursor < html.size() && isNameCharacter(chars.at(cursor))) {
            name += html[cursor];
            cursor = chars.next(cursor);
        }
        name = name.toLower();
        if (name.isEmpty() || name == u"script" || name == u"iframe" || name == u"object") return std::nullopt;
        std::optional<QChar> quote;
        qsizetype tagEnd = -1;
        for (; cursor < html.size(); cursor = chars.next(cursor)) {
            const QChar c = chars.at(cursor);
            if (quote) {
                if (c == *quote) quote.reset();
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'>') {
                tagEnd = cursor;
                break;
            }
        }
        if (tagEnd < 0) return std::nullopt;
        const bool selfClosing = html.mid(tagStart, tagEnd - tagStart).trimmed().endsWith(u'/');
        const qsizetype next = tagEnd + 1;
        if (closing) {
            if (stack.empty() || stack.back().name != name) return std::nullopt;
            const OpenElement open = stack.back();
            stack.pop_back();
            elements.push_back(NativeElement{open.name, open.start, next, open.content, tagStart, parentStart()});
            p = next;
        } else if (name == u"style") {
            const qsizetype close = html.indexOf(QStringLiteral("</style>"), next, Qt::CaseInsensitive);
            if (close < 0) return std::nullopt;
            p = close + 8;
            continue;
        } else if (selfClosing || nativeVoidElements().count(name)) {
            if (includingVoidElements) elements.push_back(NativeElement{name, tagStart, next, next, next, parentStart()});
            p = next;
        } else {
            if (stack.size() >= kMaxOpenElements) return std::nullopt;
            stack.push_back(OpenElement{name, tagStart, next});
            p = next;
        }
        if (elements.size() > kMaxElements) return std::nullopt;
    }
    if (!stack.empty()) return std::nullopt;
    return elements;
}

std::optional<QStringList> nativeParagraphHTML(const QString& html) {
    const auto elements = closedNativeElements(html, false);
    if (!elements) return std::nullopt;
    QStringList paragraphs;
    for (const NativeElement& element : *elements) {
        if (element.name == u"p") paragraphs.append(html.mid(element.start, element.end - element.start));
    }
    return paragraphs;
}

std::optional<RetainedContainerFragment> fragmentInsideRetainedNativeContainers(const QString& html) {
    static const QRegularExpression metadata(
        QStringLiteral(R"((?is)<!--.*?-->|<meta\s+charset\s*=\s*(['"])utf-8\1\s*/?>)"));
    static const QRegularExpression container(QStringLiteral(R"((?is)^<div\s+dir\s*=\s*(['"])ltr\1\s*>$)"));
    const auto metadataOnly = [](const QString& text) {
        QString rest = text;
        rest.remove(metadata);
        return rest.trimmed().isEmpty();
    };
    QString fragment = html;
    int count = 0;
    while (true) {
        const auto elements = closedNativeElements(fragment, false);
        if (!elements) return std::nullopt;
        const NativeElement* wrapper = nullptr;
        for (const NativeElement& element : *elements) {
            if (element.name == u"div" && metadataOnly(fragment.left(element.start))
                && metadataOnly(fragment.mid(element.end))) {
                wrapper = &element;
                break;
            }
        }
        if (!wrapper) return RetainedContainerFragment{fragment, count};
        if (!container.match(fragment.mid(wrapper->start, wrapper->contentStart - wrapper->start)).hasMatch()) {
            return std::nullopt;
        }
        ++count;
        fragment = fragment.left(wrapper->start)
                   + fragment.mid(wrapper->contentStart, wrapper->contentEnd - wrapper->contentStart)
                   + fragment.mid(wrapper->end);
        if (count >= kMaxRetainedContainers) return std::nullopt;
    }
}

} // namespace vesk::HTMLToDelta
