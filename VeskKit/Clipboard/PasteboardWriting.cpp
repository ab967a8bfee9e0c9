#include "VeskKit/Clipboard/PasteboardWriting.h"

#include "VeskKit/Paste/PasteboardAccess.h"
#include "VeskKit/Paste/Paster.h"

namespace vesk {

namespace {

QCoro::Task<std::optional<std::int64_t>> writeText(PasteboardWriting* writer, QString text, QStringList types) {
    co_return writer->write(text, types);
}

QCoro::Task<std::optional<std::int64_t>> writePayload(PasteboardWriting* writer, PastePayload payload) {
    co_return writer->writeTransientPayload(payload);
}

} // namespace

std::optional<std::int64_t> GeneralPasteboardWriter::write(const QString& text, const QStringList& types) {
    return PasteboardAccess::writeString(text, types, m_pasteboard);
}

std::optional<std::int64_t> GeneralPasteboardWriter::writeTransientPayload(const PastePayload& payload) {
    return PasteboardAccess::sync([&]() -> std::optional<std::int64_t> {
        m_pasteboard.clearContents();
        if (!m_pasteboard.writeItems({VeskPasteboardWriter::transientPayloadItem(payload)})) return std::nullopt;
        return m_pasteboard.changeCount();
    });
}

void installPublicationHandlers(Paster& paster, PasteboardWriting& writer) {
    paster.setClipboardPublicationHandlers(
        [&writer](const QString& text, const QStringList& types) { return writeText(&writer, text, types); },
        [&writer](const PastePayload& payload) { return writePayload(&writer, payload); });
}

} // namespace vesk
