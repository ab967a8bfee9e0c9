#include "VeskKit/Paste/PasteSpanLocator.h"

#include "VeskKit/Paste/TextCharacters.h"

#include <QRegularExpression>

#include <algorithm>
#include <unordered_map>

namespace vesk::PasteSpanLocator {

namespace {

bool isAlphanumericScalar(char32_t scalar) {
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier: case QChar::Letter_Other:
    case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit: case QChar::Number_Letter: case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// Tokens as small integers so the alignment table compares numbers.
std::pair<std::vector<int>, std::vector<int>> interned(const QStringList& a, const QStringList& b) {
    std::unordered_map<QString, int> ids;
    const auto intern = [&ids](const QStringList& list) {
        std::vector<int> out;
        out.reserve(static_cast<std::size_t>(list.size()));
        for (const QString& token : list) out.push_back(ids.try_emplace(token, static_cast<int>(ids.size())).first->second);
        return out;
    };
    auto left = intern(a);
    auto right = intern(b);
    return {std::move(left), std::move(right)};
}

} // namespace

std::vector<TextRange> ranges(const QString& needle, const QString& haystack) {
    std::vector<TextRange> found;
    if (needle.isEmpty() || haystack.isEmpty()) return found;
    qsizetype p = 0;
    while (p < haystack.size()) {
        const qsizetype hit = haystack.indexOf(needle, p, Qt::CaseSensitive);
        if (hit < 0) break;
        found.push_back(TextRange{hit, needle.size()});
        p = hit + std::max<qsizetype>(needle.size(), 1);
    }
    return found;
}

std::vector<TextRange> normalizedRanges(const QString& needle, const QString& haystack,
                                        PasteTextNormalizationLevel level) {
    std::vector<TextRange> result;
    const PasteNormalizedText h = PasteNormalizedText::make(haystack, level);
    const PasteNormalizedText n = PasteNormalizedText::make(needle, level);
    if (n.text.isEmpty()) return result;
    const auto unitCount = static_cast<std::int64_t>(h.rawUnits.size());
    for (const TextRange& hit : ranges(n.text, h.text)) {
        if (hit.location < 0 || hit.length < 0 || hit.location + hit.length > unitCount) continue;
        TextRange raw;
        if (hit.length > 0) {
            const auto start = h.rawUnits[static_cast<std::size_t>(hit.location)].start;
            const auto end = h.rawUnits[static_cast<std::size_t>(hit.location + hit.length - 1)].end;
            raw = TextRange{start, std::max<std::int64_t>(end - start, 0)};
        } else {
            raw = TextRange{hit.location == unitCount ? h.rawUTF16Length
                                                      : h.rawUnits[static_cast<std::size_t>(hit.location)].start,
                            0};
        }
        if (std::find(result.begin(), result.end(), raw) == result.end()) result.push_back(raw);
    }
    return result;
}

QString semanticNormalized(const QString& text) {
    // simplified() trims and joins at every whitespace run, CR and LF included.
    return text.toLower().simplified();
}

QStringList tokens(const QString& text) {
    QStringList result;
    const QString lower = text.toLower();
    QString piece;
    const auto finish = [&] {
        if (!piece.isEmpty() && graphemeClusters(piece).size() >= 2) result.append(piece);
        piece.clear();
    };
    for (const char32_t scalar : lower.toUcs4()) {
        if (isAlphanumericScalar(scalar)) {
            piece += QString::fromUcs4(&scalar, 1);
        } else {
            finish();
        }
    }
    finish();
    return result;
}

std::vector<TextRange> tokenSpans(const QString& text) {
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]+"));
    std::vector<TextRange> spans;
    if (!word.isValid()) return spans;
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        if (graphemeClusters(match.capturedView()).size() >= 2) {
            spans.push_back(TextRange{match.capturedStart(), match.capturedLength()});
        }
    }
    return spans;
}

std::set<std::pair<char32_t, char32_t>> characterBigrams(const QString& text) {
    std::vector<char32_t> kept;
    for (const char32_t scalar : text.toUcs4()) {
        if (isAlphanumericScalar(scalar)) kept.push_back(scalar);
    }
    std::set<std::pair<char32_t, char32_t>> bigrams;
    for (std::size_t i = 1; i < kept.size(); ++i) bigrams.emplace(kept[i - 1], kept[i]);
    return bigrams;
}

double characterSimilarity(const QString& a, const QString& b) {
    const auto left = characterBigrams(a);
    const auto right = characterBigrams(b);
    if (left.empty() || right.empty()) return 0;
    std::size_t shared = 0;
    for (const auto& bigram : left) shared += right.count(bigram);
    return 2.0 * static_cast<double>(shared) / static_cast<double>(left.size() + right.size());
}

Alignment greedyOrderedTokenAlignment(const QStringList& original, const QStringList& current) {
    Alignment alignment;
    qsizetype cursor = 0;
    for (qsizetype i = 0; i < original.size() && cursor < current.size(); ++i) {
        for (qsizetype k = cursor; k < current.size(); ++k) {
            if (current[k] == original[i]) {
                alignment.emplace_back(i, k);
                cursor = k + 1;
                break;
            }
        }
    }
    return alignment;
}

