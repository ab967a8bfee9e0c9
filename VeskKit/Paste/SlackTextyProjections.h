#pragma once

#include "VeskKit/Paste/QuillDelta.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <optional>
#include <vector>

namespace vesk {

// How the chat client's composer shows a "slack/texty" Delta through
// accessibility: the full value and the selected text of a whole-field
// selection. Used to prove that a selection or an insertion covers exactly
// a known source. Documents over 40000 UTF-16 units are refused.

inline constexpr qsizetype kSlackTextyMaxLength = 40000;

// A document of inline formatting only, rendered as the composer renders
// it: blank lines collapse by one, a single line break moves after the
// spaces that follow it (and is gone from the selected text).
struct SlackLiteralTextyProjection {
    QuillDelta source;
    QString fullAX;
    QString selectedAX;

    bool operator==(const SlackLiteralTextyProjection&) const = default;

    static std::optional<SlackLiteralTextyProjection> make(const QuillDelta& delta);
    // The projection of what a copy of `delta` holds: the whole document, or
    // the document without the final line break the copied text leaves out.
    static std::optional<SlackLiteralTextyProjection> copied(const QuillDelta& delta,
                                                             const std::optional<QString>& plainText);
    // The one source caret that shows at `caret` of the selected rendering.
    std::optional<qsizetype> uniqueSourceCaret(qsizetype caret) const;
};

// A document that may hold list lines, with the marker the composer shows
// at the start of each list line.
struct SlackTextySourceProjection {
    struct Marker {
        std::int64_t offset = 0;
        QString text;
        bool operator==(const Marker&) const = default;
    };

    QuillDelta source;
    std::vector<Marker> markers;

    bool operator==(const SlackTextySourceProjection&) const = default;

    // Nothing unless the document, markers included, renders as `fullAX`.
    static std::optional<SlackTextySourceProjection> make(const QuillDelta& delta, const QString& fullAX);
    // The full-value rendering of a slice of the plain text.
    std::optional<QString> axText(qsizetype start, qsizetype length) const;
    // The part of `delta` a copy with this plain text took.
    static std::optional<QuillDelta> copiedSource(const QuillDelta& delta, const QString& plainText);
    bool provesWholeSelection(const QString& copiedText, const QString& fullValue, const QString& selectedText,
                              const TextRange& range) const;
};

namespace SlackTextyInlineSelection {
// The source of a selection inside one line: the document without the
// formatted line break that ends it.
std::optional<QuillDelta> project(const QuillDelta& delta, const QString& selectedText);
} // namespace SlackTextyInlineSelection

struct SlackTextySelectedSourceProjection {
    QuillDelta source;
    QString copiedPlainText;
    // `source` keeps the final list-row line break the copy does not show.
    bool includesTrailingListBreak = false;

    bool operator==(const SlackTextySelectedSourceProjection&) const = default;

    static std::optional<SlackTextySelectedSourceProjection> make(const QuillDelta& delta,
                                                                  const QString& copiedPlainText);
};

// The proven source of a whole-document selection that ends in a list row.
struct SlackTextyWholeDocumentSource {
    QuillDelta source;
    qsizetype copiedContentLength = 0;
    QString copiedPlainText;
    QString fullAX;
    QString nativeDocument;
    TextRange selectedRange;
    SlackTextySourceProjection projection;

    bool operator==(const SlackTextyWholeDocumentSource&) const = default;

    static std::optional<SlackTextyWholeDocumentSource> make(const QuillDelta& delta, const QString& copiedPlainText,
                                                             const QString& fullAX, const QString& nativeDocument,
                                                             const QString& selectedMarkerText,
                                                             const TextRange& selectedRange);
};

} // namespace vesk
