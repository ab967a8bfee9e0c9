#include "VeskKit/Paste/SlackTextyProjections.h"

#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"
#include "VeskKit/Selection/NativeRichTextProjection.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <set>

namespace vesk {

namespace {

const QSet<QString>& inlineKeys() {
    static const QSet<QString> keys{"bold", "italic", "strike", "code", "link"};
    return keys;
}

const QSet<QString>& blockKeys() {
    static const QSet<QString> keys{"list", "blockquote", "code-block", "header"};
    return keys;
}

template <typename Allowed>
bool keysAllowed(const QuillAttributes& attributes, Allowed allowed) {
    return std::all_of(attributes.begin(), attributes.end(), [&](const auto& entry) { return allowed(entry.first); });
}

bool onlyInlineKeys(const QuillAttributes& attributes) {
    return keysAllowed(attributes, [](const QString& key) { return inlineKeys().contains(key); });
}

bool inlineOrListKeys(const QuillAttributes& attributes) {
    return keysAllowed(attributes, [](const QString& key) {
        return inlineKeys().contains(key) || key == QLatin1String("list") || key == QLatin1String("indent");
    });
}

bool everyOpInline(const QuillDelta& delta) {
    return std::all_of(delta.ops.begin(), delta.ops.end(), [](const QuillOp& op) { return onlyInlineKeys(op.attributes); });
}

// "bullet" or "ordered" as a text value, indent absent or a non-negative
// integer.
bool isListRowBreak(const QuillAttributes& attributes) {
    const auto list = attributes.find(QStringLiteral("list"));
    if (list == attributes.end()) return false;
    const auto kind = list->second.stringValue();
    if (kind != QLatin1String("bullet") && kind != QLatin1String("ordered")) return false;
    const auto indent = attributes.find(QStringLiteral("indent"));
    if (indent == attributes.end()) return true;
    const auto level = indent->second.intValue();
    return level && *level >= 0;
}

struct LiteralRendering {
    QString fullAX;
    QString selectedAX;
};

LiteralRendering literalRendering(const QString& plain) {
    LiteralRendering out;
    const qsizetype n = plain.size();
    qsizetype i = 0;
    while (i < n) {
        if (plain[i] != u'\n') {
            out.fullAX += plain[i];
            out.selectedAX += plain[i];
            ++i;
            continue;
        }
        qsizetype run = 0;
        while (i + run < n && plain[i + run] == u'\n') ++run;
        if (run >= 2) {
            const QString breaks(run - 1, u'\n');
            out.fullAX += breaks;
            out.selectedAX += breaks;
            i += run;
            continue;
        }
        qsizetype spaces = 0;
        while (i + 1 + spaces < n && plain[i + 1 + spaces] == u' ') ++spaces;
        const QString spaceRun(spaces, u' ');
        out.fullAX += spaceRun + u'\n';
        out.selectedAX += spaceRun;
        i += 1 + spaces;
    }
    return out;
}

} // namespace

// MARK: Literal projection

std::optional<SlackLiteralTextyProjection> SlackLiteralTextyProjection::make(const QuillDelta& delta) {
    if (!everyOpInline(delta)) return std::nullopt;
    const QString plain = delta.plainText();
    if (plain.contains(u'\r') || plain.size() > kSlackTextyMaxLength) return std::nullopt;
    auto rendering = literalRendering(plain);
    return SlackLiteralTextyProjection{delta, std::move(rendering.fullAX), std::move(rendering.selectedAX)};
}

std::optional<SlackLiteralTextyProjection> SlackLiteralTextyProjection::copied(const QuillDelta& delta,
                                                                               const std::optional<QString>& plainText) {
    auto projection = make(delta);
    if (!projection || !plainText) return projection;
    const QString plain = delta.plainText();
    if (*plainText + u'\n' == plain && !delta.ops.empty() && delta.ops.back().insert.endsWith(u'\n')) {
        QuillDelta shortened = delta;
        shortened.ops.back().insert.chop(1);
        if (shortened.ops.back().insert.isEmpty()) shortened.ops.pop_back();
        return make(shortened);
    }
    if (*plainText == plain) return projection;
    return std::nullopt;
}

std::optional<qsizetype> SlackLiteralTextyProjection::uniqueSourceCaret(qsizetype caret) const {
    const QString plain = source.plainText();
    std::optional<qsizetype> found;
    qsizetype rendered = 0;
    for (qsizetype position = 0; position <= plain.size(); ++position) {
        if (position > 0) {
            const bool collapsed = plain[position - 1] == u'\n' && (position == 1 || plain[position - 2] != u'\n');
            if (!collapsed) ++rendered;
        }
        if (rendered != caret) continue;
        if (found) return std::nullopt;
        found = position;
    }
    return found;
}

// MARK: Source projection

std::optional<SlackTextySourceProjection> SlackTextySourceProjection::make(const QuillDelta& delta,
                                                                           const QString& fullAX) {
    const QString plain = delta.plainText();
    if (plain.size() > kSlackTextyMaxLength || plain.contains(u'\r')) return std::nullopt;
    if (!std::all_of(delta.ops.begin(), delta.ops.end(),
                     [](const QuillOp& op) { return inlineOrListKeys(op.attributes); })) {
        return std::nullopt;
    }
    const QStringList rows = fullAX.split(u'\n');
    SlackTextySourceProjection projection{delta, {}};
    std::int64_t offset = 0;
    for (const DeltaLine& line : DeltaLine::lines(delta)) {
        QString lineText;
        for (const QuillOp& op : line.ops) {
            if (!onlyInlineKeys(op.attributes)) return std::nullopt;
            lineText += op.insert;
        }
        const auto& block = line.blockAttributes;
        const auto list = block.find(QStringLiteral("list"));
        const auto indent = block.find(QStringLiteral("indent"));
        if (list == block.end()) {
            if (indent != block.end()) return std::nullopt;
        } else {
            const auto kind = list->second.stringValue();
            std::optional<std::int64_t> level = 0;
            if (indent != block.end()) level = indent->second.intValue();
            if (!kind || !level) return std::nullopt;
            QString marker;
            if (*kind == QLatin1String("bullet")) {
                for (const auto& [scalar, markerLevel] : SlackTextyAXListDialect::indentByMarker()) {
                    if (markerLevel == *level) marker = QString::fromUcs4(&scalar, 1);
                }
                if (marker.isEmpty()) return std::nullopt;
            } else if (*kind == QLatin1String("ordered")) {
                std::set<QString> seen;
                for (const QString& row : rows) {
                    const auto rendered = SlackTextyAXListDialect::renderedOrderedRow(row);
                    if (rendered && rendered->level == *level && rendered->text == lineText) {
                        seen.insert(row.left(row.size() - rendered->text.size()));
                    }
                }
                if (seen.size() != 1) return std::nullopt;
                marker = *seen.begin();
            } else {
                return std::nullopt;
            }
            projection.markers.push_back({offset, marker});
        }
        offset += lineText.size() + (line.terminated ? 1 : 0);
    }
    if (projection.axText(0, plain.size()) != fullAX) return std::nullopt;
    return projection;
}

std::optional<QString> SlackTextySourceProjection::axText(qsizetype start, qsizetype length) const {
    const auto slice = NativeLiteralInsertionSource::slice(source, start, length);
    if (!slice) return std::nullopt;
    QString text = slice->plainText();
    for (auto marker = markers.rbegin(); marker != markers.rend(); ++marker) {
        if (marker->offset < start || marker->offset >= start + length) continue;
        const qsizetype at = marker->offset - start;
        if (at > text.size()) return std::nullopt;
        text.insert(at, marker->text);
    }
    const auto rendering = SlackLiteralTextyProjection::make(QuillDelta{{QuillOp{text, {}}}});
    if (!rendering) return std::nullopt;
    return rendering->fullAX;
}

std::optional<QuillDelta> SlackTextySourceProjection::copiedSource(const QuillDelta& delta, const QString& plainText) {
    const QString plain = delta.plainText();
    if (plain == plainText) return delta;
    if (plainText + u'\n' == plain && !delta.ops.empty() && delta.ops.back().insert.endsWith(u'\n') &&
        onlyInlineKeys(delta.ops.back().attributes)) {
        return NativeLiteralInsertionSource::slice(delta, 0, plainText.size());
    }
    return std::nullopt;
}

bool SlackTextySourceProjection::provesWholeSelection(const QString& copiedText, const QString& fullValue,
                                                      const QString& selectedText, const TextRange& range) const {
    if (range.location != 0 || range.length < 1 || range.length != selectedText.size()) return false;
    const QString plain = source.plainText();
    if (copiedText != plain) return false;
    if (const auto literal = SlackLiteralTextyProjection::make(source)) {
        return fullValue == literal->fullAX && selectedText == literal->selectedAX;
    }
    if (axText(0, plain.size()) != fullValue) return false;
    const auto native = NativeRichTextProjection::make(selectedText, fullValue, false, {}, {});
    if (!native) return false;
    const auto slice = native->slice(TextRange{0, fullValue.size()}, false, false);
    return slice && slice->range == TextRange{0, selectedText.size()};
}

// MARK: Selections

std::optional<QuillDelta> SlackTextyInlineSelection::project(const QuillDelta& delta, const QString& selectedText) {
    static const QString lineBreaks = QStringLiteral("\n\u000B\u000C\r\u0085\u2028\u2029");
    if (selectedText.isEmpty() ||
        std::any_of(selectedText.begin(), selectedText.end(), [](QChar c) { return lineBreaks.contains(c); })) {
        return std::nullopt;
    }
    QuillDelta document = delta;
    if (!document.ops.empty() && document.ops.back().insert == QLatin1String("\n")) {
        const auto& attributes = document.ops.back().attributes;
        qsizetype blocks = 0;
        for (const auto& [key, value] : attributes) {
            if (blockKeys().contains(key)) ++blocks;
            if (key == QLatin1String("indent")) {
                const auto level = value.intValue();
                if (!level || *level < 0) return std::nullopt;
            } else if (key == QLatin1String("list")) {
                const auto kind = value.stringValue();
                if (kind != QLatin1String("bullet") && kind != QLatin1String("ordered")) return std::nullopt;
            } else if (key == QLatin1String("blockquote") || key == QLatin1String("code-block")) {
                if (value.boolValue() != true) return std::nullopt;
            } else if (key == QLatin1String("header")) {
                const auto level = value.intValue();
                if (!level || *level < 1 || *level > 6) return std::nullopt;
            } else if (!inlineKeys().contains(key)) {
                return std::nullopt;
            }
        }
        if (blocks != 1) return std::nullopt;
        document.ops.pop_back();
    }
    if (everyOpInline(document) && document.plainText() == selectedText) return document;
    return std::nullopt;
}

std::optional<SlackTextySelectedSourceProjection> SlackTextySelectedSourceProjection::make(
    const QuillDelta& delta, const QString& copiedPlainText) {
    if (copiedPlainText.isEmpty()) return std::nullopt;
    if (auto source = SlackTextySourceProjection::copiedSource(delta, copiedPlainText)) {
        return SlackTextySelectedSourceProjection{std::move(*source), copiedPlainText, false};
    }
    if (copiedPlainText.endsWith(u'\n')) return std::nullopt;
    if (delta.plainText() == copiedPlainText + u'\n' && !delta.ops.empty() &&
        delta.ops.back().insert == QLatin1String("\n") && inlineOrListKeys(delta.ops.back().attributes) &&
        isListRowBreak(delta.ops.back().attributes)) {
        return SlackTextySelectedSourceProjection{delta, copiedPlainText, true};
    }
    return std::nullopt;
}

std::optional<SlackTextyWholeDocumentSource> SlackTextyWholeDocumentSource::make(
    const QuillDelta& delta, const QString& copiedPlainText, const QString& fullAX, const QString& nativeDocument,
    const QString& selectedMarkerText, const TextRange& selectedRange) {
    if (copiedPlainText.isEmpty() || copiedPlainText.endsWith(u'\n')) return std::nullopt;
    if (fullAX.isEmpty() || fullAX.size() > kSlackTextyMaxLength) return std::nullopt;
    if (nativeDocument.isEmpty() || nativeDocument.endsWith(u'\n')) return std::nullopt;
    if (selectedRange.location != 0 || selectedRange.length != nativeDocument.size()) return std::nullopt;
    if (nativeDocument != selectedMarkerText) return std::nullopt;
    if (delta.plainText() != copiedPlainText + u'\n') return std::nullopt;
    if (delta.ops.empty() || delta.ops.back().insert != QLatin1String("\n")) return std::nullopt;
    const auto list = stringAttribute(delta.ops.back().attributes, QStringLiteral("list"));
    if (list != QLatin1String("bullet") && list != QLatin1String("ordered")) return std::nullopt;
    const auto lines = DeltaLine::lines(delta);
    if (lines.empty() || std::all_of(lines.back().ops.begin(), lines.back().ops.end(),
                                     [](const QuillOp& op) { return op.insert.isEmpty(); })) {
        return std::nullopt;
    }
    const auto native = NativeRichTextProjection::make(nativeDocument, fullAX, false, {}, {});
    if (!native) return std::nullopt;
    const auto slice = native->slice(TextRange{0, fullAX.size()}, false, false);
    if (!slice || slice->range != TextRange{0, nativeDocument.size()}) return std::nullopt;
    auto projection = SlackTextySourceProjection::make(delta, fullAX + u'\n');
    if (!projection || projection->axText(0, copiedPlainText.size()) != fullAX) return std::nullopt;
    return SlackTextyWholeDocumentSource{delta,   copiedPlainText.size(), copiedPlainText, fullAX,
                                         nativeDocument, selectedRange,  std::move(*projection)};
}

} // namespace vesk
