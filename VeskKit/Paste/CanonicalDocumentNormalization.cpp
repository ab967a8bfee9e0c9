#include "VeskKit/Paste/CanonicalMarkdownProjector.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/HeyVeskMarkdownDocument.h"
#include "VeskKit/Paste/TextCharacters.h"

#include <set>

namespace vesk::CanonicalMarkdownProjector {

namespace {

QString normalizedLineBreaks(const QString& text) {
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(u'\r', u'\n');
    return result;
}

QString withoutLeadingSpaces(const QString& row) {
    qsizetype n = 0;
    while (n < row.size() && row[n] == u' ') ++n;
    return row.mid(n);
}

QString withoutFirstCharacters(const QString& row, qsizetype count) {
    const QStringList chars = graphemeClusters(row);
    QString rest;
    for (qsizetype i = count; i < chars.size(); ++i) rest += chars[i];
    return rest;
}

struct OpenItem {
    int indent;
    qsizetype depth;
    qsizetype contentColumn;
};

} // namespace

QString normalizedSemanticListLayout(const QString& markdown) {
    const QString text = normalizedLineBreaks(markdown);
    QStringList rows = text.split(u'\n');
    const auto continuations = HeyVeskMarkdownDocument::listContinuations(rows);
    std::vector<OpenItem> stack;
    std::set<qsizetype> removed;
    qsizetype previousEnd = 0;
    using Kind = HeyVeskMarkdownBlock::Kind;
    for (const auto& source : HeyVeskMarkdownDocument::sourceBlocks(text)) {
        const HeyVeskMarkdownBlock& block = source.block;
        const qsizetype a = source.rowsBegin;
        const qsizetype b = source.rowsEnd;
        if (block.kind == Kind::unordered || block.kind == Kind::ordered) {
            const qsizetype markerWidth = block.kind == Kind::unordered ? 2 : graphemeClusters(block.number).size() + 2;
            while (!stack.empty() && stack.back().indent >= block.indent) stack.pop_back();
            const qsizetype depth = stack.empty() ? block.indent : stack.back().depth + 1;
            stack.push_back(OpenItem{block.indent, depth, markerWidth + 2 * depth});
            rows[a] = QString(2 * depth, u' ') + withoutLeadingSpaces(rows[a]);
            for (qsizetype r = previousEnd; r < a; ++r) {
                if (continuations.count(r) && trimmedHorizontal(rows[r]).isEmpty()) removed.insert(r);
            }
        } else if (block.kind == Kind::listContinuation) {
            const OpenItem* owner = nullptr;
            for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
                if (it->indent == block.indent) {
                    owner = &*it;
                    break;
                }
            }
            if (!owner) {
                stack.clear();
            } else {
                for (qsizetype r = a; r < b; ++r) {
                    rows[r] = QString(owner->contentColumn, u' ') + withoutFirstCharacters(rows[r], block.contentColumn);
                }
            }
        } else {
            stack.clear();
        }
        previousEnd = b;
    }
    QStringList kept;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (!removed.count(r)) kept.append(rows[r]);
    }
    return kept.join(u'\n');
}

QString normalizedCanonicalDocument(const QString& markdown) {
    QuillDelta delta = ConstrainedMarkdown::parse(normalizedSemanticListLayout(markdown));
    for (QuillOp& op : delta.ops) {
        const auto list = stringAttribute(op.attributes, QStringLiteral("list"));
        if (list == u"bullet") {
            op.attributes.insert_or_assign(QStringLiteral("vesk-list-marker"), QuillAttributeValue::string(QStringLiteral("-")));
        } else if (list == u"ordered") {
            op.attributes.insert_or_assign(QStringLiteral("vesk-list-delimiter"), QuillAttributeValue::string(QStringLiteral(".")));
        }
    }
    QString rendered = nfc(ConstrainedMarkdown::render(delta));
    if (rendered.endsWith(u'\n')) rendered.chop(1);
    return rendered;
}

QString collapsedParagraphBoundaries(const QString& text) {
    QStringList kept;
    for (const QString& row : normalizedLineBreaks(text).split(u'\n')) {
        if (!row.isEmpty()) kept.append(row);
    }
    return nfc(kept.join(u'\n'));
}

bool equivalentDocuments(const QString& a, const QString& b) {
    return normalizedCanonicalDocument(a) == normalizedCanonicalDocument(b);
}

} // namespace vesk::CanonicalMarkdownProjector
