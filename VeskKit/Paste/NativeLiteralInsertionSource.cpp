#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/QuillDelta.h"
#include "VeskKit/Paste/SlackTextyProjections.h"

namespace vesk {

namespace {

// Both slices equal, or both absent.
bool unchangedSlices(const std::optional<QuillDelta>& a, const std::optional<QuillDelta>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}

} // namespace

std::optional<NativeLiteralInsertionSource::Placement> NativeLiteralInsertionSource::verify(
    const QuillDelta& after, const std::optional<QString>& fullAX) const {
    QString full;
    if (fullAX) {
        full = *fullAX;
    } else {
        const auto literal = SlackLiteralTextyProjection::make(after);
        if (!literal) return std::nullopt;
        full = literal->fullAX;
    }
    const auto projection = SlackTextySourceProjection::make(after, full);
    if (!projection) return std::nullopt;
    const QString beforeText = before.plainText();
    if (offset < 0 || offset > beforeText.size()) return std::nullopt;
    if (QString(beforeText).insert(offset, insertion) != after.plainText()) return std::nullopt;
    if (!unchangedSlices(slice(before, 0, offset), slice(after, 0, offset))) return std::nullopt;
    const qsizetype rest = beforeText.size() - offset;
    if (!unchangedSlices(slice(before, offset, rest), slice(after, offset + insertion.size(), rest))) {
        return std::nullopt;
    }
    const qsizetype start = offset + leadingLength;
    const auto dictated = slice(after, start, semantic.size());
    if (!dictated || dictated->plainText() != semantic) return std::nullopt;
    const auto lead = projection->axText(0, start);
    const auto shown = projection->axText(start, semantic.size());
    if (!lead || !shown || shown->isEmpty()) return std::nullopt;
    const TextRange range{lead->size(), shown->size()};
    if (range.end() > full.size() || full.mid(range.location, range.length) != *shown) return std::nullopt;
    return Placement{range, *shown, ConstrainedMarkdown::render(*dictated), ConstrainedMarkdown::render(after)};
}

} // namespace vesk
