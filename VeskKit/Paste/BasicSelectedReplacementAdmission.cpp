#include "VeskKit/Paste/BasicSelectedReplacementAdmission.h"

#include "VeskKit/Paste/ConstrainedMarkdown.h"

namespace vesk::BasicSelectedReplacementAdmission {

std::optional<QString> basicPlainText(const QString& text) {
    if (text.isEmpty() || text.size() > 40000) return std::nullopt;
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(u'\r', u'\n').replace(QChar(0x2028), u'\n').replace(QChar(0x2029), u'\n');
    const QuillDelta delta = ConstrainedMarkdown::parse(normalized);
    for (const QuillOp& op : delta.ops) {
        if (!op.attributes.empty()) return std::nullopt;
    }
    return delta.plainText();
}

} // namespace vesk::BasicSelectedReplacementAdmission
