#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/FieldsRich.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/ScreenContext/FocusedFieldRoleGates.h"
#include "VeskKit/Selection/NativeRangeDocumentReader.h"
#include "VeskKit/Selection/SelectionSnapshotter.h"

#include <gtest/gtest.h>

#include <map>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using platform::AXValue;
using platform::sim::HostSpec;
using platform::sim::SimDesktop;
using S = SelectionSnapshotter;
using Read = NativeRangeDocumentReader::Read;

QString q(const char* text) { return QString::fromUtf8(text); }

class FieldReaderTest : public ::testing::Test {
protected:
    ManualClock clock;
    SimDesktop desktop{clock};
    platform::Accessibility& ax = desktop.accessibility();
    platform::Workspace& workspace = desktop.workspace();
};

TEST(FocusedFieldRoleGates, ClassifiesRolesAndAncestorChains) {
    EXPECT_EQ(classifyFocusedRole(q("AXTextField"), q("AXSecureTextField")), FocusedFieldGate::redactedSecureField);
    EXPECT_EQ(classifyFocusedRole(q("AXSecureTextField"), std::nullopt), FocusedFieldGate::redactedSecureField);
    EXPECT_EQ(classifyFocusedRole(q("AXComboBox"), std::nullopt), FocusedFieldGate::captureable);
    EXPECT_EQ(classifyFocusedRole(q("AXButton"), std::nullopt), FocusedFieldGate::notATextField);
    EXPECT_EQ(classifyFocusedRole(QString(), std::nullopt), FocusedFieldGate::notATextField);
    EXPECT_EQ(controlRoles().size(), 34);

    const std::vector<AXRolePair> secureFirst{
        {q("AXGroup"), std::nullopt}, {q("AXTextField"), q("AXSecureTextField")}, {q("AXTextArea"), std::nullopt}};
    EXPECT_EQ(classifyEditableAncestorChain(secureFirst, 5), EditableAncestorGate::redactedSecureField());
    const std::vector<AXRolePair> areaFirst{
        {q("AXGroup"), std::nullopt}, {q("AXTextArea"), std::nullopt}, {q("AXSecureTextField"), std::nullopt}};
    EXPECT_EQ(classifyEditableAncestorChain(areaFirst, 5), EditableAncestorGate::captureable(1));
    EXPECT_EQ(classifyEditableAncestorChain(areaFirst, 1), EditableAncestorGate::none());
    EXPECT_EQ(classifyEditableAncestorChain(areaFirst, -3), EditableAncestorGate::none());

    EXPECT_EQ(rawValue(FocusedFieldAdmissionPath::settableSelectedRange), q("settable_selected_range"));
    EXPECT_EQ(fromRaw<FocusedFieldAdmissionPath>(u"editable_ancestor"), FocusedFieldAdmissionPath::editableAncestor);
}

TEST_F(FieldReaderTest, AttributeReadersConvertOrRefuseEachKind) {
    auto& notes = desktop.launch(HostSpec::nativeApp(q("com.example.notes"), q("Notes")));
    auto& field = notes.addTextArea(q("hello world"));
    field.set(q("XFlag"), AXValue(true));
    field.set(q("XCount"), AXValue(42));
    field.set(q("XLink"), AXValue(QUrl(q("https://example.com/a b"))));
    field.set(q("XWindow"), AXValue(notes.mainWindow().handle()));
    field.set(q("XMixed"), AXValue(platform::AXArray{AXValue(notes.mainWindow().handle()), AXValue(q("text")),
                                                     AXValue(field.handle())}));
    const auto element = field.handle();

    EXPECT_EQ(S::string(ax, element, q("XFlag")), q("true"));
    EXPECT_EQ(S::string(ax, element, q("XCount")), q("42"));
    EXPECT_EQ(S::string(ax, element, q("XLink")), q("https://example.com/a%20b"));
    EXPECT_EQ(S::string(ax, element, q("XWindow")), std::nullopt);
    EXPECT_EQ(S::string(ax, element, q("XMissing")), std::nullopt);
    const auto mixed = S::elementArray(ax, element, q("XMixed"));
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0], notes.mainWindow().handle());
    EXPECT_EQ(mixed[1], element);
    EXPECT_TRUE(S::elementArray(ax, element, q("XMissing")).empty());

    EXPECT_EQ(S::stringForRangeResult(ax, element, TextRange{6, 5}).text, q("world"));
    const auto pastEnd = S::stringForRangeResult(ax, element, TextRange{0, 40});
    EXPECT_EQ(pastEnd.text, std::nullopt);
    EXPECT_EQ(pastEnd.error, -25212);
    EXPECT_EQ(S::stringForRangeResult(ax, element, TextRange{-1, 2}).error, -25201);

    EXPECT_TRUE(S::isSecure(q("AXTextField"), q("AXSecureTextField")));
    EXPECT_FALSE(S::isSecure(q("AXTextField"), std::nullopt));
}

