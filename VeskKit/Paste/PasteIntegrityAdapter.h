#pragma once

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Paste/PastePayload.h"
#include "VeskKit/Paste/PasteStructuralDocument.h"
#include "VeskKit/Paste/SurfaceProfile.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <map>
#include <optional>

namespace vesk {

// The surface family whose verification rules apply to a paste.
enum class PasteIntegrityAdapterKind {
    generic,
    slackTexty,
    developerChat,
    nativeRich,
    browserRich,
    blockDocument,
    codeEditor,
    table,
    terminal,
};

QString rawValue(PasteIntegrityAdapterKind kind);
template <>
std::optional<PasteIntegrityAdapterKind> fromRaw<PasteIntegrityAdapterKind>(QStringView raw);

// How strictly one paste's result may be read back: which line-break
// differences are forgiven, which evidence counts, how the host shows list
// depth, and the block structure the paste must produce.
struct PasteIntegrityAdapter {
    PasteIntegrityAdapterKind kind = PasteIntegrityAdapterKind::generic;
    bool allowsSingleTerminalNewline = false;
    bool allowsIndependentTextReadback = false;
    bool allowsCollapsedParagraphSeparators = false;
    bool allowsNativeCanonicalReadback = false;
    bool allowsNativeSourceReadback = false;
    bool requiresExactLiteralReadback = false;
    int listRootIndentColumns = 0;
    int listIndentColumnsPerLevel = 2;
    // Hosts that show list depth by glyph: the depth of each glyph.
    std::map<QString, int> listBulletGlyphLevels;
    std::optional<PasteStructuralDocument> structuralExpectation;

    PasteIntegrityAdapter() = default;
    // Clamps the root to 0 or more, the columns per level to 1 or more and
    // every glyph level to 0 or more.
    PasteIntegrityAdapter(PasteIntegrityAdapterKind kind, bool allowsSingleTerminalNewline,
                          bool allowsIndependentTextReadback, bool allowsCollapsedParagraphSeparators,
                          bool allowsNativeCanonicalReadback, bool allowsNativeSourceReadback,
                          bool requiresExactLiteralReadback, int listRootIndentColumns, int listIndentColumnsPerLevel,
                          std::map<QString, int> listBulletGlyphLevels,
                          std::optional<PasteStructuralDocument> structuralExpectation);

    bool operator==(const PasteIntegrityAdapter&) const = default;

    bool acceptsProseNewlineReadback() const;
};

// Chooses the adapter of a paste from the target's profile and the payload.
class PasteIntegrityAdapterResolver {
public:
    PasteIntegrityAdapterResolver() = delete;

    static PasteIntegrityAdapter resolve(const SurfaceProfile& profile, const std::optional<PastePayload>& payload);
    static PasteIntegrityAdapter resolve(const HostFieldSignature& fieldSignature,
                                         const std::optional<PastePayload>& payload);
};

} // namespace vesk
