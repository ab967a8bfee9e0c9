#pragma once

#include "VeskKit/ScreenContext/FocusedFieldWire.h"

#include <QSet>
#include <QString>

#include <optional>

namespace vesk {

// Whether the focused field of Cursor (or Windsurf) is its chat input rather
// than its code editor, a terminal panel or another input: only there is a
// text with file tags written in segments.
class CursorChatDetector {
public:
    CursorChatDetector() = delete;

    static const QSet<QString>& cursorBundleIDs();
    static bool isCursorBundleID(const std::optional<QString>& bundleID);
    static bool isSupportedIDE(const std::optional<QString>& bundleID, const std::optional<QString>& appLocalizedName);
    static bool isCursorChatInput(const std::optional<QString>& bundleID,
                                  const std::optional<FocusedFieldWire>& focusedField);

private:
    static QString metadataHaystack(const FocusedFieldWire& field);
    static bool looksLikeTerminal(const FocusedFieldWire& field);
    static bool looksLikeChatComposer(const FocusedFieldWire& field);
    static bool looksLikeCodeEditor(const FocusedFieldWire& field);
    static bool isMinimalComposerBuffer(const FocusedFieldWire& field);
};

} // namespace vesk
