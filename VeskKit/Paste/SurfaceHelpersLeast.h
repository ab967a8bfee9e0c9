#pragma once

// THE LEAST of the surface-profile helpers that the Markdown and span code
// needs, until the surface profiles land; replace these with the real ones.

#include "VeskKit/Paste/QuillDelta.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vesk {

enum class EditableSurfaceKind {
    generic, slackComposer, cursorMonacoEditor, cursorChatComposer, cursorUnknownEditable, vsCodeMonacoEditor,
    vsCodeChatComposer, vsCodeAgentComposer, vsCodeUnknownEditable, codexComposer, claudeComposer,
    whatsAppComposer, discordComposer, gmailComposer, appleMailComposer, notionPageEditor, wordDocument,
    obsidianMarkdownEditor, plainTextDocument, opaqueTextEditor, browserContentEditable, terminal,
};

enum class PasteIntegrityAdapterKind {
    generic, slackTexty, developerChat, nativeRich, browserRich, blockDocument, codeEditor, table, terminal,
};

// A surface's integrity rules; only the members span verification reads.
struct PasteIntegrityAdapter {
    PasteIntegrityAdapterKind kind = PasteIntegrityAdapterKind::generic;
    bool allowsSingleTerminalNewline = false;
    bool allowsNativeCanonicalReadback = false;
    bool allowsNativeSourceReadback = false;

    bool acceptsProseNewlineReadback() const;
};

enum class SurfaceAdapter { slackTexty, claudeProseMirror, whatsAppMarkup, discordMarkdown, notionMarkdown, cursorFileTag };

struct SurfaceSignals {
    QString bundleID;
    std::optional<QString> axRole;
    std::optional<QString> axSubrole;
    std::optional<HostFieldSignature> fieldSignature;
    std::optional<QString> editableValue;
};

struct SurfaceProfile {
    std::vector<SurfaceAdapter> adapters;
};

namespace SurfaceProfileResolver {
// The least: the Claude desktop composer is the ProseMirror surface.
SurfaceProfile resolve(const SurfaceSignals& surfaceSignals);
} // namespace SurfaceProfileResolver

enum class PasteStructuralReadbackMatch { matched, unobservable, mismatched };

// The least structural document: one row per Delta line; a readback matches
// when its rows are the lines' texts exactly (one terminal line break aside).
struct PasteStructuralDocument {
    QStringList rows;

    static std::optional<PasteStructuralDocument> from(const QuillDelta& delta);
    PasteStructuralReadbackMatch readbackMatch(const QString& readback, const PasteIntegrityAdapter& adapter) const;
};

namespace BasicSelectedReplacementAdmission {

// The plain text of constrained Markdown made only of plain paragraphs (or
// empty rows) without inline formatting; nothing for an empty text, one over
// 40000 UTF-16 units, or any other structure.
std::optional<QString> basicPlainText(const QString& text);

} // namespace BasicSelectedReplacementAdmission

// What SlackTextyAXListDialect will answer once completed there.
namespace SlackTextyAXListDialectLeast {

// Every list marker glyph of the composer's accessibility text becomes "\n".
QString replacingMarkersWithLineBreaks(const QString& text);

struct RenderedOrderedRow {
    int level = 0;
    QString ordinal;
    QString body;
};
// "1." (level 0), "a." (level 1) or "iv." (level 2) rows, ")" as well.
std::optional<RenderedOrderedRow> renderedOrderedRow(const QString& row);

} // namespace SlackTextyAXListDialectLeast

} // namespace vesk
