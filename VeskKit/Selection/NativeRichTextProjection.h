#pragma once

#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vesk {

// The offset map between a rich control's own text (list markers, inline
// objects as U+FFFC) and its accessibility value, which may leave markers
// and objects out or show an object as two line breaks. All or nothing:
// texts that cannot be aligned give no projection.
class NativeRichTextProjection {
public:
    static constexpr qsizetype maxTextLength = 40000;
    static constexpr std::size_t maxInlineObjectOffsets = 32;

    static std::optional<NativeRichTextProjection> make(const QString& attributedText, const QString& axValue,
                                                        bool omittingNativeListMarkers,
                                                        const std::set<std::int64_t>& omittedInlineObjectOffsets,
                                                        const std::set<std::int64_t>& expandedInlineObjectOffsets);

    // The accessibility range that shows a range of the attributed text.
    std::optional<TextRange> contentRange(const TextRange& nativeSelection) const;

    struct Slice {
        TextRange range;
        std::vector<std::int64_t> omittedNewlines;
        bool operator==(const Slice&) const = default;
    };
    // The attributed range that an accessibility range covers, from its
    // first to its last mapped unit, with the accessibility offsets of the
    // line breaks the attributed text lacks. A row marker left out where the
    // range starts is included on request; one where it ends is excluded on
    // request.
    std::optional<Slice> slice(const TextRange& contentRange, bool includeStartingRowMarker,
                               bool excludeEndingRowMarker) const;

    // The slice of a reported selection: the marker of the row where it
    // starts included, that of a row where it ends left out.
    std::optional<Slice> selectionSlice(const TextRange& contentRange) const {
        return slice(contentRange, true, true);
    }

    const std::vector<std::optional<std::int64_t>>& offsets() const { return m_offsets; }
    std::int64_t attributedLength() const { return m_attributedLength; }
    const std::map<std::int64_t, std::int64_t>& nativeRowMarkerStarts() const { return m_nativeRowMarkerStarts; }
    const std::map<std::int64_t, std::int64_t>& nativeInlineObjectStarts() const { return m_nativeInlineObjectStarts; }

private:
    std::vector<std::optional<std::int64_t>> m_offsets;
    std::int64_t m_attributedLength = 0;
    std::map<std::int64_t, std::int64_t> m_nativeRowMarkerStarts;
    std::map<std::int64_t, std::int64_t> m_nativeInlineObjectStarts;
    std::set<std::int64_t> m_expandedInlineObjectOffsets;
};

} // namespace vesk
