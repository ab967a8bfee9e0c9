#pragma once

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Paste/QuillDelta.h"
#include "VeskKit/Paste/SurfaceProfile.h"
#include "VeskKit/Selection/RichSelectionCapture.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vesk {

// Which captured input a canonical Markdown text was projected from.
enum class CanonicalMarkdownSource {
    priorAuthoredMarkdown,
    priorAuthoredLiteralText,
    slackTexty,
    markdownSource,
    codeDocument,
    messagingMarkup,
    html,
    rtf,
    plainText,
};

QString rawValue(CanonicalMarkdownSource source);
template <>
std::optional<CanonicalMarkdownSource> fromRaw<CanonicalMarkdownSource>(QStringView raw);

struct CanonicalMarkdownProjection {
    QString markdown;
    CanonicalMarkdownSource source = CanonicalMarkdownSource::plainText;
    bool operator==(const CanonicalMarkdownProjection&) const = default;
};

// What was captured from one host field: what it shows, what a copy of it
// produced, and what this system authored into it earlier.
struct CanonicalMarkdownCaptureInput {
    QString visibleText;
    QString bundleID;
    std::optional<EditableSurfaceKind> surfaceKind;
    std::optional<QString> codeLanguage;
    std::optional<QString> sourcePlainText;
    std::optional<QString> sourceHTML;
    std::optional<QString> sourceRTFBase64;
    std::vector<AppSpecificPasteboardPayload> appSpecificPayloads;
    std::optional<QString> priorAuthoredMarkdown;
    std::optional<QString> priorAuthoredLiteralText;
    // The whole field's visible text when `visibleText` is a selection in it.
    std::optional<QString> canonicalWholeFieldVisibleText;

    bool operator==(const CanonicalMarkdownCaptureInput&) const = default;
};

// Projections of host field contents to canonical Markdown and their
// comparison with what hosts show.
namespace CanonicalMarkdownProjector {

// MARK: Projection

inline const QString kSafariBundleID = QStringLiteral("com.apple.Safari");
// Claude HTML above this many UTF-8 bytes is never matched.
inline constexpr qsizetype kMaxCandidateHTMLBytes = 400000;

// The captured sources tried in a fixed order, each accepted only where it
// matches what the field shows; the visible text itself is the last resort.
CanonicalMarkdownProjection project(const CanonicalMarkdownCaptureInput& input);
// Whether a candidate canonical Markdown is what the field shows.
bool candidateMatchesVisibleText(const QString& markdown, const QString& visibleText, const QString& bundleID,
                                 const std::optional<QString>& sourceHTML);

// MARK: Document normal form

// Lists indented by nesting depth, "-" bullets and "." delimiters, NFC, one
// final line break dropped.
QString normalizedCanonicalDocument(const QString& markdown);
// List rows re-indented by depth; blank rows inside lists removed.
QString normalizedSemanticListLayout(const QString& markdown);
// Empty rows removed (rows of spaces kept), NFC.
QString collapsedParagraphBoundaries(const QString& text);
bool equivalentDocuments(const QString& a, const QString& b);

// MARK: Visible text

inline const QString kSlackBundleID = QStringLiteral("com.tinyspeck.slackmacgap");
inline const QString kClaudeBundleID = QStringLiteral("com.anthropic.claudefordesktop");

// Whether a field that shows `visibleText` shows this document: whole-text
// forms first, then row by row (kind, number and text; markers as the host
// draws them).
bool deltaMatchesVisibleText(const QuillDelta& delta, const QString& visibleText, const QString& bundleID,
                             bool claudeCanonicalSource);
bool plainTextMatchesVisibleText(const QString& plainText, const QString& visibleText, const QString& bundleID);

// MARK: Claude composer paragraphs

// The Claude composer's paragraphs in three renderings: the literal source
// (one row per paragraph), the accessibility rows and its own copy text.
struct ClaudePlainParagraphProjection {
    QString literalSource;
    QString nativeCopyText;
    bool preservesHardBreaks = false;
    std::optional<QStringList> literalParagraphs;
    bool terminalHardBreakMayExposeAXEndMarker = false;

    bool operator==(const ClaudePlainParagraphProjection&) const = default;

    bool matchesAX(const QString& axText) const;
    // The range of `literalSource` that an accessibility range covers.
    std::optional<TextRange> literalRowSourceRange(const TextRange& axRange, const QString& axValue,
                                                   const std::optional<QString>& selectedLiteralSource) const;
};

std::optional<ClaudePlainParagraphProjection> claudePlainParagraphProjection(
    const QString& html, const std::optional<QString>& copiedPlainText);
bool claudeAXRowsMatchLiteralSource(const QString& axText, const QString& literalSource);
std::optional<QString> claudeLiteralParagraphSource(const QString& canonicalMarkdown, bool requiringPlainInline);
std::optional<CanonicalMarkdownProjection> claudeLiteralParagraphReadbackProjection(
    const std::optional<QString>& html, const QString& copiedPlainText, const std::optional<QString>& visibleText);
bool isClaudeLiteralParagraphTransport(const std::optional<QString>& html, const QString& canonical);
bool equivalentClaudeParagraphDocuments(const QString& a, const QString& b, const QString& visibleText,
                                        const QString& bundleID);

// MARK: Discord composer

// The composer shows `source` as its whole value (quote markers hidden,
// emoji shortcodes as blocks, blanks moved).
bool discordMarkdownSourceMatchesAXField(const QString& source, const QString& axText);
// The reported selection covers exactly `source` (boundary drift under nine
// units, made only of structural characters).
bool discordMarkdownSelectionMatchesAXRange(const QString& source, const QString& axText,
                                            const TextRange& reportedRange,
                                            const std::optional<QString>& axSelectedText);

} // namespace CanonicalMarkdownProjector

} // namespace vesk