TEST(FieldReaders, BoundedValueCountsGraphemes) {
    EXPECT_EQ(S::boundedAXFieldValue(std::nullopt, 10, true), std::nullopt);
    EXPECT_EQ(S::boundedAXFieldValue(QString(), 10, false), std::nullopt);
    EXPECT_EQ(S::boundedAXFieldValue(QString(), 10, true), QString());
    EXPECT_EQ(S::boundedAXFieldValue(q("abcdefghijkl"), 5, false), q("abcde"));
    EXPECT_EQ(S::boundedAXFieldValue(q("👩‍👩‍👧x"), 1, false), q("👩‍👩‍👧"));
    EXPECT_EQ(S::boundedAXFieldValue(q("abc"), -2, false), QString());
}

TEST(FieldReaders, ProofProfileIgnoresTheWindowTitle) {
    HostFieldSignature a{.appBundleID = q("com.google.Chrome"), .appName = q("Chrome"), .role = q("AXTextArea"),
                         .title = q("Inbox - mail.google.com")};
    HostFieldSignature b = a;
    b.title = q("Some page");
    EXPECT_EQ(S::proofSurfaceProfile(a, std::nullopt), S::proofSurfaceProfile(b, std::nullopt));
    EXPECT_EQ(S::richCopyProofAdapter(a, q("x")),
              PasteIntegrityAdapterResolver::resolve(S::proofSurfaceProfile(a, q("x")), std::nullopt));
}

