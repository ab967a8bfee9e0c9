#include "VeskKit/Paste/PasteboardAccess.h"

#include "VeskKit/Paste/ChromiumWebCustomData.h"

#include "VeskKit/Clipboard/PasteboardWriting.h"

#include <algorithm>

namespace vesk {

namespace {

// Read and written only under the access lock.
std::int64_t g_transientProbeDepth = 0;

} // namespace

std::recursive_mutex& PasteboardAccess::lock() {
    static std::recursive_mutex* const mutex = new std::recursive_mutex; // lives for the process
    return *mutex;
}

std::int64_t PasteboardAccess::writeString(const QString& text, const QStringList& types,
                                           platform::Pasteboard& pasteboard) {
    std::lock_guard guard(lock());
    pasteboard.clearContents();
    for (const QString& type : types) pasteboard.setData(QByteArray(), type);
    pasteboard.setString(text);
    return pasteboard.changeCount();
}

std::int64_t PasteboardAccess::writePayload(const PastePayload& payload, platform::Pasteboard& pasteboard) {
    std::lock_guard guard(lock());
    pasteboard.clearContents();
    pasteboard.writeItems({VeskPasteboardWriter::userPayloadItem(payload)});
    return pasteboard.changeCount();
}

bool PasteboardAccess::isTransientProbeActive() {
    std::lock_guard guard(lock());
    return g_transientProbeDepth > 0;
}

void PasteboardAccess::beginTransientProbe() {
    std::lock_guard guard(lock());
    ++g_transientProbeDepth;
}

void PasteboardAccess::endTransientProbe() {
    std::lock_guard guard(lock());
    g_transientProbeDepth = std::max<std::int64_t>(0, g_transientProbeDepth - 1);
}

// MARK: Writer

const QStringList& VeskPasteboardWriter::transientVoiceNoteTypes() {
    static const QStringList types{VeskPasteboardType::transient, VeskPasteboardType::voiceNote};
    return types;
}

platform::PasteboardItem VeskPasteboardWriter::payloadItem(const PastePayload& payload, const QStringList& markerTypes,
                                                           bool includePlainText) {
    platform::PasteboardItem item;
    if (includePlainText) item.setData(QString::fromLatin1(platform::pasteboardType::string), payload.plainText.toUtf8());
    if (payload.html) item.setData(QString::fromLatin1(platform::pasteboardType::html), payload.html->toUtf8());
    if (payload.rtfData) item.setData(QString::fromLatin1(platform::pasteboardType::rtf), *payload.rtfData);
    if (payload.chromiumWebCustomData) {
        item.setData(QString::fromLatin1(ChromiumWebCustomData::pasteboardType),
                     ChromiumWebCustomData::encode(*payload.chromiumWebCustomData));
    }
    for (const QString& marker : markerTypes) item.setData(marker, QByteArray());
    return item;
}

platform::PasteboardItem VeskPasteboardWriter::transientPayloadItem(const PastePayload& payload) {
    return payloadItem(payload, transientVoiceNoteTypes(), !payload.omitsTransientPlainText);
}

platform::PasteboardItem VeskPasteboardWriter::userPayloadItem(const PastePayload& payload) {
    return payloadItem(payload, {}, true);
}

std::optional<std::int64_t> VeskPasteboardWriter::writeTransientVoiceNote(const QString& text,
                                                                          PasteboardWriting& pasteboard) {
    if (text.isEmpty()) return std::nullopt;
    return pasteboard.write(text, transientVoiceNoteTypes());
}

} // namespace vesk
