#pragma once

#include "Platform/Pasteboard.h"
#include "VeskKit/Paste/PastePayload.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace vesk {

class Paster;

// A writer of text onto a pasteboard; gives the change count after the
// write, or none when it could not write.
class PasteboardWriting {
public:
    virtual ~PasteboardWriting() = default;
    virtual std::optional<std::int64_t> write(const QString& text, const QStringList& types) = 0;
    // Writes the payload's transient item, the one a publication receipt
    // is compared with.
    virtual std::optional<std::int64_t> writeTransientPayload(const PastePayload& payload) = 0;
};

// Writes onto a platform pasteboard through the pasteboard access lock.
class GeneralPasteboardWriter final : public PasteboardWriting {
public:
    explicit GeneralPasteboardWriter(platform::Pasteboard& pasteboard) : m_pasteboard(pasteboard) {}
    std::optional<std::int64_t> write(const QString& text, const QStringList& types) override;
    std::optional<std::int64_t> writeTransientPayload(const PastePayload& payload) override;

private:
    platform::Pasteboard& m_pasteboard;
};

// Installs publication handlers on the paster that write through `writer`,
// so that every publication really lands on the pasteboard and is proven by
// its change count. `writer` must outlive the paster's pastes.
void installPublicationHandlers(Paster& paster, PasteboardWriting& writer);

} // namespace vesk
