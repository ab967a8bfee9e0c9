#pragma once

#include "VeskKit/Paste/QuillDelta.h"

#include <QString>

#include <optional>
#include <set>

namespace vesk::HTMLToDelta {

// Copied HTML of a composer that holds emoji as inline images, read three
// ways: as content (the emoji), as a selection's accessibility text (one
// U+FFFC per image) and as the copied plain text (the image gone).
struct GmailInlineEmojiProjection {
    QuillDelta delta;
    QString selectedAXText;
    QString fullAXText;  // each U+FFFC shown as two line feeds
    QString copiedPlainText;
    QuillDelta selectedAXDelta;
    QuillDelta copiedPlainDelta;

    bool operator==(const GmailInlineEmojiProjection&) const = default;

    // `projected` is `text`, or `text` and one line feed.
    static bool matches(const QString& text, const QString& projected);
    bool matchesSelectedAX(const QString& text, bool omittingNativeListMarkers) const;
    bool matchesFullAX(const QString& text, bool omittingNativeListMarkers) const;
    // The accessibility rendering with list prefixes, one per deep-bullet glyph.
    std::set<QString> axStreams(bool omittingNativeListMarkers) const;
};

// Nothing over 400000 UTF-8 bytes, without a valid emoji image, or with an
// image that is not one.
std::optional<GmailInlineEmojiProjection> gmailInlineEmojiProjection(const QString& html);

// The HTML with the non-breaking spaces that copying wrote for plain
// interior spaces of the field made plain again, each checked against the
// field's value before the edit; nothing when any cannot be accounted for.
std::optional<QString> restoringCopiedInteriorSpaces(const QString& html, const QString& frozenAXValue);

} // namespace vesk::HTMLToDelta