Alignment orderedTokenAlignment(const QStringList& original, const QStringList& current) {
    const qsizetype n = original.size();
    const qsizetype m = current.size();
    if (n > 0 && m > 4'000'000 / n) return greedyOrderedTokenAlignment(original, current);
    const auto [a, b] = interned(original, current);
    const qsizetype width = m + 1;
    std::vector<std::int32_t> table(static_cast<std::size_t>((n + 1) * width), 0);
    const auto at = [&](qsizetype i, qsizetype j) -> std::int32_t& {
        return table[static_cast<std::size_t>(i * width + j)];
    };
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m - 1; j >= 0; --j) {
            at(i, j) = a[static_cast<std::size_t>(i)] == b[static_cast<std::size_t>(j)]
                           ? at(i + 1, j + 1) + 1
                           : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    Alignment alignment;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n && j < m) {
        if (a[static_cast<std::size_t>(i)] == b[static_cast<std::size_t>(j)]) {
            alignment.emplace_back(i++, j++);
        } else if (at(i + 1, j) < at(i, j + 1)) {
            ++j;
        } else {
            ++i;
        }
    }
    return alignment;
}

QStringList tokenWindows(const QStringList& list, qsizetype size) {
    QStringList windows;
    if (size <= 0 || list.size() < size) return windows;
    for (qsizetype i = 0; i + size <= list.size(); ++i) windows.append(list.mid(i, size).join(QChar(0x1F)));
    return windows;
}

std::map<QString, qsizetype> counts(const QStringList& values) {
    std::map<QString, qsizetype> result;
    for (const QString& value : values) ++result[value];
    return result;
}

qsizetype longestIncreasingSubsequenceLength(const std::vector<qsizetype>& values) {
    std::vector<qsizetype> tails;
    for (qsizetype x : values) {
        const auto it = std::lower_bound(tails.begin(), tails.end(), x);
        if (it == tails.end()) {
            tails.push_back(x);
        } else {
            *it = x;
        }
    }
    return static_cast<qsizetype>(tails.size());
}

std::optional<double> orderedUniqueWindowCoverage(const QStringList& original, const QStringList& current) {
    const QStringList wo = tokenWindows(original, 3);
    const QStringList wc = tokenWindows(current, 3);
    if (wo.size() < 8 || wc.size() < 8) return std::nullopt;
    const auto co = counts(wo);
    const auto cc = counts(wc);
    std::map<QString, qsizetype> uniqueInCurrent;
    for (qsizetype k = 0; k < wc.size(); ++k) {
        if (cc.at(wc[k]) == 1) uniqueInCurrent.emplace(wc[k], k);
    }
    qsizetype unique = 0;
    std::vector<qsizetype> positions;
    for (const QString& window : wo) {
        if (co.at(window) != 1) continue;
        ++unique;
        if (const auto it = uniqueInCurrent.find(window); it != uniqueInCurrent.end()) positions.push_back(it->second);
    }
    if (unique < 8) return std::nullopt;
    return static_cast<double>(longestIncreasingSubsequenceLength(positions)) / static_cast<double>(unique);
}

bool isSafeCurrentSpan(const QString& currentText, const QString& insertedText) {
    const QString c = semanticNormalized(currentText);
    const QString a = semanticNormalized(insertedText);
    if (a == c) return true;
    const QStringList original = tokens(a);
    const QStringList current = tokens(c);
    const auto g = static_cast<double>(original.size());
    const auto h = static_cast<double>(current.size());
    if (original.isEmpty() || current.isEmpty()) return false;
    if (original.size() >= 2 && current.size() >= 2) {
        const auto l = static_cast<double>(orderedTokenAlignment(original, current).size());
        if (l > 0) {
            const double recall = l / g;
            const double dice = 2 * l / (g + h);
            if (std::max(original.size(), current.size()) >= 24) {
                if (const auto coverage = orderedUniqueWindowCoverage(original, current)) {
                    return recall >= 0.45 && dice >= 0.35 && *coverage >= 0.32;
                }
                return recall >= 0.65 && dice >= 0.55 && characterSimilarity(a, c) >= 0.82;
            }
            if (recall >= 0.55 && dice >= 0.42) return true;
            if (recall >= 0.45) return characterSimilarity(a, c) >= 0.72;
            return false;
        }
    }
    return characterSimilarity(a, c) >= 0.72;
}

double pastePrefixScore(const QString& prefix, const QString& inserted) {
    const QString insertedForm = semanticNormalized(inserted);
    const QString prefixForm = semanticNormalized(prefix);
    const QStringList original = tokens(insertedForm);
    const QStringList current = tokens(prefixForm);
    const auto e = static_cast<double>(original.size());
    const auto f = static_cast<double>(current.size());
    if (original.isEmpty() || current.isEmpty()) return 0;
    const auto l = static_cast<double>(orderedTokenAlignment(original, current).size());
    const double s = characterSimilarity(insertedForm, prefixForm);
    return 1.4 * l / e + 2 * l / (e + f) + 0.9 * s - 0.18 * std::max(f - e, 0.0) / std::max(e, 1.0);
}

} // namespace vesk::PasteSpanLocator
