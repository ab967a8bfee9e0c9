#include "VeskKit/Selection/NativeRangeDocumentReader.h"

#include "VeskKit/Core/Text.h"

#include <algorithm>

namespace vesk {

std::optional<QString> NativeRangeDocumentReader::completeText(qsizetype reportedLength, qsizetype maximumLength,
                                                               const ReadFunction& read) {
    const qsizetype n = reportedLength;
    const qsizetype max = maximumLength;
    if (max < 1 || max > maximumBudget || n < 1 || n > max) return std::nullopt;

    const Read base = read(TextRange{0, n});
    if (base.kind != Read::Kind::text || base.text.size() != n) return std::nullopt;
    QString best = base.text;
    qsizetype known = n;
    qsizetype step = 1;
    const qsizetype limit = std::min(n + growthWindow, max + 1);

    // Gallop by doubling until a probe runs past the end of the document.
    qsizetype lo = 0;
    qsizetype hi = 0;
    for (;;) {
        const qsizetype probe = std::min(n + step, limit);
        const Read result = read(TextRange{0, probe});
        if (result.kind == Read::Kind::noValue) {
            lo = known;
            hi = probe;
            break;
        }
        if (result.kind != Read::Kind::text) return std::nullopt;
        if (probe > max || result.text.size() != probe || !result.text.startsWith(best)) return std::nullopt;
        if (n + step >= limit) return std::nullopt; // the document reaches the limit
        best = result.text;
        known = probe;
        step *= 2;
    }

    while (hi - lo >= 2) {
        const qsizetype mid = lo + (hi - lo) / 2;
        const Read result = read(TextRange{0, mid});
        if (result.kind == Read::Kind::noValue) {
            hi = mid;
        } else if (result.kind == Read::Kind::text && result.text.size() == mid && result.text.startsWith(best)) {
            lo = mid;
            best = result.text;
        } else {
            return std::nullopt;
        }
    }

    if (utf8Length(best) > max) return std::nullopt;
    const Read again = read(TextRange{0, lo});
    if (again.kind != Read::Kind::text || again.text != best) return std::nullopt;
    // A document that answers one unit more moved while it was probed.
    const Read beyond = read(TextRange{0, lo + 1});
    if (beyond.kind == Read::Kind::noValue) return best;
    return std::nullopt;
}

std::optional<std::vector<qsizetype>> NativeRangeDocumentReader::omittedSpaceOffsets(QStringView compact,
                                                                                    QStringView complete) {
    if (complete.isEmpty()) {
        if (compact.isEmpty()) return std::vector<qsizetype>{};
        return std::nullopt;
    }
    if (compact.isEmpty() || compact[0] != complete[0]) return std::nullopt;
    std::vector<qsizetype> offsets;
    qsizetype j = 1;
    for (qsizetype k = 1; k < complete.size(); ++k) {
        if (j < compact.size() && complete[k] == compact[j]) {
            ++j;
            continue;
        }
        const bool interior = k != complete.size() - 1 && j >= 1 && j < compact.size();
        if (complete[k] != QChar(u' ') || !interior) return std::nullopt;
        offsets.push_back(k);
    }
    if (j != compact.size()) return std::nullopt;
    return offsets;
}

std::optional<NativeRangeDocumentReader::ReconciledSelection> NativeRangeDocumentReader::reconciledSelection(
    QStringView compact, QStringView complete, const TextRange& reportedRange, QStringView selectedText) {
    const std::int64_t location = reportedRange.location;
    const std::int64_t end = location + reportedRange.length;
    if (location < 0 || reportedRange.length < 1 || end > compact.size()) return std::nullopt;
    if (compact.mid(location, reportedRange.length) != selectedText) return std::nullopt;
    const auto offsets = omittedSpaceOffsets(compact, complete);
    if (!offsets || offsets->empty()) return std::nullopt;

    std::vector<std::int64_t> boundaries;
    for (std::size_t i = 0; i < offsets->size(); ++i) boundaries.push_back((*offsets)[i] - std::int64_t(i));
    const auto below = [&](std::int64_t position) {
        return std::count_if(boundaries.begin(), boundaries.end(), [&](std::int64_t b) { return b < position; });
    };
    for (const std::int64_t b : boundaries) {
        if (b == location || b == end) return std::nullopt; // which side of the space is meant is unknowable
    }
    const std::int64_t start = location + below(location);
    const std::int64_t newEnd = end + below(end);
    if (newEnd > complete.size()) return std::nullopt;
    const TextRange range{start, newEnd - start};
    return ReconciledSelection{complete.mid(start, range.length).toString(), range};
}

} // namespace vesk
