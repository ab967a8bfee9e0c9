#include "Platform/Accessibility.h"
#include "Platform/Sim/HostsChat.h"
#include "VeskKit/Paste/PasteSpanLocator.h"

#include <gtest/gtest.h>

using namespace vesk;
namespace L = vesk::PasteSpanLocator;
namespace sim = vesk::platform::sim;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

PasteIntegrityAdapter adapterOf(PasteIntegrityAdapterKind kind, bool canonicalReadback = false, bool sourceReadback = false) {
    PasteIntegrityAdapter adapter;
    adapter.kind = kind;
    adapter.allowsNativeCanonicalReadback = canonicalReadback;
    adapter.allowsNativeSourceReadback = sourceReadback;
    return adapter;
}

HostFieldSignature field(const char* bundle, std::int32_t pid = 42) {
    HostFieldSignature signature;
    signature.appBundleID = q(bundle);
    signature.appName = q("Host");
    signature.role = q("AXTextArea");
    signature.pid = pid;
    return signature;
}

// A plain paste of `semantic` with `leading`/`trailing` boundaries into
// `before` at `at`, as the record-making half would remember it.
LastVeskPasteCandidate pasted(const QString& before, qsizetype at, const QString& semantic,
                              const QString& leading = {}, const QString& trailing = {},
                              const char* bundle = "com.example.notes") {
    LastVeskPasteCandidate c;
    c.fieldSignature = field(bundle);
    c.elementIdentity = 7;
    c.windowIdentity = 9;
    c.semanticText = semantic;
    c.leadingBoundaryText = leading;
    c.trailingBoundaryText = trailing;
    c.insertedText = leading + semantic + trailing;
    c.fullValueBefore = before;
    c.caretRangeBefore = TextRange{at, 0};
    QString after = before;
    after.insert(at, c.insertedText);
    c.fullValueAfter = after;
    c.storedRange = TextRange{at, c.insertedText.size()};
    c.prefixAnchor = after.left(at).right(48);
    c.suffixAnchor = L::suffixAnchor(after, c.storedRange);
    c.valueFingerprintAfter = StableTextFingerprint::make(after);
    c.isProvisional = false;
    return c;
}

// What the field reports now.
struct Now {
    Now(HostFieldSignature signature, std::optional<QString> value, std::optional<std::uint64_t> element = 7,
        std::optional<std::uint64_t> window = 9, std::optional<QString> richFingerprint = std::nullopt,
        std::optional<NativeContentStructureObservation> structure = std::nullopt)
        : signature(std::move(signature)), value(std::move(value)), element(element), window(window),
          richFingerprint(std::move(richFingerprint)), structure(std::move(structure)) {}

    HostFieldSignature signature;
    std::optional<QString> value;
    std::optional<std::uint64_t> element;
    std::optional<std::uint64_t> window;
    std::optional<QString> richFingerprint;
    std::optional<NativeContentStructureObservation> structure;
};

PasteSpanVerification check(const LastVeskPasteCandidate& c, const Now& now, const PasteIntegrityAdapter& adapter) {
    return L::verifyUnmodifiedVeskOwnership(c, now.signature, now.value, std::nullopt, now.element, now.window,
                                            now.richFingerprint, now.structure, adapter);
}

QString reason(const PasteSpanVerification& v) { return v.status.rejectionReason.value_or(QStringLiteral("safe")); }

} // namespace

