#include "Orb/Engine/FlowEngine.h"

namespace vesk::app {

namespace {

QStringList words(const QString& text) {
    QStringList out;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A CR LF pair is one character of its own, not a line feed.
        const bool crlf = c == QLatin1Char('\n') && i > 0 && text[i - 1] == QLatin1Char('\r');
        if (!crlf && (c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\t'))) {
            if (!current.isEmpty())
                out << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        out << current;
    return out;
}

} // namespace

std::vector<TxToken> FlowEngine::diffTokens(const QString& before, const QString& after) {
    const QStringList b = words(before);
    const QStringList a = words(after);
    const auto n = static_cast<std::int64_t>(b.size());
    const auto m = static_cast<std::int64_t>(a.size());
    std::vector<TxToken> result;
    const auto word = [](const QString& w) { return w + QLatin1Char(' '); };
    if (n == 0 && m == 0)
        return result;
    if (n * m > 1000000) {
        for (const auto& w : a) result.emplace_back(TxTokenKind::same, word(w));
        return result;
    }
    // Words compare under canonical equivalence.
    QStringList bn;
    QStringList an;
    for (const auto& w : b) bn << w.normalized(QString::NormalizationForm_C);
    for (const auto& w : a) an << w.normalized(QString::NormalizationForm_C);
    const auto width = static_cast<std::size_t>(m + 1);
    std::vector<std::int32_t> table(static_cast<std::size_t>(n + 1) * width, 0);
    const auto at = [&](std::int64_t i, std::int64_t j) -> std::int32_t& {
        return table[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j)];
    };
    for (std::int64_t i = n - 1; i >= 0; --i)
        for (std::int64_t j = m - 1; j >= 0; --j)
            at(i, j) = bn[i] == an[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    std::int64_t i = 0;
    std::int64_t j = 0;
    while (i < n && j < m) {
        if (bn[i] == an[j]) {
            result.emplace_back(TxTokenKind::same, word(b[i]));
            ++i;
            ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            result.emplace_back(TxTokenKind::ins, word(a[j++]));
        } else {
            result.emplace_back(TxTokenKind::del, word(b[i++]));
        }
    }
    for (; i < n; ++i) result.emplace_back(TxTokenKind::del, word(b[i]));
    for (; j < m; ++j) result.emplace_back(TxTokenKind::ins, word(a[j]));
    return result;
}

std::optional<std::vector<TxTokenRow>> FlowEngine::tokens(const std::optional<QList<QList<TxTokenLite>>>& lite) {
    if (!lite)
        return std::nullopt;
    std::vector<TxTokenRow> rows;
    for (const auto& line : *lite) {
        TxTokenRow row;
        for (const auto& token : line) {
            const auto kind = fromRaw<TxTokenKind>(rawValue(token.kind));
            row.emplace_back(kind.value_or(TxTokenKind::same), token.text);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

QString FlowEngine::joinSpokenInstruction(const QStringList& parts) {
    QStringList kept;
    for (const auto& part : parts) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            kept << trimmed;
    }
    return kept.join(QLatin1Char(' '));
}

} // namespace vesk::app
