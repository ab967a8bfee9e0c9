#pragma once

#include "Platform/Pasteboard.h"
#include "VeskKit/Paste/PastePayload.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>
#include <optional>

namespace vesk {

class PasteboardWriting;

// Every pasteboard read or write of the process goes through one recursive
// lock, so that a publication, a restoration, a copy probe and the clipboard
// history never interleave their steps. Copy probes raise a depth counter
// while they run; restorations and the history wait while it is above zero.
class PasteboardAccess {
public:
    template <typename F>
    static auto sync(F&& body) {
        std::lock_guard guard(lock());
        return body();
    }

    // Clears, writes each type with empty data, then the text as plain text;
    // the change count read right after, whatever the write answered.
    static std::int64_t writeString(const QString& text, const QStringList& types, platform::Pasteboard& pasteboard);
    // Clears and writes the payload's user item (every flavour, no markers).
    static std::int64_t writePayload(const PastePayload& payload, platform::Pasteboard& pasteboard);

    static bool isTransientProbeActive();
    static void beginTransientProbe();
    // An unmatched end leaves the depth at zero.
    static void endTransientProbe();

    static std::recursive_mutex& lock();
};

// The system's own pasteboard types. A marker type is always written with
// empty data: only its presence matters.
namespace VeskPasteboardType {
inline const QString voiceNote = QStringLiteral("dev.tarnel.vesk.voice-note");
// The previous identifier of the same marker: read, never written.
inline const QString legacyVoiceNote = QStringLiteral("dev.tarnel.ostrel.voice-note");
inline const QString transient = QStringLiteral("org.nspasteboard.TransientType");
inline const QString restored = QStringLiteral("org.nspasteboard.RestoredType");
} // namespace VeskPasteboardType

// Builds the pasteboard item of a payload. The transient publication and
// the receipt that proves it must agree byte for byte, so both come from
// `transientPayloadItem`.
class VeskPasteboardWriter {
public:
    static const QStringList& transientVoiceNoteTypes();

    static platform::PasteboardItem transientPayloadItem(const PastePayload& payload);
    static platform::PasteboardItem userPayloadItem(const PastePayload& payload);
    // Nothing is written for an empty text.
    static std::optional<std::int64_t> writeTransientVoiceNote(const QString& text, PasteboardWriting& pasteboard);

    // Representations in this order: plain text (when included), HTML, RTF,
    // Chromium custom data, then the markers.
    static platform::PasteboardItem payloadItem(const PastePayload& payload, const QStringList& markerTypes,
                                                bool includePlainText);
};

} // namespace vesk