TEST(PasteOwnership, UntouchedPastesAreSafeAcrossRenderings) {
    const auto generic = adapterOf(PasteIntegrityAdapterKind::generic);

    // Generic text view: the semantic range, not the joining space.
    const auto note = pasted(q("Dear team,"), 10, q("see you at noon."), q(" "));
    const auto plain = check(note, Now{note.fieldSignature, note.fullValueAfter}, generic);
    EXPECT_EQ(reason(plain), q("safe"));
    EXPECT_EQ(plain.proofTier, PasteProofTier::exact);
    EXPECT_EQ(plain.replacementRange, (TextRange{11, 16}));
    EXPECT_EQ(plain.currentTargetText, q("see you at noon."));
    EXPECT_EQ(plain.context->editScope, EditScopeKind::lastVeskPaste);

    // The user typed before the paste: it moved right.
    const auto moved = check(note, Now{note.fieldSignature, q("Hi! ") + *note.fullValueAfter}, generic);
    EXPECT_EQ(reason(moved), q("safe"));
    EXPECT_EQ(moved.replacementRange, (TextRange{15, 16}));

    // Discord: the composer shows its own rendering of the delivered source.
    sim::DiscordComposer discord(q("> quoted\nhello there :wave:"));
    const QString rendered = discord.renderedText();
    auto onDiscord = pasted(QString(), 0, q("hello there"), {}, {}, "com.hnc.Discord");
    onDiscord.surfaceKind = EditableSurfaceKind::discordComposer;
    onDiscord.fullValueAfter = rendered;
    onDiscord.storedRange = TextRange{rendered.indexOf(q("hello there")), 11};
    onDiscord.prefixAnchor = rendered.left(onDiscord.storedRange.location);
    onDiscord.suffixAnchor = L::suffixAnchor(rendered, onDiscord.storedRange);
    const auto discordCheck = check(onDiscord, Now{onDiscord.fieldSignature, rendered},
                                    adapterOf(PasteIntegrityAdapterKind::nativeRich, false, true));
    EXPECT_EQ(reason(discordCheck), q("safe"));
    EXPECT_EQ(discordCheck.currentTargetText, q("hello there"));

    // Slack: the whole composer holds the paste, rows as the composer renders them.
    sim::SlackComposer slack(q("first line\nsecond line"));
    const QString slackValue = slack.attribute(q(platform::ax::value)).value.toString().value_or(QString());
    auto onSlack = pasted(QString(), 0, slackValue, {}, {}, "com.tinyspeck.slackmacgap");
    onSlack.prefixAnchor.clear();
    onSlack.suffixAnchor.clear();
    const auto slackCheck = check(onSlack, Now{onSlack.fieldSignature, slackValue}, adapterOf(PasteIntegrityAdapterKind::slackTexty));
    EXPECT_EQ(reason(slackCheck), q("safe"));
    EXPECT_EQ(slackCheck.replacementRange, (TextRange{0, slackValue.size()}));

    // Claude's composer: a list it shows without markers owns the whole field.
    auto onClaude = pasted(QString(), 0, q("- one\n- two"), {}, {}, "com.anthropic.claudefordesktop");
    onClaude.deliveredCanonicalMarkdown = q("- one\n- two");
    onClaude.fullValueAfter = q("one\ntwo");
    const auto claudeCheck = check(onClaude, Now{onClaude.fieldSignature, q("one\ntwo")},
                                   adapterOf(PasteIntegrityAdapterKind::browserRich, true));
    EXPECT_EQ(reason(claudeCheck), q("safe"));
    EXPECT_EQ(claudeCheck.proofTier, PasteProofTier::strong);
    EXPECT_EQ(claudeCheck.replacementRange, (TextRange{0, 7}));
    // Paragraphs the composer shows without their blank line: only line breaks differ.
    auto paragraphs = pasted(QString(), 0, q("One.\n\nTwo."), {}, {}, "com.anthropic.claudefordesktop");
    const auto rows = check(paragraphs, Now{paragraphs.fieldSignature, q("One.\nTwo.")},
                            adapterOf(PasteIntegrityAdapterKind::browserRich, true));
    EXPECT_EQ(reason(rows), q("safe"));
    EXPECT_EQ(rows.replacementRange, (TextRange{0, 9}));

    // Developer chat: the remembered span is a part of the delivered Markdown.
    auto dev = pasted(q("Fix `a` and "), 12, q("rename it"), {}, {}, "com.openai.codex");
    dev.deliveredCanonicalMarkdown = *dev.fullValueAfter;
    dev.fullValueAfter = dev.deliveredCanonicalMarkdown;
    const auto devCheck = check(dev, Now{dev.fieldSignature, dev.fullValueAfter}, adapterOf(PasteIntegrityAdapterKind::developerChat));
    EXPECT_EQ(reason(devCheck), q("safe"));
    EXPECT_EQ(devCheck.replacementRange, (TextRange{12, 9}));
}

