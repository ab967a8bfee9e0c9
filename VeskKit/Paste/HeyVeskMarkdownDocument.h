#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace vesk {

enum class HeyVeskCalloutKind { note, tip, important, warning, caution };

// One block of an authored answer: one line, or one multi-line construct.
struct HeyVeskMarkdownBlock {
    enum class Kind {
        heading, paragraph, unordered, ordered, listContinuation, task, quote, callout, code,
        table, mermaid, divider, spacer
    };

    Kind kind = Kind::paragraph;
    QString text;
    int level = 0;                // heading
    int indent = 0;               // list blocks
    QString number;               // ordered
    int contentColumn = 0;        // listContinuation
    bool startsParagraph = false; // listContinuation
    bool checked = false;         // task
    HeyVeskCalloutKind calloutKind = HeyVeskCalloutKind::note;
    std::optional<QString> language; // code
    QStringList headers;              // table
    std::vector<QStringList> rows;    // table

    bool operator==(const HeyVeskMarkdownBlock&) const = default;

    static HeyVeskMarkdownBlock heading(int level, QString text);
    static HeyVeskMarkdownBlock paragraph(QString text);
    static HeyVeskMarkdownBlock unordered(int indent, QString text);
    static HeyVeskMarkdownBlock ordered(int indent, QString number, QString text);
    static HeyVeskMarkdownBlock listContinuation(int indent, int contentColumn, bool startsParagraph,
                                                 QString text);
    static HeyVeskMarkdownBlock task(int indent, bool checked, QString text);
    static HeyVeskMarkdownBlock quote(QString text);
    static HeyVeskMarkdownBlock callout(HeyVeskCalloutKind kind, QString text);
    static HeyVeskMarkdownBlock code(std::optional<QString> language, QString text);
    static HeyVeskMarkdownBlock table(QStringList headers, std::vector<QStringList> rows);
    static HeyVeskMarkdownBlock mermaid(QString text);
    static HeyVeskMarkdownBlock divider();
    static HeyVeskMarkdownBlock spacer();
};

// The line-oriented Markdown of assistant answers and authored text. Never
// fails: every text gives a block list, possibly empty.
namespace HeyVeskMarkdownDocument {

struct ListContinuation {
    int indent = 0;
    int contentColumn = 0;
    bool startsParagraph = false;

    bool operator==(const ListContinuation&) const = default;
};

struct SourceBlock {
    HeyVeskMarkdownBlock block;
    // Half-open range of zero-based line indices.
    qsizetype rowsBegin = 0;
    qsizetype rowsEnd = 0;

    bool operator==(const SourceBlock&) const = default;
};

using BlockCallback = std::function<void(const HeyVeskMarkdownBlock&, qsizetype rowsBegin,
                                         qsizetype rowsEnd)>;

std::vector<HeyVeskMarkdownBlock> parse(const QString& text, const BlockCallback& onBlock = {});
// Every block with its rows, trailing spacers included (parse drops them).
std::vector<SourceBlock> sourceBlocks(const QString& text);
bool isPlainProse(const QString& text);
// Lines (without terminators) that continue an open list item.
std::map<qsizetype, ListContinuation> listContinuations(const QStringList& lines);

} // namespace HeyVeskMarkdownDocument

} // namespace vesk

#include "VeskKit/Core/RawValue.h"

namespace vesk {
QString rawValue(HeyVeskCalloutKind kind);
template <>
std::optional<HeyVeskCalloutKind> fromRaw<HeyVeskCalloutKind>(QStringView raw);
} // namespace vesk
