#pragma once

// The line documents the equivalence rules share between their files.

#include <QString>

#include <optional>
#include <vector>

namespace vesk::PasteTextEquivalenceEngine::detail {

enum class Marker { none, bullet, ordered };

struct StructuralLine {
    // After the list marker, or the whole line without one.
    QString text;
    Marker marker = Marker::none;
    // Spaces and tabs before the marker; 0 without one.
    qsizetype indent = 0;
    // Absent for other lines and numbers past 64 bits.
    std::optional<qint64> ordinal;
};

// Unless `preservingSourceBytes`, the line is composed to NFC first.
StructuralLine structuralLine(const QString& line, bool preservingSourceBytes = false);
// Line-normalized, U+2028 and U+2029 folded to "\n".
QString foldedSeparators(const QString& text);
QString removingDeveloperChatTrailingLayoutWhitespace(QString line);
std::vector<StructuralLine> developerChatDocument(const QString& text);

} // namespace vesk::PasteTextEquivalenceEngine::detail
