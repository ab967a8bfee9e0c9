#pragma once

#include "Platform/Pasteboard.h"
#include "VeskKit/Paste/PastePayload.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace vesk {

class Paster;

// The pasteboard as the clipboard history reads it.
class PasteboardReading {
public:
    virtual ~PasteboardReading() = default;
    virtual std::int64_t changeCount() = 0;
    virtual std::optional<QString> readString() = 0;
    virtual bool hasType(const QString& type) = 0;
};

// A writer of the pasteboard; gives the change count after the write, or
// none when it could not write.
class PasteboardWriting {
public:
    virtual ~PasteboardWriting() = default;
    // Replaces the contents with `text` plus the marker types.
    virtual std::optional<std::int64_t> write(const QString& text, const QStringList& types) = 0;
    // Replaces the contents with the payload's transient item, the one a
    // publication receipt is compared with. A writer of text only writes the
    // plain text with the transient voice-note markers.
    virtual std::optional<std::int64_t> writePayload(const PastePayload& payload);
};

// The platform's general pasteboard, every access under the pasteboard lock.
class GeneralPasteboard final : public PasteboardReading, public PasteboardWriting {
public:
    explicit GeneralPasteboard(platform::Pasteboard& pasteboard) : m_pasteboard(pasteboard) {}

    std::int64_t changeCount() override;
    std::optional<QString> readString() override;
    bool hasType(const QString& type) override;

    std::optional<std::int64_t> write(const QString& text, const QStringList& types) override;
    std::optional<std::int64_t> writePayload(const PastePayload& payload) override;

private:
    platform::Pasteboard& m_pasteboard;
};

// Installs publication handlers on the paster that write through `writer`,
// so that every publication really lands on the pasteboard and is proven by
// its change count. `writer` must outlive the paster's pastes.
void installPublicationHandlers(Paster& paster, PasteboardWriting& writer);

} // namespace vesk
