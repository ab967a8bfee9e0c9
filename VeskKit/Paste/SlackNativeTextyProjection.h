#pragma once

#include "VeskKit/Paste/QuillDelta.h"
#include "VeskKit/Selection/HostFieldSignature.h"
#include "VeskKit/Selection/RichSelectionCapture.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vesk {

// A "slack/texty" document holding the composer's own emoji (embedded
// objects chosen by shortcode), read under strict limits into three
// parallel Deltas: the shortcode as text, U+FFFC as the selected text shows
// it, and two line breaks as the full value shows it.
struct SlackNativeTextyProjection {
    static constexpr qsizetype maxJSONBytes = 256000;
    static constexpr qsizetype maxOps = 4096;
    static constexpr qsizetype maxEmoji = 32;
    static constexpr qsizetype maxShortcodeBytes = 128;
    static constexpr qsizetype maxDictationLength = 40000;

    QuillDelta semantic;
    QuillDelta selectedAX;
    QuillDelta fullAX;
    QStringList emojiAliases;

    bool operator==(const SlackNativeTextyProjection&) const = default;

    // Nothing for a document without native emoji, as for any refusal.
    static std::optional<SlackNativeTextyProjection> decode(const QString& json);
    // The first Chromium custom data payload whose "slack/texty" decodes.
    static std::optional<SlackNativeTextyProjection> decode(const std::vector<AppSpecificPasteboardPayload>& payloads);

    bool provesWholeSelection(const QString& copiedText, const QString& fullValue, const QString& selectedText,
                              const TextRange& range) const;
    // The field shows exactly the unformatted document, each emoji as its
    // shortcode or as the Unicode emoji.
    bool provesLiteralDictation(const QString& text) const;

    static bool mayContainNativeEmoji(const QString& text);

    // Shortcode (with colons) to emoji text; built once.
    static const QHash<QString, QString>& unicodeByAlias();

private:
    static const char* shortcodeTable();
};

} // namespace vesk
