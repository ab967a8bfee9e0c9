#include "VeskKit/Selection/NativeRichTextProjection.h"

namespace vesk {

namespace {

constexpr char16_t lineFeed = u'\n';
constexpr char16_t objectReplacement = 0xFFFC;

bool isBullet(char16_t c) { return c == 0x2022 || c == 0x25E6 || c == 0x25AA || c == 0x25A0; }

// The end of a native list marker at `w`, or nothing.
std::optional<qsizetype> markerEnd(QStringView a, qsizetype w) {
    const qsizetype n = a.size();
    if (isBullet(a[w].unicode())) {
        if (w + 1 < n && a[w + 1] == u' ') return w + 2;
        return std::nullopt;
    }
    qsizetype digits = 0;
    while (digits < 7 && w + digits < n && a[w + digits] >= u'0' && a[w + digits] <= u'9') ++digits;
    if (digits < 1 || digits > 6) return std::nullopt;
    if (w + digits + 1 < n && a[w + digits] == u'.' && a[w + digits + 1] == u' ') return w + digits + 2;
    return std::nullopt;
}

} // namespace

std::optional<NativeRichTextProjection> NativeRichTextProjection::make(
    const QString& attributedText, const QString& axValue, bool omittingNativeListMarkers,
    const std::set<std::int64_t>& omitted, const std::set<std::int64_t>& expanded) {
    const QStringView a = attributedText;
    const QStringView x = axValue;
    const qsizetype n = a.size();
    const qsizetype m = x.size();
    if (n > maxTextLength || m > maxTextLength) return std::nullopt;
    if (omitted.size() > maxInlineObjectOffsets || expanded.size() > maxInlineObjectOffsets) return std::nullopt;
    for (const auto set : {&omitted, &expanded}) {
        for (const std::int64_t offset : *set) {
            if (offset < 0 || offset >= n || a[offset] != objectReplacement) return std::nullopt;
            if (set == &omitted && expanded.contains(offset)) return std::nullopt;
        }
    }

    NativeRichTextProjection projection;
    projection.m_attributedLength = n;
    projection.m_expandedInlineObjectOffsets = expanded;
    projection.m_offsets.reserve(std::size_t(m));
    qsizetype w = 0;
    qsizetype l = 0;
    while (l < m) {
        const QChar u = x[l];
        if (omittingNativeListMarkers && (l == 0 || x[l - 1] == lineFeed) && w < n && (w == 0 || a[w - 1] == lineFeed)) {
            if (const auto q = markerEnd(a, w)) {
                QString body;
                for (qsizetype k = *q; k < n && a[k] != lineFeed; ++k) {
                    if (!omitted.contains(k)) body.append(a[k]);
                }
                qsizetype lineEnd = x.indexOf(lineFeed, l);
                if (lineEnd < 0) lineEnd = m;
                if (body == x.sliced(l, lineEnd - l)) {
                    projection.m_nativeRowMarkerStarts.emplace(l, w);
                    w = *q;
                }
            }
        }
        qsizetype p = w;
        while (p < n && a[p] != u && omitted.contains(p)) {
            projection.m_nativeInlineObjectStarts.try_emplace(l, p);
            ++p;
        }
        const bool candidate = p < n;
        if (expanded.contains(p) && u == lineFeed && l + 1 < m && x[l + 1] == lineFeed) {
            projection.m_offsets.push_back(p);
            projection.m_offsets.push_back(p);
            w = p + 1;
            l += 2;
            continue;
        }
        if (candidate && a[p] == u) {
            projection.m_offsets.push_back(p);
            w = p + 1;
        } else if (u == lineFeed) {
            projection.m_offsets.push_back(std::nullopt);
            w = p;
        } else {
            return std::nullopt;
        }
        ++l;
    }
    while (w < n && omitted.contains(w)) {
        projection.m_nativeInlineObjectStarts.try_emplace(m, w);
        ++w;
    }
    if (w != n) return std::nullopt;
    return projection;
}

std::optional<TextRange> NativeRichTextProjection::contentRange(const TextRange& native) const {
    if (native.location < 0 || native.length <= 0 || native.end() > m_attributedLength) return std::nullopt;
    std::optional<std::int64_t> first;
    for (std::size_t k = 0; k < m_offsets.size(); ++k) {
        if (m_offsets[k] == native.location) {
            first = std::int64_t(k);
            break;
        }
    }
    std::optional<std::int64_t> last;
    for (std::size_t k = m_offsets.size(); k-- > 0;) {
        if (m_offsets[k] == native.end() - 1) {
            last = std::int64_t(k);
            break;
        }
    }
    if (!first || !last || *last < *first) return std::nullopt;
    return TextRange{*first, *last - *first + 1};
}

std::optional<NativeRichTextProjection::Slice> NativeRichTextProjection::slice(const TextRange& content,
                                                                               bool includeStartingRowMarker,
                                                                               bool excludeEndingRowMarker) const {
    if (content.location < 0 || content.length <= 0 || content.end() > std::int64_t(m_offsets.size())) {
        return std::nullopt;
    }
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    Slice slice;
    for (std::int64_t k = content.location; k < content.end(); ++k) {
        const auto& offset = m_offsets[std::size_t(k)];
        if (!offset) {
            slice.omittedNewlines.push_back(k);
            continue;
        }
        if (!start) start = *offset;
        end = *offset + 1;
    }
    if (!start) return std::nullopt;
    if (includeStartingRowMarker) {
        if (const auto marker = m_nativeRowMarkerStarts.find(content.location); marker != m_nativeRowMarkerStarts.end()) {
            start = marker->second;
        }
    }
    if (excludeEndingRowMarker && content.end() < std::int64_t(m_offsets.size())) {
        // A range that ends where a marked row starts stops before its marker.
        if (const auto marker = m_nativeRowMarkerStarts.find(content.end()); marker != m_nativeRowMarkerStarts.end()) {
            end = std::min(*end, marker->second);
        }
    }
    slice.range = TextRange{*start, *end - *start};
    return slice;
}

} // namespace vesk