TEST(PasteOwnership, EveryRefusalHasItsReason) {
    const auto generic = adapterOf(PasteIntegrityAdapterKind::generic);
    const auto note = pasted(q("Dear team,"), 10, q("see you at noon."), q(" "));
    const QString after = *note.fullValueAfter;
    const HostFieldSignature same = note.fieldSignature;

    struct Case {
        const char* name;
        LastVeskPasteCandidate candidate;
        Now now;
        PasteIntegrityAdapter adapter;
        const char* reason;
    };
    std::vector<Case> cases;
    HostFieldSignature otherProcess = same;
    otherProcess.pid = 43;
    cases.push_back({"process", note, Now{otherProcess, after}, generic, "vesk_owned_process_changed"});
    cases.push_back({"element", note, Now{same, after, 8}, generic, "vesk_owned_field_identity_changed"});
    cases.push_back({"window", note, Now{same, after, 7, std::nullopt}, generic, "vesk_owned_window_changed"});
    auto provisional = note;
    provisional.isProvisional = true;
    cases.push_back({"provisional", provisional, Now{same, after}, generic, "vesk_owned_field_snapshot_provisional"});
    HostFieldSignature otherApp = same;
    otherApp.appBundleID = q("com.example.other");
    cases.push_back({"surface", note, Now{otherApp, after}, generic, "vesk_owned_field_snapshot_unavailable"});
    cases.push_back({"no value", note, Now{same, std::nullopt}, generic, "vesk_owned_field_snapshot_unavailable"});
    cases.push_back({"duplicate", note, Now{same, after + q(" see you at noon.")}, generic,
                     "duplicate_vesk_owned_text_after_relocation"});
    QString edited = after;
    edited.replace(q("noon"), q("one"));
    cases.push_back({"edited", note, Now{same, edited}, generic, "vesk_owned_text_changed"});
    // Formatting and structure are checked where the text alone cannot
    // prove the paste: a semantic text that is not plain.
    auto rich = note;
    rich.semanticText = q("see you at *noon*.");
    rich.richContentFingerprint = q("r1");
    cases.push_back({"rich unavailable", rich, Now{same, after}, generic, "vesk_owned_rich_snapshot_unavailable"});
    cases.push_back({"rich changed", rich, Now{same, after, 7, 9, q("r2")}, generic, "vesk_owned_rich_field_changed"});
    auto structured = note;
    structured.semanticText = q("see you at *noon*.");
    structured.nativeStructure = NativeContentStructureObservation{q("s1")};
    cases.push_back({"structure unavailable", structured, Now{same, after, 7, 9, std::nullopt, std::nullopt}, generic,
                     "vesk_owned_structure_snapshot_unavailable"});
    cases.push_back({"structure changed", structured,
                     Now{same, after, 7, 9, std::nullopt, NativeContentStructureObservation{q("s2")}}, generic,
                     "vesk_owned_structure_changed"});

    auto dev = pasted(q("Fix `a` and "), 12, q("rename `it`"), {}, {}, "com.openai.codex");
    dev.deliveredCanonicalMarkdown = *dev.fullValueAfter;
    dev.elementIdentity.reset();
    cases.push_back({"dev receipt", dev, Now{dev.fieldSignature, dev.fullValueAfter, 5, 9},
                     adapterOf(PasteIntegrityAdapterKind::developerChat), "developer_chat_span_receipt_changed"});
    auto discordReceipt = dev;
    discordReceipt.surfaceKind = EditableSurfaceKind::discordComposer;
    discordReceipt.fieldSignature.appBundleID = q("com.hnc.Discord");
    const auto discordSafe = check(discordReceipt, Now{discordReceipt.fieldSignature, discordReceipt.fullValueAfter, 5, 9},
                                   adapterOf(PasteIntegrityAdapterKind::nativeRich, false, true));
    EXPECT_EQ(reason(discordSafe), q("safe"));

    auto obsidian = pasted(q("# Notes\n"), 8, q("buy milk"));
    obsidian.surfaceKind = EditableSurfaceKind::obsidianMarkdownEditor;
    cases.push_back({"obsidian missing", obsidian, Now{obsidian.fieldSignature, q("# Notes\nbuy bread")}, generic,
                     "obsidian_owned_text_changed_or_missing"});
    cases.push_back({"obsidian twice", obsidian, Now{obsidian.fieldSignature, q("# Notes\nbuy milk\nbuy milk")}, generic,
                     "duplicate_vesk_owned_text_after_relocation"});

    // Nothing remembered around a paste at 0 that no longer reads: the
    // locating verification decides, and its own reasons pass through.
    auto bare = pasted(QString(), 0, q("alpha beta"));
    bare.fullValueAfter = QString();
    bare.semanticText = q("**alpha** beta");
    cases.push_back({"fallback", bare, Now{bare.fieldSignature, q("zzz")}, generic, "span_not_found"});

    for (const Case& c : cases) {
        const auto result = check(c.candidate, c.now, c.adapter);
        EXPECT_EQ(reason(result), q(c.reason)) << c.name;
        if (!result.status.isSafe()) {
            EXPECT_EQ(result.proofTier, PasteProofTier::none) << c.name;
        }
    }

    // An unchanged field that already held the sentence twice is still safe
    // at the remembered place.
    const auto doubled = pasted(q("see you at noon. "), 17, q("see you at noon."));
    const auto twice = check(doubled, Now{doubled.fieldSignature, doubled.fullValueAfter}, generic);
    EXPECT_EQ(reason(twice), q("safe"));
    EXPECT_EQ(twice.replacementRange, (TextRange{17, 16}));
}

