#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/TextCharacters.h"

namespace vesk::ConstrainedMarkdown {

namespace {

const QString kBackslash = QStringLiteral("\\");

QuillAttributes flag(const char* key) {
    return {{QString::fromLatin1(key), QuillAttributeValue::boolean(true)}};
}

// A position outside the line counts as whitespace and not as punctuation.
bool whitespaceAt(const QStringList& chars, qsizetype index) {
    return index < 0 || index >= chars.size() || isWhitespaceCharacter(chars[index]);
}

bool punctuationAt(const QStringList& chars, qsizetype index) {
    return index >= 0 && index < chars.size() && isPunctuationLikeCharacter(chars[index]);
}

bool canClose(const QString& marker, const QStringList& chars, qsizetype at) {
    const qsizetype width = marker.size();
    const bool beforeWhitespace = whitespaceAt(chars, at - 1);
    if (punctuationAt(chars, at + width)) return !beforeWhitespace;
    if (whitespaceAt(chars, at + width)) return !beforeWhitespace;
    return !beforeWhitespace && !punctuationAt(chars, at - 1) && !marker.startsWith(u'_');
}

QString joined(const QStringList& chars, qsizetype from, qsizetype to) {
    QString text;
    for (qsizetype i = from; i < to; ++i) text += chars[i];
    return text;
}

class InlineScanner {
public:
    InlineScanner(const QStringList& chars, const QuillAttributes& inherited)
        : m_chars(chars), m_inherited(inherited) {}

    std::vector<QuillOp> run() {
        const qsizetype n = m_chars.size();
        qsizetype i = 0;
        while (i < n) i = step(i);
        flush();
        return std::move(m_ops);
    }

private:
    qsizetype step(qsizetype i) {
        const qsizetype n = m_chars.size();
        const QString& c = m_chars[i];
        if (c == kBackslash) {
            if (i + 1 < n) {
                m_buffer += m_chars[i + 1];
                return i + 2;
            }
            m_buffer += c;
            return i + 1;
        }
        if (hasMarker(QStringLiteral("***"), m_chars, i)) {
            const qsizetype m = i + 3;
            if (m < n && m_chars[m] != u"*" && !isWhitespaceCharacter(m_chars[m])
                && emphasisFlanking(3, m_chars, i).left) {
                const auto close = findEmphasisMarker(QStringLiteral("***"), m_chars, m);
                if (close && m < *close && !isWhitespaceCharacter(m_chars[*close - 1])
                    && (*close + 3 == n || m_chars[*close + 3] != u"*")) {
                    nested(m, *close, merging(flag("bold"), flag("italic")));
                    return *close + 3;
                }
            }
        }
        if (hasMarker(QStringLiteral("**"), m_chars, i) && emphasisFlanking(2, m_chars, i).left) {
            if (const auto close = findEmphasisMarker(QStringLiteral("**"), m_chars, i + 2)) {
                nested(i + 2, *close, flag("bold"));
                return *close + 2;
            }
        }
        if (c == u"*" && emphasisFlanking(1, m_chars, i).left) {
            const auto close = findEmphasisMarker(QStringLiteral("*"), m_chars, i + 1);
            if (close && i + 1 < *close) {
                nested(i + 1, *close, flag("italic"));
                return *close + 1;
            }
        }
        if (hasMarker(QStringLiteral("~~"), m_chars, i)) {
            if (const auto close = findMarker(QStringLiteral("~~"), m_chars, i + 2)) {
                nested(i + 2, *close, flag("strike"));
                return *close + 2;
            }
        }
        if (c == u"_") {
            const Flanking f = emphasisFlanking(1, m_chars, i);
            if (f.left && !(f.right && !f.beforePunctuation)) {
                const auto close = findEmphasisMarker(QStringLiteral("_"), m_chars, i + 1);
                if (close && i + 1 < *close) {
                    nested(i + 1, *close, flag("italic"));
                    return *close + 1;
                }
            }
        }
        if (c == u"`") {
            if (const auto close = findMarker(QStringLiteral("`"), m_chars, i + 1)) {
                flush();
                appendMerged(m_ops, QuillOp{unescape(joined(m_chars, i + 1, *close)),
                                            merging(m_inherited, flag("code"))});
                return *close + 1;
            }
        }
        if (c == u"[") {
            const auto labelClose = findLinkLabelClose(m_chars, i + 1);
            if (labelClose && *labelClose + 1 < n && m_chars[*labelClose + 1] == u"(") {
                if (const auto urlClose = findURLClose(m_chars, *labelClose + 2)) {
                    const QString url = unescape(joined(m_chars, *labelClose + 2, *urlClose));
                    nested(i + 1, *labelClose,
                           {{QStringLiteral("link"), QuillAttributeValue::string(url)}});
                    return *urlClose + 1;
                }
            }
        }
        if (const auto end = bareURLEnd(m_chars, i)) {
            flush();
            const QString url = joined(m_chars, i, *end);
            appendMerged(m_ops, QuillOp{url, {{QStringLiteral("link"), QuillAttributeValue::string(url)}}});
            return *end;
        }
        m_buffer += c;
        return i + 1;
    }

