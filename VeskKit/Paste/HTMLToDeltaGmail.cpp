#include "VeskKit/Paste/HTMLToDeltaGmail.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/HTMLToDelta.h"
#include "VeskKit/Paste/PasteIntegrityEngine.h"
#include "VeskKit/Paste/TextCharacters.h"

#include <QSet>

namespace vesk::HTMLToDelta {

namespace {

constexpr qsizetype maxHTMLBytes = 400000;
constexpr qsizetype maxSegmentLength = 40000;
constexpr qsizetype maxNotedSpaces = 4097;
constexpr char16_t noBreakSpace = 0x00A0;

QuillDelta parsed(const QString& html, EmojiView view, Parser* keep = nullptr) {
    Parser parser(html, view);
    parser.run();
    if (keep) {
        keep->inlineEmojiCount = parser.inlineEmojiCount;
        keep->invalidInlineImage = parser.invalidInlineImage;
    }
    return QuillDelta{std::move(parser.ops)};
}

QString listPrefix(const QuillAttributes& block, bool deepSquare) {
    const auto list = stringAttribute(block, QStringLiteral("list"));
    if (list == QLatin1String("bullet")) {
        const auto indent = intAttribute(block, QStringLiteral("indent")).value_or(0);
        if (indent == 0) return QStringLiteral("\u2022 ");
        if (indent == 1) return QStringLiteral("\u25E6 ");
        return deepSquare ? QStringLiteral("\u25A0 ") : QStringLiteral("\u25AA ");
    }
    if (list == QLatin1String("ordered")) {
        if (const auto number = intAttribute(block, QStringLiteral("vesk-list-number"))) {
            return QString::number(*number) + QStringLiteral(". ");
        }
    }
    return {};
}

QString withoutLineFeeds(QString text) { return text.remove(u'\n'); }

} // namespace

bool GmailInlineEmojiProjection::matches(const QString& text, const QString& projected) {
    return projected == text || projected == text + u'\n';
}

std::set<QString> GmailInlineEmojiProjection::axStreams(bool omittingNativeListMarkers) const {
    std::set<QString> streams;
    for (const bool deepSquare : {true, false}) {
        QString stream;
        for (const DeltaLine& line : DeltaLine::lines(selectedAXDelta)) {
            if (!omittingNativeListMarkers) stream += listPrefix(line.blockAttributes, deepSquare);
            for (const QuillOp& op : line.ops) stream += op.insert;
        }
        streams.insert(stream);
    }
    return streams;
}

bool GmailInlineEmojiProjection::matchesSelectedAX(const QString& text, bool omittingNativeListMarkers) const {
    return axStreams(omittingNativeListMarkers).contains(withoutLineFeeds(text));
}

bool GmailInlineEmojiProjection::matchesFullAX(const QString& text, bool omittingNativeListMarkers) const {
    const QString wanted = withoutLineFeeds(text);
    for (QString stream : axStreams(omittingNativeListMarkers)) {
        if (stream.remove(QChar(0xFFFC)) == wanted) return true;
    }
    return false;
}

std::optional<GmailInlineEmojiProjection> gmailInlineEmojiProjection(const QString& html) {
    if (utf8Length(html) > maxHTMLBytes) return std::nullopt;
    Parser counts(QString(), EmojiView::semantic);
    QuillDelta semantic = parsed(html, EmojiView::semantic, &counts);
    if (counts.inlineEmojiCount < 1 || counts.invalidInlineImage) return std::nullopt;
    GmailInlineEmojiProjection projection;
    projection.delta = std::move(semantic);
    projection.selectedAXDelta = parsed(html, EmojiView::selectedAX);
    projection.copiedPlainDelta = parsed(html, EmojiView::clipboard);
    projection.selectedAXText = projection.selectedAXDelta.plainText();
    projection.fullAXText = QString(projection.selectedAXText).replace(QChar(0xFFFC), QStringLiteral("\n\n"));
    projection.copiedPlainText = projection.copiedPlainDelta.plainText();
    return projection;
}

// MARK: Copied interior spaces

namespace {

class SpaceRestoration {
public:
    SpaceRestoration(const QString& html, const QString& axValue)
        : m_html(html), m_ax(axValue), m_searchable(QString(axValue).replace(QChar(noBreakSpace), u' ')) {}

