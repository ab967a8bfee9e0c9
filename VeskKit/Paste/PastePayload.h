#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

namespace vesk {

// A self-contained document, or a fragment that joins the text around the
// insertion point.
enum class PasteNativeContentScope { document, inlineFragment };

// What is delivered into a host: plain text plus the rich flavours and
// application-specific data a target expects.
struct PastePayload {
    QString plainText{};
    std::optional<QString> html{};
    std::optional<QByteArray> rtfData{};
    // Chromium web custom data entries ("slack/texty" holds delta JSON);
    // never an empty map.
    std::optional<std::map<QString, QString>> chromiumWebCustomData{};
    std::optional<QString> canonicalMarkdown{};
    PasteNativeContentScope nativeContentScope = PasteNativeContentScope::document;
    std::optional<QString> authoredHTMLFragment{};
    // The transient pasteboard item then carries no plain-text flavour.
    bool omitsTransientPlainText = false;
    bool isPlainSlackTextyDictationCarrier = false;

    PastePayload() = default;
    PastePayload(QString plainText, std::optional<QString> html, std::optional<QByteArray> rtfData,
                 std::optional<std::map<QString, QString>> chromiumWebCustomData,
                 std::optional<QString> canonicalMarkdown, PasteNativeContentScope nativeContentScope,
                 std::optional<QString> authoredHTMLFragment);

    static PastePayload plain(const QString& text) {
        PastePayload payload;
        payload.plainText = text;
        return payload;
    }

    bool hasOnlyPlainText() const { return !html && !rtfData && !chromiumWebCustomData; }

    bool operator==(const PastePayload&) const = default;
};

} // namespace vesk