    void nested(qsizetype from, qsizetype to, const QuillAttributes& added) {
        flush();
        const QuillAttributes attributes = merging(m_inherited, added);
        for (QuillOp& op : InlineScanner(m_chars.mid(from, to - from), attributes).run()) {
            appendMerged(m_ops, std::move(op));
        }
    }

    void flush() {
        if (m_buffer.isEmpty()) return;
        appendMerged(m_ops, QuillOp{m_buffer, m_inherited});
        m_buffer.clear();
    }

    const QStringList& m_chars;
    const QuillAttributes& m_inherited;
    std::vector<QuillOp> m_ops;
    QString m_buffer;
};

} // namespace

std::vector<QuillOp> parseInline(const QString& line, const QuillAttributes& inherited) {
    const QStringList chars = graphemeClusters(line);
    return InlineScanner(chars, inherited).run();
}

void appendMerged(std::vector<QuillOp>& ops, QuillOp op) {
    if (op.insert.isEmpty()) return;
    if (op.insert != u"\n" && !ops.empty() && ops.back().insert != u"\n"
        && ops.back().attributes == op.attributes) {
        ops.back().insert += op.insert;
        return;
    }
    ops.push_back(std::move(op));
}

QuillAttributes merging(QuillAttributes base, const QuillAttributes& overrides) {
    for (const auto& [key, value] : overrides) base.insert_or_assign(key, value);
    return base;
}

QString unescape(const QString& text) {
    const QStringList chars = graphemeClusters(text);
    QString result;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (chars[i] == kBackslash && i + 1 < chars.size()) {
            result += chars[++i];
        } else {
            result += chars[i];
        }
    }
    return result;
}

bool hasMarker(const QString& marker, const QStringList& chars, qsizetype index) {
    if (index < 0 || index + marker.size() > chars.size()) return false;
    for (qsizetype k = 0; k < marker.size(); ++k) {
        if (chars[index + k] != QStringView(marker).sliced(k, 1)) return false;
    }
    return true;
}

std::optional<qsizetype> findMarker(const QString& marker, const QStringList& chars, qsizetype start) {
    qsizetype i = std::max<qsizetype>(start, 0);
    while (i < chars.size()) {
        if (chars[i] == kBackslash) {
            i += 2;
            continue;
        }
        if (hasMarker(marker, chars, i)) return i;
        ++i;
    }
    return std::nullopt;
}

std::optional<qsizetype> findEmphasisMarker(const QString& marker, const QStringList& chars,
                                            qsizetype start) {
    auto candidate = findMarker(marker, chars, start);
    while (candidate) {
        if (canClose(marker, chars, *candidate)) return candidate;
        candidate = findMarker(marker, chars, *candidate + marker.size());
    }
    return std::nullopt;
}

Flanking emphasisFlanking(qsizetype width, const QStringList& chars, qsizetype at) {
    const bool bW = whitespaceAt(chars, at - 1);
    const bool aW = whitespaceAt(chars, at + width);
    const bool bP = punctuationAt(chars, at - 1);
    const bool aP = punctuationAt(chars, at + width);
    return Flanking{
        .left = !aW && (!aP || bW || bP),
        .right = !bW && (!bP || aW || aP),
        .beforePunctuation = bP,
        .afterPunctuation = aP,
    };
}

namespace {

std::optional<qsizetype> findClose(const QStringList& chars, qsizetype start, QStringView close) {
    qsizetype i = std::max<qsizetype>(start, 0);
    while (i < chars.size()) {
        if (chars[i] == kBackslash) {
            i += 2;
            continue;
        }
        if (chars[i] == close) return i;
        ++i;
    }
    return std::nullopt;
}

} // namespace

std::optional<qsizetype> findLinkLabelClose(const QStringList& chars, qsizetype start) {
    return findClose(chars, start, u"]");
}

std::optional<qsizetype> findURLClose(const QStringList& chars, qsizetype start) {
    return findClose(chars, start, u")");
}

std::optional<qsizetype> bareURLEnd(const QStringList& chars, qsizetype start) {
    const auto startsWith = [&](QStringView prefix) {
        if (start + prefix.size() > chars.size()) return false;
        for (qsizetype k = 0; k < prefix.size(); ++k) {
            if (chars[start + k] != prefix.sliced(k, 1)) return false;
        }
        return true;
    };
    if (!startsWith(u"https://") && !startsWith(u"http://")) return std::nullopt;
    qsizetype end = start;
    while (end < chars.size()) {
        const QString& c = chars[end];
        if (isWhitespaceCharacter(c) || c == u"<" || c == u">" || c == u"[" || c == u"]") break;
        ++end;
    }
    while (end > start) {
        const QString& last = chars[end - 1];
        if (last != u"." && last != u"," && last != u";" && last != u":" && last != u"!"
            && last != u"?") {
            break;
        }
        --end;
    }
    if (end == start) return std::nullopt;
    return end;
}

} // namespace vesk::ConstrainedMarkdown