    std::optional<QString> run() {
        static const QSet<QString> blockTags{"p",  "div", "li", "ul", "ol", "h1",         "h2",  "h3", "h4", "h5",
                                             "h6", "blockquote", "pre", "br", "img", "hr", "td", "th", "tr"};
        qsizetype i = 0;
        const qsizetype n = m_html.size();
        while (i < n) {
            if (QStringView(m_html).sliced(i).startsWith(QLatin1String("<!--"))) {
                const qsizetype close = m_html.indexOf(QLatin1String("-->"), i + 4);
                if (close < 0) return std::nullopt;
                i = close + 3;
                continue;
            }
            if (m_html[i] == u'<') {
                const auto close = tagEnd(i + 1);
                if (!close) return std::nullopt;
                const QString raw = m_html.mid(i + 1, *close - i - 1).trimmed().toLower();
                const bool closing = raw.startsWith(u'/');
                qsizetype from = 0;
                while (from < raw.size() && raw[from] == u'/') ++from;
                qsizetype to = from;
                while (to < raw.size() && raw[to].isLetterOrNumber()) ++to;
                const QString name = raw.mid(from, to - from);
                if (name == QLatin1String("style") || name == QLatin1String("head")) {
                    if (!flush()) return std::nullopt;
                    if (closing) {
                        if (!m_skipping || *m_skipping == name) m_skipping.reset();
                    } else if (!m_skipping) {
                        m_skipping = name;
                    }
                } else if (blockTags.contains(name)) {
                    if (!flush()) return std::nullopt;
                }
                i = *close + 1;
                continue;
            }
            qsizetype length = 1;
            QString text(m_html[i]);
            if (m_html[i] == u'&') {
                const qsizetype semicolon = m_html.indexOf(u';', i + 1);
                if (semicolon > i && semicolon < i + 17) {
                    if (const auto decoded = decodeEntity(m_html.mid(i + 1, semicolon - i - 1))) {
                        text = *decoded;
                        length = semicolon - i + 1;
                    }
                }
            }
            if (!m_skipping) {
                if (text == QString(QChar(noBreakSpace))) {
                    m_noted.push_back({TextRange{i, length}, m_segment.size()});
                    if (qsizetype(m_noted.size() + m_accepted.size()) >= maxNotedSpaces) return std::nullopt;
                }
                m_segment += text;
                if (m_segment.size() > maxSegmentLength) return std::nullopt;
            }
            i += length;
        }
        if (!flush()) return std::nullopt;
        QString result = m_html;
        for (auto range = m_accepted.rbegin(); range != m_accepted.rend(); ++range) {
            result.replace(range->location, range->length, QStringLiteral(" "));
        }
        return result;
    }

private:
    struct Noted {
        TextRange source;
        qsizetype offset = 0;
    };

    // The ">" that ends a tag, outside quoted attribute values.
    std::optional<qsizetype> tagEnd(qsizetype from) const {
        std::optional<QChar> quote;
        for (qsizetype k = from; k < m_html.size(); ++k) {
            const QChar c = m_html[k];
            if (quote) {
                if (c == *quote) quote.reset();
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'>') {
                return k;
            }
        }
        return std::nullopt;
    }

    static bool isSpaceUnit(QChar c) { return !c.isSurrogate() && isWhitespaceScalar(c.unicode()); }

    bool flush() {
        const auto noted = std::exchange(m_noted, {});
        const QString segment = std::exchange(m_segment, {});
        if (noted.empty()) return true;
        const auto occurrence = PasteIntegrityEngine::contentRangeForExactNativeSelection(
            QString(segment).replace(QChar(noBreakSpace), u' '), m_searchable);
        if (!occurrence) return false;
        for (const auto& space : noted) {
            const qsizetype at = occurrence->location + space.offset;
            const QChar unit = m_ax[at];
            if (unit == QChar(noBreakSpace)) continue;
            if (unit != u' ') return false;
            if (at <= occurrence->location || at >= occurrence->end() - 1) return false;
            if (isSpaceUnit(m_ax[at - 1]) || isSpaceUnit(m_ax[at + 1])) return false;
            m_accepted.push_back(space.source);
        }
        return true;
    }

    const QString& m_html;
    const QString& m_ax;
    const QString m_searchable;
    QString m_segment;
    std::vector<Noted> m_noted;
    std::vector<TextRange> m_accepted;
    std::optional<QString> m_skipping;
};

} // namespace

std::optional<QString> restoringCopiedInteriorSpaces(const QString& html, const QString& frozenAXValue) {
    if (!closedNativeElements(html, false)) return std::nullopt;
    return SpaceRestoration(html, frozenAXValue).run();
}

} // namespace vesk::HTMLToDelta
