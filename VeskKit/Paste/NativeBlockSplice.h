#pragma once

#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <optional>

namespace vesk {

// A host's own HTML with one run of its blocks (or inline rows) replaced,
// every byte around the run kept as the host wrote it.
struct NativeBlockSplice {
    QString html;
    QString canonicalMarkdown;
    QString sourceCanonicalMarkdown;
    QString sourcePrefixHTML;
    QString sourceSuffixHTML;

    bool operator==(const NativeBlockSplice&) const = default;

    // The range to replace in the field's text: the core, widened to the
    // start of its line when the host shows the replaced block's own list
    // marker there.
    std::optional<TextRange> nativeReplacementRange(const QString& fullText, const TextRange& selectedCore) const;
};

// Whether the selected Markdown is a stretch of the whole document's Markdown
// (nested content indented) or of the copied fragment on its own.
enum class NativeSelectionMarkdownCoordinates { document, copiedFragment };

// How a piece of native HTML is read as Markdown.
enum class NativeBlockInlineProjection { literal, claudeComposerSource, claudeLiteralParagraphRows };

namespace HTMLToDelta {

// The one run of sibling blocks whose Markdown is the selection, replaced by
// the replacement's body; nothing when there is no such run or a second one.
// HTML without blocks goes to the inline row splice (literal projection).
std::optional<NativeBlockSplice> replacingUniqueNativeBlockRange(const QString& html, const QString& selectedMarkdown,
                                                                 const QString& replacementHTML,
                                                                 const std::optional<QString>& replacementMarkdown,
                                                                 NativeSelectionMarkdownCoordinates coordinates,
                                                                 NativeBlockInlineProjection projection);

// The one run of whole inline rows (separated by <br>) whose Markdown is the
// selection, replaced by the replacement's rows, proven in the plain text.
std::optional<NativeBlockSplice> replacingUniqueNativeInlineRows(const QString& html, const QString& selectedMarkdown,
                                                                 const QString& replacementHTML,
                                                                 const std::optional<QString>& replacementMarkdown);

} // namespace HTMLToDelta

} // namespace vesk
