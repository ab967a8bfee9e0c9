#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vesk {

// One application-specific pasteboard flavour of a copy, kept bounded.
struct AppSpecificPasteboardPayload {
    QString type;
    qint64 byteCount = 0;
    QString sha256Hex;
    QByteArray data;
    // `data` holds only a prefix of the flavour.
    bool isTruncated = false;

    bool operator==(const AppSpecificPasteboardPayload&) const = default;
};

// A native paragraph selection as the host showed and copied it.
struct NativeParagraphSelectionReceipt {
    QString selectedAXText;
    QString copiedPlainText;
    QString html;

    bool operator==(const NativeParagraphSelectionReceipt&) const = default;
};

// One copy-based capture of a host selection or whole field: what the copy
// put on the pasteboard.
struct RichSelectionCapture {
    std::optional<QString> copiedPlainText;
    // A copied plain text that contradicted the expected text.
    std::optional<QString> mismatchedCopiedPlainText;
    QStringList richTextTypes;
    bool hasAttributedString = false;
    bool hasRTF = false;
    bool hasHTML = false;
    QStringList appSpecificTypes;
    std::vector<AppSpecificPasteboardPayload> appSpecificPayloads;
    std::optional<QString> sourceIntegration;
    // Present only when the HTML flavour could be read.
    std::optional<QString> html;
    std::optional<QString> rtfBase64;
    std::optional<NativeParagraphSelectionReceipt> nativeParagraphSelectionReceipt;

    bool operator==(const RichSelectionCapture&) const = default;
};

} // namespace vesk
