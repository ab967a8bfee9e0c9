#include "VeskKit/Paste/CanonicalMarkdownProjector.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/ClaudeComposerInlineSource.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/BasicSelectedReplacementAdmission.h"
#include "VeskKit/Paste/PasteIntegrityAdapter.h"
#include "VeskKit/Paste/PasteStructuralDocument.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"
#include "VeskKit/Paste/SurfaceProfile.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"
#include "VeskKit/Paste/TextCharacters.h"

#include <unicode/uchar.h>

#include <map>
#include <set>

namespace vesk::CanonicalMarkdownProjector {

namespace {

enum class ValidationRowKind { paragraph, bullet, ordered };

struct ValidationRow {
    ValidationRowKind kind = ValidationRowKind::paragraph;
    std::int64_t indent = 0;
    std::optional<std::int64_t> number;
    QString text;
    bool markerWasVisible = false;
    QString rawText;
    std::optional<QString> alternateText;
};

QString normalizedLineBreaks(const QString& text) {
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(u'\r', u'\n');
    return result;
}

std::set<QString> comparisonForms(const QString& text, const QString& bundleID) {
    QString form = nfc(normalizedLineBreaks(text));
    if (bundleID == kSlackBundleID) form = SlackTextyAXListDialect::replacingMarkersWithLineBreaks(form);
    std::set<QString> forms{form};
    if (form.endsWith(u'\n')) forms.insert(form.chopped(1));
    return forms;
}

bool shareMember(const std::set<QString>& a, const std::set<QString>& b) {
    for (const QString& form : a) {
        if (b.count(form)) return true;
    }
    return false;
}

// Only ASCII digits read as a number, within 64 bits.
std::optional<std::int64_t> decimalNumber(const QStringList& digits) {
    std::int64_t value = 0;
    for (const QString& c : digits) {
        if (c.size() != 1 || c[0] < u'0' || c[0] > u'9') return std::nullopt;
        const int digit = c[0].unicode() - u'0';
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool isNumericCharacter(const QString& character) {
    const auto scalars = character.toUcs4();
    return !scalars.isEmpty()
           && u_getIntPropertyValue(static_cast<UChar32>(scalars.front()), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::optional<ValidationRow> validationRow(const QString& line, const QString& bundleID) {
    if (line.isEmpty()) return std::nullopt;
    if (bundleID == kSlackBundleID) {
        if (const auto rendered = SlackTextyAXListDialect::renderedOrderedRow(line)) {
            ValidationRow row{ValidationRowKind::ordered, rendered->level, std::nullopt,
                              trimmedHorizontal(rendered->text), true, line, std::nullopt};
            // Only a decimal marker states its number.
            if (rendered->level == 0) row.number = rendered->ordinal;
            return row;
        }
    }
    qsizetype width = 0;
    qsizetype start = 0;
    while (start < line.size() && (line[start] == u' ' || line[start] == u'\t')) {
        width += line[start] == u'\t' ? 2 : 1;
        ++start;
    }
    const QString rest = line.mid(start);
    if (rest.isEmpty()) return std::nullopt;
    const std::int64_t indent = width / 2;
    const QStringList chars = graphemeClusters(rest);
    static const QStringList bullets{QStringLiteral("-"), QStringLiteral("*"), QStringLiteral("+"),
                                     QStringLiteral("\u2022"), QStringLiteral("\u25e6"), QStringLiteral("\u25aa"),
                                     QStringLiteral("\u25a0")};
    if (chars.size() >= 2 && bullets.contains(chars[0]) && isWhitespaceCharacter(chars[1])) {
        QString text;
        for (qsizetype i = 1; i < chars.size(); ++i) text += chars[i];
        return ValidationRow{ValidationRowKind::bullet, indent, std::nullopt, trimmedHorizontal(text), true, line,
                             std::nullopt};
    }
    qsizetype run = 0;
    while (run < chars.size() && isNumericCharacter(chars[run])) ++run;
    if (run > 0 && run + 1 < chars.size() && (chars[run] == u"." || chars[run] == u")") && chars[run + 1] == u" ") {
        if (const auto number = decimalNumber(chars.mid(0, run))) {
            QString text;
            for (qsizetype i = run + 2; i < chars.size(); ++i) text += chars[i];
            return ValidationRow{ValidationRowKind::ordered, indent, number, text, true, line, std::nullopt};
        }
    }
    return ValidationRow{ValidationRowKind::paragraph, 0, std::nullopt, line, false, line, std::nullopt};
}

std::vector<ValidationRow> expectedRows(const QuillDelta& delta, bool claudeCanonicalSource) {
    std::vector<ValidationRow> rows;
    std::map<std::int64_t, std::int64_t> numbering;
    for (const DeltaLine& line : DeltaLine::lines(delta)) {
        QString text;
        std::optional<QString> alternate;
        if (claudeCanonicalSource && !isTrue(line.blockAttributes, QStringLiteral("code-block"))) {
            text = ClaudeComposerInlineSource::project(line.ops, false).inlineSource;
            alternate = ClaudeComposerInlineSource::project(line.ops, true).inlineSource;
        } else {
            for (const QuillOp& op : line.ops) text += op.insert;
        }
        if (text.isEmpty()) continue;
        const std::int64_t indent =
            std::max<std::int64_t>(intAttribute(line.blockAttributes, QStringLiteral("indent")).value_or(0), 0);
        const auto list = stringAttribute(line.blockAttributes, QStringLiteral("list"));
        if (list == u"ordered") {
            std::int64_t number = 1;
            if (const auto written = intAttribute(line.blockAttributes, QStringLiteral("vesk-list-number"))) {
                number = *written;
            } else if (const auto it = numbering.find(indent); it != numbering.end()) {
                number = it->second == std::numeric_limits<std::int64_t>::max() ? it->second : it->second + 1;
            }
            numbering[indent] = number;
            numbering.erase(numbering.upper_bound(indent), numbering.end());
            rows.push_back(ValidationRow{ValidationRowKind::ordered, indent, number, text, true, text, alternate});
        } else if (list) {
            numbering.erase(indent);
            rows.push_back(ValidationRow{ValidationRowKind::bullet, indent, std::nullopt, text, true, text, alternate});
        } else {
            numbering.clear();
            rows.push_back(ValidationRow{ValidationRowKind::paragraph, 0, std::nullopt, text, false, text, alternate});
        }
    }
    return rows;
}

bool rowsMatch(const ValidationRow& expected, const ValidationRow& visible, const QString& bundleID) {
    const auto sameText = [&expected](const QString& text) {
        const QString form = nfc(text);
        return form == nfc(expected.text) || (expected.alternateText && nfc(*expected.alternateText) == form);
    };
    if (bundleID == kClaudeBundleID && expected.kind == ValidationRowKind::paragraph && visible.markerWasVisible) {
        return sameText(visible.rawText);
    }
    if (!sameText(visible.text)) return false;
    if (!visible.markerWasVisible) return true;
    if (expected.kind != visible.kind) return false;
    if (expected.kind == ValidationRowKind::ordered && bundleID != kSlackBundleID) {
        return expected.number == visible.number;
    }
    return true;
}

} // namespace

bool plainTextMatchesVisibleText(const QString& plainText, const QString& visibleText, const QString& bundleID) {
    return shareMember(comparisonForms(plainText, bundleID), comparisonForms(visibleText, bundleID));
}

bool deltaMatchesVisibleText(const QuillDelta& delta, const QString& visibleText, const QString& bundleID,
                             bool claudeCanonicalSource) {
    if (plainTextMatchesVisibleText(delta.plainText(), visibleText, bundleID)) return true;
    const std::vector<ValidationRow> expected = expectedRows(delta, claudeCanonicalSource);
    QString visible = visibleText;
    if (bundleID == kSlackBundleID) visible = SlackTextyAXListDialect::replacingMarkersWithLineBreaks(visible);
    std::vector<ValidationRow> shown;
    for (const QString& line : normalizedLineBreaks(visible).split(u'\n')) {
        if (auto row = validationRow(line, bundleID)) shown.push_back(std::move(*row));
    }
    if (expected.size() != shown.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!rowsMatch(expected[i], shown[i], bundleID)) return false;
    }
    return true;
}

} // namespace vesk::CanonicalMarkdownProjector
