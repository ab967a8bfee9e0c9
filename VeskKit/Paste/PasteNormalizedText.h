#pragma once

#include <QString>

#include <vector>

namespace vesk {

enum class PasteTextNormalizationLevel {
    // NFC per character; every line break (CR LF, CR, LF, U+2028, U+2029) one LF.
    canonical,
    // Also: line-break runs collapse, curly quotes and dashes fold to ASCII,
    // space-like characters become one space per run.
    typographic,
};

// A normalized text that maps every one of its UTF-16 units back to the
// source character (widened over what a collapse absorbed) that produced it.
struct PasteNormalizedText {
    struct RawUnit {
        qsizetype start = 0;
        qsizetype end = 0;
    };

    QString text;
    std::vector<RawUnit> rawUnits;  // one per UTF-16 unit of `text`
    qsizetype rawUTF16Length = 0;

    static PasteNormalizedText make(const QString& source, PasteTextNormalizationLevel level);
};

} // namespace vesk