TEST(PasteOwnership, LocatingVerificationAndLiteralRanges) {
    const auto generic = adapterOf(PasteIntegrityAdapterKind::generic);
    const auto note = pasted(q("Dear team,"), 10, q("see you at noon."), q(" "));
    HostFieldSignature other = note.fieldSignature;
    other.subrole = q("AXSearchField");
    EXPECT_EQ(reason(L::verify(note, other, note.fullValueAfter, std::nullopt, 7, 9, generic)), q("field_mismatch"));
    EXPECT_EQ(reason(L::verify(note, note.fieldSignature, note.fullValueAfter, std::nullopt, 8, std::nullopt, generic)),
              q("element_mismatch"));
    EXPECT_EQ(reason(L::verify(note, note.fieldSignature, QString(), std::nullopt, 7, 9, generic)), q("unreadable_field"));
    const auto curly = L::verify(note, note.fieldSignature, q("Hello: see you at noon. Bye"), std::nullopt, 7, 9, generic);
    EXPECT_EQ(reason(curly), q("safe"));
    EXPECT_EQ(curly.proofTier, PasteProofTier::exact);

    auto literal = note;
    literal.deliveredCanonicalMarkdown = *note.fullValueAfter;
    EXPECT_EQ(L::exactLiteralAXRangeForVerifiedSource(literal), note.storedRange);
    literal.deliveredCanonicalMarkdown = *note.fullValueAfter + note.insertedText;
    EXPECT_FALSE(L::exactLiteralAXRangeForVerifiedSource(literal));
    literal.deliveredCanonicalMarkdown = QString(40001, u'x');
    EXPECT_FALSE(L::exactLiteralAXRangeForVerifiedSource(literal));
}