TEST(FieldReaders, ComposerNormalizationTable) {
    const QString claude = q("com.anthropic.claudefordesktop");
    const QString other = q("com.example.notes");
    const auto cursor = EditableSurfaceKind::cursorChatComposer;
    const auto agent = EditableSurfaceKind::vsCodeAgentComposer;
    struct Case {
        std::optional<QString> value;
        std::optional<QString> placeholder;
        QString bundle;
        std::optional<EditableSurfaceKind> kind;
        std::optional<std::int64_t> count;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases{
        {q("Describe a task or ask a question\n"), std::nullopt, claude, std::nullopt, std::nullopt, QString()},
        {q("Describe a task or ask a question\r\n  "), q("Describe a task or ask a question"), claude, std::nullopt,
         std::nullopt, QString()},
        {q("Plan, Build, / for skills, @ for context\n"), std::nullopt, other, cursor, std::nullopt, QString()},
        {q("Plan, Build, / for skills, @ for context"), std::nullopt, other, cursor, std::nullopt,
         q("Plan, Build, / for skills, @ for context")},
        {q("Ask anything "), q("Ask anything"), other, agent, 0, QString()},
        {q("Ask anything "), q("Ask anything"), other, agent, 12, q("Ask anything ")},
        {q("Ask anything"), q("Ask anything"), other, EditableSurfaceKind::generic, 0, q("Ask anything")},
        {std::nullopt, q("Ask"), other, agent, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S::normalizedComposerAXValue(c.value, c.placeholder, c.bundle, c.kind, c.count), c.expected)
            << c.value.value_or(q("<none>")).toStdString();
    }
}

TEST_F(FieldReaderTest, PlainReadTellsEmptyFromUnreadableAndGuardsTheBudget) {
    auto& notes = desktop.launch(HostSpec::nativeApp(q("com.example.notes"), q("Notes")));
    auto& empty = notes.addTextArea();
    EXPECT_EQ(S::readValueIncludingEmpty(ax, workspace, empty.handle(), 40000), QString());

    auto& large = notes.addTextArea(QString(40001, QChar(u'a')));
    EXPECT_EQ(S::readValueIncludingEmpty(ax, workspace, large.handle(), 40000), std::nullopt);

    auto& opaque = notes.mainWindow().add<platform::sim::FieldElement>(
        q("AXTextArea"), QString(), q("abc"), platform::sim::FieldElement::Exposure{.value = false, .ranges = false});
    EXPECT_EQ(S::readValueIncludingEmpty(ax, workspace, opaque.handle(), 40000), std::nullopt);
    auto& rangesOnly = notes.mainWindow().add<platform::sim::FieldElement>(
        q("AXTextArea"), QString(), q("abc"), platform::sim::FieldElement::Exposure{.value = false});
    EXPECT_EQ(S::readValueIncludingEmpty(ax, workspace, rangesOnly.handle(), 40000), q("abc"));
    auto& emptyRanges = notes.mainWindow().add<platform::sim::FieldElement>(
        q("AXTextArea"), QString(), QString(), platform::sim::FieldElement::Exposure{.value = false});
    EXPECT_EQ(S::readValueIncludingEmpty(ax, workspace, emptyRanges.handle(), 40000), QString());
}

TEST_F(FieldReaderTest, CompactValueHostReadsAsItsCompleteDocument) {
    auto& notes = desktop.launch(HostSpec::nativeApp(q("com.example.pages"), q("Pages")));
    auto& field = notes.add<platform::sim::CompactValueField>(q("hello world"));
    EXPECT_EQ(field.compactText(), q("helloworld"));
    EXPECT_EQ(S::readValueIncludingEmpty(ax, workspace, field.handle(), 40000), q("hello world"));

    const auto offsets = NativeRangeDocumentReader::omittedSpaceOffsets(u"helloworld", u"hello world");
    ASSERT_TRUE(offsets);
    EXPECT_EQ(*offsets, std::vector<qsizetype>{5});
    for (const char16_t* complete : {u"helloworld ", u"helloWorld", u" helloworld"}) {
        EXPECT_EQ(NativeRangeDocumentReader::omittedSpaceOffsets(u"helloworld", complete), std::nullopt);
    }
    EXPECT_EQ(NativeRangeDocumentReader::reconciledSelection(u"helloworld", u"hello world", TextRange{5, 5}, u"world"),
              std::nullopt);
    const auto reconciled =
        NativeRangeDocumentReader::reconciledSelection(u"helloworld", u"hello world", TextRange{6, 4}, u"orld");
    ASSERT_TRUE(reconciled);
    EXPECT_EQ(reconciled->text, q("orld"));
    EXPECT_EQ(reconciled->range, (TextRange{7, 4}));
}

TEST(NativeRangeDocumentReader, ProbesAreBoundedAndRefuseRunawayDocuments) {
    const auto documentOf = [](QString document, int* reads) {
        return [document, reads](const TextRange& range) {
            ++*reads;
            if (range.length > document.size()) return Read::noValue();
            return Read::ofText(document.left(range.length));
        };
    };
    int reads = 0;
    const QString grown = QString(100, QChar(u'x')) + QString(300, QChar(u'y'));
    EXPECT_EQ(NativeRangeDocumentReader::completeText(100, 40000, documentOf(grown, &reads)), grown);
    EXPECT_LE(reads, 1 + 11 + 9 + 2);

    reads = 0;
    const QString runaway(100 + 1024, QChar(u'z'));
    EXPECT_EQ(NativeRangeDocumentReader::completeText(100, 40000, documentOf(runaway, &reads)), std::nullopt);
    reads = 0;
    EXPECT_EQ(NativeRangeDocumentReader::completeText(100, 150, documentOf(QString(200, QChar(u'z')), &reads)),
              std::nullopt);
    reads = 0;
    const QString exact(50, QChar(u'e'));
    EXPECT_EQ(NativeRangeDocumentReader::completeText(50, 40000, documentOf(exact, &reads)), exact);
    EXPECT_EQ(NativeRangeDocumentReader::completeText(0, 40000, documentOf(exact, &reads)), std::nullopt);
    EXPECT_EQ(NativeRangeDocumentReader::completeText(5, 40001, documentOf(exact, &reads)), std::nullopt);
}

TEST_F(FieldReaderTest, MailComposerBodyReadsAndSelectsThroughMarkers) {
    auto& mail = desktop.launch(HostSpec::mail());
    auto& body = platform::sim::MarkerDocument::addMailCompose(mail, q("Dear Ann,\nsee you"));
    const auto element = body.handle();

    EXPECT_TRUE(S::provenMailMarkerElement(ax, workspace, element));
    EXPECT_EQ(S::readValueIncludingEmpty(ax, workspace, element, 40000), q("Dear Ann,\nsee you"));
    EXPECT_TRUE(S::setMailMarkerSelectedRange(ax, workspace, TextRange{5, 3}, element));
    EXPECT_EQ(S::selectedRange(ax, workspace, element), (TextRange{5, 3}));
    EXPECT_TRUE(S::setMailMarkerSelectedRange(ax, workspace, TextRange{17, 0}, element));
    EXPECT_EQ(S::mailMarkerSelectedRange(ax, workspace, element), (TextRange{17, 0}));
    EXPECT_FALSE(S::setMailMarkerSelectedRange(ax, workspace, TextRange{15, 5}, element));
    EXPECT_TRUE(S::setMailMarkerSelectedRange(ax, workspace, TextRange{0, 4}, element));
    const auto selected = S::selectedTextFromMarkerRange(ax, element);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->text, q("Dear"));
    EXPECT_EQ(S::nativeMarkerDocumentForSelectionRelease(ax, element), q("Dear Ann,\nsee you"));

    // Without a proven compose window the body is no marker document.
    auto& viewer = mail.addWindow(q("Inbox"));
    auto& stray = viewer.add<platform::sim::MarkerDocument>(q("quoted"));
    stray.setDescription(q("Message Body"));
    EXPECT_FALSE(S::provenMailMarkerElement(ax, workspace, stray.handle()));
    EXPECT_EQ(S::selectedRange(ax, workspace, stray.handle()), std::nullopt);
}

