#include "VeskKit/Paste/PasteIntegrityAdapter.h"

#include "VeskKit/Paste/HTMLToDelta.h"
#include "VeskKit/Paste/PasteStructuralSources.h"
#include "VeskKit/Paste/RichPastePayloadBuilder.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"

#include <algorithm>

namespace vesk {

namespace {

using AK = PasteIntegrityAdapterKind;
using K = EditableSurfaceKind;

constexpr detail::RawTable<AK, 9> kKinds{{
    {AK::generic, "generic"},
    {AK::slackTexty, "slack_texty"},
    {AK::developerChat, "developer_chat"},
    {AK::nativeRich, "native_rich"},
    {AK::browserRich, "browser_rich"},
    {AK::blockDocument, "block_document"},
    {AK::codeEditor, "code_editor"},
    {AK::table, "table"},
    {AK::terminal, "terminal"},
}};

const std::map<QString, int>& gmailBulletGlyphLevels() {
    static const std::map<QString, int> levels{
        {QStringLiteral(u"\u2022"), 0}, {QStringLiteral(u"\u25E6"), 1},
        {QStringLiteral(u"\u25AA"), 2}, {QStringLiteral(u"\u25A0"), 2},
    };
    return levels;
}

bool holdsLineBreak(QStringView text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029) return true;
    }
    return false;
}

std::optional<PasteStructuralDocument> literalExpectation(const SurfaceProfile& profile,
                                                          const std::optional<PastePayload>& payload) {
    if (!profile.hasAdapter(SurfaceAdapter::claudeProseMirror) && profile.surfaceKind != K::cursorChatComposer)
        return std::nullopt;
    if (!payload || payload->nativeContentScope != PasteNativeContentScope::inlineFragment || payload->rtfData ||
        payload->chromiumWebCustomData)
        return std::nullopt;
    const auto literal = RichPastePayloadBuilder::literalDictationPayload(payload->plainText, profile);
    if (!literal) return std::nullopt;
    if (!payload->html || *payload->html != literal->html.value_or(QString())) return std::nullopt;
    if (!payload->canonicalMarkdown || *payload->canonicalMarkdown != literal->canonicalMarkdown.value_or(QString()))
        return std::nullopt;
    return PasteStructuralDocument::from({{payload->plainText, {}}});
}

std::optional<PasteStructuralDocument> inlineExpectation(const std::optional<PastePayload>& payload,
                                                         const std::optional<PasteStructuralDocument>& htmlDocument) {
    if (!payload || payload->nativeContentScope != PasteNativeContentScope::inlineFragment || !payload->html ||
        holdsLineBreak(payload->plainText) || !payload->canonicalMarkdown)
        return std::nullopt;
    const auto parsed = PasteStructuralDocument::from(structural::inlineMarkdownOps(*payload->canonicalMarkdown));
    if (!parsed) return std::nullopt;
    const bool formatted = parsed->hasInlineFormatting || (htmlDocument && htmlDocument->hasInlineFormatting);
    return PasteStructuralDocument{{PasteStructuralBlock(PasteStructuralBlockKind::paragraph, 0, payload->plainText,
                                                         std::nullopt)},
                                   formatted};
}

} // namespace

QString rawValue(PasteIntegrityAdapterKind kind) { return detail::rawOf(kKinds, kind); }

template <>
std::optional<PasteIntegrityAdapterKind> fromRaw<PasteIntegrityAdapterKind>(QStringView raw) {
    return detail::parseRaw(kKinds, raw);
}

PasteIntegrityAdapter::PasteIntegrityAdapter(PasteIntegrityAdapterKind kind, bool allowsSingleTerminalNewline,
                                             bool allowsIndependentTextReadback,
                                             bool allowsCollapsedParagraphSeparators,
                                             bool allowsNativeCanonicalReadback, bool allowsNativeSourceReadback,
                                             bool requiresExactLiteralReadback, int listRootIndentColumns,
                                             int listIndentColumnsPerLevel,
                                             std::map<QString, int> listBulletGlyphLevels,
                                             std::optional<PasteStructuralDocument> structuralExpectation)
    : kind(kind), allowsSingleTerminalNewline(allowsSingleTerminalNewline),
      allowsIndependentTextReadback(allowsIndependentTextReadback),
      allowsCollapsedParagraphSeparators(allowsCollapsedParagraphSeparators),
      allowsNativeCanonicalReadback(allowsNativeCanonicalReadback),
      allowsNativeSourceReadback(allowsNativeSourceReadback),
      requiresExactLiteralReadback(requiresExactLiteralReadback),
      listRootIndentColumns(std::max(0, listRootIndentColumns)),
      listIndentColumnsPerLevel(std::max(1, listIndentColumnsPerLevel)),
      listBulletGlyphLevels(std::move(listBulletGlyphLevels)), structuralExpectation(std::move(structuralExpectation)) {
    for (auto& [glyph, level] : this->listBulletGlyphLevels) level = std::max(0, level);
}

