#include "VeskKit/Clipboard/PasteboardWriting.h"

#include "VeskKit/Paste/PasteboardAccess.h"
#include "VeskKit/Paste/Paster.h"

namespace vesk {

namespace {

QCoro::Task<std::optional<std::int64_t>> writeText(PasteboardWriting* writer, QString text, QStringList types) {
    co_return writer->write(text, types);
}

QCoro::Task<std::optional<std::int64_t>> writePayloadThrough(PasteboardWriting* writer, PastePayload payload) {
    co_return writer->writePayload(payload);
}

} // namespace

std::optional<std::int64_t> PasteboardWriting::writePayload(const PastePayload& payload) {
    return write(payload.plainText, VeskPasteboardWriter::transientVoiceNoteTypes());
}

std::int64_t GeneralPasteboard::changeCount() {
    return PasteboardAccess::sync([&] { return m_pasteboard.changeCount(); });
}

std::optional<QString> GeneralPasteboard::readString() {
    return PasteboardAccess::sync([&] { return m_pasteboard.string(); });
}

bool GeneralPasteboard::hasType(const QString& type) {
    return PasteboardAccess::sync([&] { return m_pasteboard.types().contains(type); });
}

std::optional<std::int64_t> GeneralPasteboard::write(const QString& text, const QStringList& types) {
    return PasteboardAccess::writeString(text, types, m_pasteboard);
}

std::optional<std::int64_t> GeneralPasteboard::writePayload(const PastePayload& payload) {
    return PasteboardAccess::sync([&]() -> std::optional<std::int64_t> {
        m_pasteboard.clearContents();
        if (!m_pasteboard.writeItems({VeskPasteboardWriter::transientPayloadItem(payload)})) return std::nullopt;
        return m_pasteboard.changeCount();
    });
}

void installPublicationHandlers(Paster& paster, PasteboardWriting& writer) {
    paster.setClipboardPublicationHandlers(
        [&writer](const QString& text, const QStringList& types) { return writeText(&writer, text, types); },
        [&writer](const PastePayload& payload) { return writePayloadThrough(&writer, payload); });
}

} // namespace vesk
