#include "VeskKit/Paste/ClaudeComposerInlineSource.h"

#include "VeskKit/Paste/ConstrainedMarkdown.h"

namespace vesk {

namespace {

const QString kTextEscapes = QStringLiteral("\\*`_~[]");
const QString kURLEscapes = QStringLiteral("\\()");

QString escaped(const QString& text, const QString& set) {
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (set.contains(c)) result += u'\\';
        result += c;
    }
    return result;
}

} // namespace

namespace ClaudeComposerInlineSource {

QString marks(const QString& text, const QuillAttributes& attributes) {
    QString result = text;
    if (isTrue(attributes, QStringLiteral("bold"))) result = QStringLiteral("**") + result + QStringLiteral("**");
    if (isTrue(attributes, QStringLiteral("italic"))) result = u'*' + result + u'*';
    if (isTrue(attributes, QStringLiteral("strike"))) result = QStringLiteral("~~") + result + QStringLiteral("~~");
    return result;
}

bool literalSourceIsLossless(const std::vector<QuillOp>& ops) {
    QString joined;
    for (const QuillOp& op : ops) {
        for (const auto& [key, value] : op.attributes) {
            if (key != u"bold" && key != u"italic" && key != u"strike") return false;
        }
        joined += marks(op.insert, op.attributes);
    }
    return ConstrainedMarkdown::parseInlineContent(joined) == QuillDelta{ops};
}

Projection project(const std::vector<QuillOp>& ops, bool conservativeEscapes) {
    const bool lossless = !conservativeEscapes && literalSourceIsLossless(ops);
    Projection projection;
    for (const QuillOp& op : ops) {
        const bool literal = isTrue(op.attributes, QStringLiteral("code")) || lossless;
        const QString segment = literal ? op.insert : escaped(op.insert, kTextEscapes);
        projection.escapedSegments.append(segment);
        projection.inlineSource += marks(segment, op.attributes);
    }
    return projection;
}

QString claudeComposerInlineSource(const QuillOp& op) {
    QString text = op.insert;
    if (isTrue(op.attributes, QStringLiteral("code"))) text = u'`' + text + u'`';
    if (const auto link = stringAttribute(op.attributes, QStringLiteral("link"))) {
        text = u'[' + text + QStringLiteral("](") + escaped(*link, kURLEscapes) + u')';
    }
    return marks(text, op.attributes);
}

} // namespace ClaudeComposerInlineSource

QuillDelta ConstrainedMarkdown::interpretingClaudeComposerInlineSource(const QuillDelta& delta) {
    std::vector<QuillOp> ops;
    for (const DeltaLine& line : DeltaLine::lines(delta)) {
        if (isTrue(line.blockAttributes, QStringLiteral("code-block"))) {
            for (const QuillOp& op : line.ops) appendMerged(ops, op);
        } else {
            QString source;
            for (const QuillOp& op : line.ops) source += ClaudeComposerInlineSource::claudeComposerInlineSource(op);
            for (QuillOp& op : parseInline(source)) appendMerged(ops, std::move(op));
        }
        if (line.terminated) appendMerged(ops, QuillOp{QStringLiteral("\n"), line.blockAttributes});
    }
    return QuillDelta{std::move(ops)};
}

} // namespace vesk
