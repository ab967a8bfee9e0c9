#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

namespace vesk {

// A self-contained document, or a fragment that joins the text around the
// insertion point.
enum class PasteNativeContentScope { document, inlineFragment };

// The plain text of a write with its optional rich flavours and delivery
// hints.
struct PastePayload {
    QString plainText;
    std::optional<QString> html;
    std::optional<QByteArray> rtfData;
    // Chromium web custom data entries ("slack/texty" holds delta JSON);
    // never an empty map.
    std::optional<std::map<QString, QString>> chromiumWebCustomData;
    std::optional<QString> canonicalMarkdown;
    PasteNativeContentScope nativeContentScope = PasteNativeContentScope::document;
    std::optional<QString> authoredHTMLFragment;
    bool omitsTransientPlainText = false;
    bool isPlainSlackTextyDictationCarrier = false;

    PastePayload(QString plainText, std::optional<QString> html, std::optional<QByteArray> rtfData,
                 std::optional<std::map<QString, QString>> chromiumWebCustomData,
                 std::optional<QString> canonicalMarkdown, PasteNativeContentScope nativeContentScope,
                 std::optional<QString> authoredHTMLFragment);

    bool hasOnlyPlainText() const { return !html && !rtfData && !chromiumWebCustomData; }

    bool operator==(const PastePayload&) const = default;
};

} // namespace vesk
