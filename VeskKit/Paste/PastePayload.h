#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

namespace vesk {

enum class PasteNativeContentScope { document, inlineFragment };

// What is delivered into a host: plain text plus the rich flavours and
// application-specific data a target expects.
struct PastePayload {
    QString plainText{};
    std::optional<QString> html{};
    std::optional<QByteArray> rtfData{};
    std::optional<std::map<QString, QString>> chromiumWebCustomData{};
    std::optional<QString> canonicalMarkdown{};
    PasteNativeContentScope nativeContentScope = PasteNativeContentScope::document;
    std::optional<QString> authoredHTMLFragment{};
    // The transient pasteboard item then carries no plain-text flavour.
    bool omitsTransientPlainText = false;
    bool isPlainSlackTextyDictationCarrier = false;

    static PastePayload plain(const QString& text) {
        PastePayload payload;
        payload.plainText = text;
        return payload;
    }

    bool operator==(const PastePayload&) const = default;
};

// Chromium's web custom data flavour ("org.chromium.web-custom-data"): a
// pickled map from type name to text.
namespace ChromiumWebCustomData {
inline constexpr const char* pasteboardType = "org.chromium.web-custom-data";
QByteArray encode(const std::map<QString, QString>& entries);
} // namespace ChromiumWebCustomData

} // namespace vesk
