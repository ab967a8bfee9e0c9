#pragma once

#include "VeskKit/Paste/PastePayload.h"
#include "VeskKit/Paste/SurfaceProfile.h"

#include <QString>

#include <optional>

namespace vesk {

// Payloads for what is written into a host.
class RichPastePayloadBuilder {
public:
    RichPastePayloadBuilder() = delete;

    // The payload a literal dictation of `text` is written with on this
    // surface; absent when the plain text needs nothing more.
    static std::optional<PastePayload> literalDictationPayload(const QString& text, const SurfaceProfile& profile);
    // The payload authored Markdown is written with on this surface. So far
    // the plain text of the authored document only.
    static PastePayload authoredPayload(const QString& markdown, const SurfaceProfile& profile,
                                        bool allowPrivateAdapters, const QString& leadingBoundaryText,
                                        const QString& trailingBoundaryText, bool preferHostPlainProse);
    // Literal text as one open ProseMirror paragraph with hard breaks.
    static std::optional<PastePayload> claudeLiteralTextPayload(const QString& text);
};

} // namespace vesk