bool PasteIntegrityAdapter::acceptsProseNewlineReadback() const {
    return kind == AK::slackTexty || kind == AK::developerChat || kind == AK::nativeRich || kind == AK::browserRich ||
           kind == AK::blockDocument;
}

PasteIntegrityAdapter PasteIntegrityAdapterResolver::resolve(const SurfaceProfile& profile,
                                                             const std::optional<PastePayload>& payload) {
    std::optional<PasteStructuralDocument> htmlDocument;
    if (payload && payload->html) htmlDocument = PasteStructuralDocument::from(HTMLToDelta::delta(*payload->html));
    const auto literal = literalExpectation(profile, payload);
    const bool isLiteral = literal.has_value();

    auto expectation = [&]() -> std::optional<PasteStructuralDocument> {
        if (literal) return literal;
        if (auto inlined = inlineExpectation(payload, htmlDocument)) return inlined;
        // Markup surfaces never fall back to Markdown.
        if (htmlDocument || profile.hasAdapter(SurfaceAdapter::whatsAppMarkup) ||
            profile.hasAdapter(SurfaceAdapter::discordMarkdown))
            return htmlDocument;
        if (payload && payload->canonicalMarkdown)
            return PasteStructuralDocument::canonicalMarkdown(*payload->canonicalMarkdown);
        return std::nullopt;
    };
    auto adapter = [](AK kind, bool terminalNewline, bool independent, bool collapsed, bool canonical, bool source,
                      bool exact, std::optional<PasteStructuralDocument> expected) {
        return PasteIntegrityAdapter(kind, terminalNewline, independent, collapsed, canonical, source, exact, 0, 2, {},
                                     std::move(expected));
    };

    const K kind = profile.surfaceKind;
    if (profile.hasAdapter(SurfaceAdapter::slackTexty)) {
        std::optional<PasteStructuralDocument> slack;
        if (payload && payload->chromiumWebCustomData) {
            const auto found = payload->chromiumWebCustomData->find(QStringLiteral("slack/texty"));
            if (found != payload->chromiumWebCustomData->end()) slack = PasteStructuralDocument::slackTexty(found->second);
        }
        return adapter(AK::slackTexty, true, false, true, true, false, false, slack ? slack : expectation());
    }
    if (kind == K::cursorChatComposer || kind == K::vsCodeChatComposer || kind == K::vsCodeAgentComposer)
        return adapter(AK::developerChat, !isLiteral, true, false, true, false, isLiteral, expectation());
    if (kind == K::discordComposer) return adapter(AK::browserRich, true, true, false, false, true, false, std::nullopt);
    switch (profile.surfaceBundle) {
    case SurfaceBundle::richChat:
    case SurfaceBundle::browserPlain: {
        auto result = adapter(AK::browserRich, !isLiteral, true,
                              kind == K::browserContentEditable || kind == K::gmailComposer,
                              kind == K::codexComposer || kind == K::claudeComposer || kind == K::gmailComposer, false,
                              isLiteral, expectation());
        if (kind == K::gmailComposer) result.listBulletGlyphLevels = gmailBulletGlyphLevels();
        return result;
    }
    case SurfaceBundle::codeEditor:
        return adapter(AK::codeEditor, false, true, false, false, false, false, std::nullopt);
    case SurfaceBundle::blockDocument:
        return adapter(AK::blockDocument, true, false, true, false, false, false, expectation());
    case SurfaceBundle::nativeRich: {
        auto result = adapter(AK::nativeRich, true, false, false, false, false, false, expectation());
        if (kind == K::wordDocument) {
            result.listRootIndentColumns = 4;
            result.listIndentColumnsPerLevel = 4;
        }
        return result;
    }
    case SurfaceBundle::table:
        return adapter(AK::table, false, false, false, false, false, false, std::nullopt);
    case SurfaceBundle::terminal:
        return adapter(AK::terminal, false, false, false, false, false, false, std::nullopt);
    case SurfaceBundle::deferred:
        break;
    }
    return adapter(AK::generic, false, false, false, false, false, false, std::nullopt);
}

PasteIntegrityAdapter PasteIntegrityAdapterResolver::resolve(const HostFieldSignature& fieldSignature,
                                                             const std::optional<PastePayload>& payload) {
    const SurfaceProfile profile = SurfaceProfileResolver::resolve(SurfaceSignals{
        .bundleID = fieldSignature.appBundleID,
        .axRole = fieldSignature.role,
        .axSubrole = fieldSignature.subrole,
        .docURLHost = fieldSignature.docURLHost,
        .docURLPath = fieldSignature.docURLPath,
        .windowTitle = fieldSignature.title,
        .fieldSignature = fieldSignature,
        .editableValue = std::nullopt,
        .hasTabularSelection = false,
    });
    return resolve(profile, payload);
}

} // namespace vesk