TEST(FieldReaders, MarkerDocumentRulesTable) {
    HostFieldSignature body{.appBundleID = q("com.apple.mail"), .appName = q("Mail"), .role = q("AXWebArea"),
                            .descriptionText = q("MESSAGE Body")};
    EXPECT_TRUE(S::usesAppleMailComposerMarkerDocument(body, true));
    EXPECT_FALSE(S::usesAppleMailComposerMarkerDocument(body, false));
    body.descriptionText.reset();
    EXPECT_FALSE(S::usesAppleMailComposerMarkerDocument(body, true));

    const HostFieldSignature cursorChat{.appBundleID = q("com.todesktop.230313mzl4w4u92"), .appName = q("Cursor"),
                                        .role = q("AXTextArea"), .descriptionText = q("chat input")};
    const QString placeholder = q("Plan, Build, / for skills, @ for context\n");
    ASSERT_EQ(S::surfaceProfile(cursorChat, std::nullopt).surfaceKind, EditableSurfaceKind::cursorChatComposer);
    EXPECT_EQ(S::normalizedNativeMarkerDocument(placeholder, cursorChat, 40000), QString());
    HostFieldSignature group = cursorChat;
    group.role = q("AXGroup");
    EXPECT_EQ(S::normalizedNativeMarkerDocument(placeholder, group, 40000), placeholder);
    EXPECT_EQ(S::normalizedNativeMarkerDocument(QString(41, QChar(u'a')), group, 40), std::nullopt);
}

} // namespace
} // namespace vesk
