#include "VeskKit/Clipboard/PasteboardWriting.h"

#include "VeskKit/Paste/PasteboardAccess.h"

namespace vesk {

std::optional<std::int64_t> GeneralPasteboardWriter::write(const QString& text, const QStringList& types) {
    return PasteboardAccess::writeString(text, types, m_pasteboard);
}

} // namespace vesk
