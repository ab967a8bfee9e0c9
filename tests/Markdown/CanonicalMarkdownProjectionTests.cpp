#include "VeskKit/Paste/CanonicalMarkdownProjector.h"
#include "VeskKit/Paste/ChromiumWebCustomData.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"

#include "DeltaBuilders.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::CanonicalMarkdownProjector;
using Source = CanonicalMarkdownSource;

namespace {

CanonicalMarkdownCaptureInput capture(const QString& visible, std::optional<EditableSurfaceKind> kind = std::nullopt,
                                      const QString& bundleID = QStringLiteral("com.example.app")) {
    CanonicalMarkdownCaptureInput input;
    input.visibleText = visible;
    input.bundleID = bundleID;
    input.surfaceKind = kind;
    return input;
}

AppSpecificPasteboardPayload slackPayload(const QString& textyJson) {
    AppSpecificPasteboardPayload payload;
    payload.type = QString::fromLatin1(ChromiumWebCustomData::pasteboardType);
    payload.data = ChromiumWebCustomData::encode({{QStringLiteral("slack/texty"), textyJson}});
    payload.byteCount = payload.data.size();
    return payload;
}

TEST(CanonicalMarkdownProjection, FollowsTheSourceOrder) {
    struct Case {
        const char* name;
        CanonicalMarkdownCaptureInput input;
        CanonicalMarkdownProjection expected;
    };
    std::vector<Case> cases;

    cases.push_back({"empty visible text", capture(QString()), {ConstrainedMarkdown::render(QuillDelta{}), Source::plainText}});

    auto literal = capture(QStringLiteral("ignored"), EditableSurfaceKind::discordComposer);
    literal.priorAuthoredLiteralText = QStringLiteral("a\r\nb");
    literal.sourceHTML = QStringLiteral("<p>ignored</p>");
    cases.push_back({"prior literal text", literal, {QStringLiteral("a\nb"), Source::priorAuthoredLiteralText}});

    auto discord = capture(QStringLiteral("a\r\nb\rc"), EditableSurfaceKind::discordComposer);
    discord.priorAuthoredMarkdown = QStringLiteral("a\nb\nc");
    discord.sourceHTML = QStringLiteral("<p>a</p>");
    cases.push_back({"Markdown source surface", discord, {QStringLiteral("a\nb\nc"), Source::markdownSource}});

    auto code = capture(QStringLiteral("x = 1"), EditableSurfaceKind::vsCodeMonacoEditor);
    code.priorAuthoredMarkdown = QStringLiteral("```py\nx = 1\n```");
    cases.push_back({"code editor keeps its prior Markdown", code, {*code.priorAuthoredMarkdown, Source::priorAuthoredMarkdown}});
    auto otherCode = capture(QStringLiteral("y"), EditableSurfaceKind::cursorMonacoEditor);
    otherCode.codeLanguage = QStringLiteral("python");
    otherCode.priorAuthoredMarkdown = QStringLiteral("```py\nx = 1\n```");
    cases.push_back({"code editor fences the text", otherCode, {QStringLiteral("```python\ny\n```"), Source::codeDocument}});

    cases.push_back({"WhatsApp markup", capture(QStringLiteral("*bold* and ~gone~"), EditableSurfaceKind::whatsAppComposer),
                     {QStringLiteral("**bold** and ~~gone~~"), Source::messagingMarkup}});

    auto slack = capture(QStringLiteral("hi there"), EditableSurfaceKind::slackComposer, kSlackBundleID);
    slack.sourcePlainText = QStringLiteral("hi there");
    slack.appSpecificPayloads = {slackPayload(
        QStringLiteral(R"({"ops":[{"insert":"hi "},{"insert":"there","attributes":{"bold":true}},{"insert":"\n"}]})"))};
    cases.push_back({"Slack copied document", slack, {QStringLiteral("hi **there**"), Source::slackTexty}});

    auto html = capture(QStringLiteral("a b"), EditableSurfaceKind::browserContentEditable);
    html.sourceHTML = QStringLiteral("<p>a <b>b</b></p>");
    cases.push_back({"generic HTML", html, {QStringLiteral("a **b**\n"), Source::html}});
    auto htmlNoKind = html;
    htmlNoKind.surfaceKind.reset();
    cases.push_back({"HTML without a surface kind", htmlNoKind, {QStringLiteral("a **b**\n"), Source::html}});
    auto htmlMismatch = html;
    htmlMismatch.visibleText = QStringLiteral("other");
    cases.push_back({"HTML that does not match falls through", htmlMismatch, {QStringLiteral("other"), Source::plainText}});

    auto rtf = capture(QStringLiteral("a b"), EditableSurfaceKind::wordDocument);
    rtf.sourceRTFBase64 = QString::fromLatin1(QByteArray("{\\rtf1 a {\\b b}}").toBase64());
    cases.push_back({"RTF", rtf, {QStringLiteral("a **b**"), Source::rtf}});
    auto badRTF = rtf;
    badRTF.sourceRTFBase64 = QStringLiteral("not*base64");
    cases.push_back({"malformed Base64 skips RTF", badRTF, {QStringLiteral("a b"), Source::plainText}});

    auto whole = capture(QStringLiteral("a **b**\n"), EditableSurfaceKind::browserContentEditable);
    whole.canonicalWholeFieldVisibleText = QStringLiteral("a b");
    whole.sourceHTML = QStringLiteral("<p>a <b>b</b></p>");
    whole.priorAuthoredLiteralText = QStringLiteral("zzz");
    cases.push_back({"whole-field pre-pass wins with a rich source", whole, {QStringLiteral("a **b**\n"), Source::html}});
    auto wholePlain = capture(QStringLiteral("x"), EditableSurfaceKind::browserContentEditable);
    wholePlain.canonicalWholeFieldVisibleText = QStringLiteral("x");
    wholePlain.priorAuthoredLiteralText = QStringLiteral("zzz");
    cases.push_back({"a plain whole-field projection never wins", wholePlain, {QStringLiteral("zzz"), Source::priorAuthoredLiteralText}});

    for (const auto& c : cases) {
        const auto projection = project(c.input);
        EXPECT_EQ(projection.markdown, c.expected.markdown) << c.name;
        EXPECT_EQ(projection.source, c.expected.source) << c.name;
    }
}

TEST(CanonicalMarkdownProjection, SlackPayloadRulesAndFallback) {
    const QString texty = QStringLiteral(R"({"ops":[{"insert":"hi "},{"insert":"there","attributes":{"bold":true}},{"insert":"\n"}]})");
    // Another host: only a payload that matches what the field shows counts.
    auto other = capture(QStringLiteral("nothing alike"), std::nullopt);
    other.appSpecificPayloads = {slackPayload(texty)};
    EXPECT_EQ(project(other).source, Source::plainText);

    // A payload whose custom data does not decode is passed over.
    auto broken = capture(QStringLiteral("hi there"), EditableSurfaceKind::slackComposer, kSlackBundleID);
    broken.sourcePlainText = QStringLiteral("hi there");
    AppSpecificPasteboardPayload bad;
    bad.type = QString::fromLatin1(ChromiumWebCustomData::pasteboardType);
    bad.data = QByteArray::fromHex("05000000");
    broken.appSpecificPayloads = {bad, slackPayload(texty)};
    EXPECT_EQ(project(broken), (CanonicalMarkdownProjection{QStringLiteral("hi **there**"), Source::slackTexty}));

    const auto fallback = project(capture(QStringLiteral("\uE506one\uE506two"), std::nullopt, kSlackBundleID));
    EXPECT_EQ(fallback.source, Source::plainText);
    EXPECT_FALSE(fallback.markdown.contains(QChar(0xE506)));
    EXPECT_TRUE(fallback.markdown.contains(QStringLiteral("one")));
}

TEST(CanonicalMarkdownProjection, ClaudeCandidateHTMLIsBounded) {
    // The size is made up by an attribute the conversion passes over.
    const auto paragraph = [](qsizetype htmlBytes) {
        const QString open = QStringLiteral("<p class=\"");
        const QString close = QStringLiteral("\">hi</p>");
        return open + QString(htmlBytes - open.size() - close.size(), u'x') + close;
    };
    EXPECT_TRUE(candidateMatchesVisibleText(QStringLiteral("hi"), QStringLiteral("hi"), kClaudeBundleID, paragraph(400000)));
    EXPECT_FALSE(candidateMatchesVisibleText(QStringLiteral("hi"), QStringLiteral("hi"), kClaudeBundleID, paragraph(400001)));
    EXPECT_TRUE(candidateMatchesVisibleText(QStringLiteral("a **b**"), QStringLiteral("a b"), QStringLiteral("com.example"),
                                            std::nullopt));
    EXPECT_FALSE(candidateMatchesVisibleText(QStringLiteral("a **b**"), QStringLiteral("a c"), QStringLiteral("com.example"),
                                             std::nullopt));
}

} // namespace
