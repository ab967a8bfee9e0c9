#pragma once

#include "Platform/Pasteboard.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace vesk {

// A writer of text onto a pasteboard; gives the change count after the
// write, or none when it could not write.
class PasteboardWriting {
public:
    virtual ~PasteboardWriting() = default;
    virtual std::optional<std::int64_t> write(const QString& text, const QStringList& types) = 0;
};

// Writes onto a platform pasteboard through the pasteboard access lock.
class GeneralPasteboardWriter final : public PasteboardWriting {
public:
    explicit GeneralPasteboardWriter(platform::Pasteboard& pasteboard) : m_pasteboard(pasteboard) {}
    std::optional<std::int64_t> write(const QString& text, const QStringList& types) override;

private:
    platform::Pasteboard& m_pasteboard;
};

} // namespace vesk
