#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimInput.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/Flags/PastePolicy.h"
#include "VeskKit/Paste/Paster.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using platform::RunningApplication;
using platform::sim::HostSpec;
using platform::sim::SimDesktop;

const QString kNotes = QStringLiteral("com.example.notes");
const QString kMail = QStringLiteral("com.example.mail");

RunningApplication app(std::int32_t pid, const QString& bundle) {
    RunningApplication result;
    result.pid = pid;
    result.bundleIdentifier = bundle;
    return result;
}

HostFieldSignature signature(const QString& bundle, const QString& role) {
    HostFieldSignature result;
    result.appBundleID = bundle;
    result.role = role;
    return result;
}

// A paster whose every platform read is a scripted answer.
struct Scripted {
    std::optional<QString> workspaceFront;
    std::optional<QString> axFront;
    std::optional<HostFieldSignature> field;
    std::optional<std::uint64_t> element;
    std::optional<std::uint64_t> window;
    std::vector<RunningApplication> running;
    bool activationAccepted = true;
    std::vector<std::int32_t> activated;
    std::function<void()> onFrontQueried;

    Paster::Providers providers() {
        Paster::Providers p;
        p.axTrusted = [] { return true; };
        p.postKeyEvent = [](const platform::InputEvent&) {};
        p.restoreSnapshot = [](const PasteboardSnapshot&, const QString&) { return false; };
        p.focusedApplicationBundleIDProvider = [this] {
            if (onFrontQueried) onFrontQueried();
            return workspaceFront;
        };
        p.axFocusedApplicationBundleIDProvider = [this] { return axFront; };
        p.focusedFieldSignatureProvider = [this] { return field; };
        p.focusedFieldElementIdentityProvider = [this] { return element; };
        p.focusedFieldWindowIdentityProvider = [this] { return window; };
        p.runningAppsProvider = [this](const QString& bundle) {
            std::vector<RunningApplication> result;
            for (const auto& a : running) {
                if (a.bundleIdentifier == bundle) result.push_back(a);
            }
            return result;
        };
        p.activate = [this](std::int32_t pid) {
            activated.push_back(pid);
            return activationAccepted;
        };
        return p;
    }
};

class PasterTest : public ::testing::Test {
protected:
    PasterTest() { clock.setAutoAdvance(true); }
    ~PasterTest() override { PastePolicy::resetForTesting(); }

    ManualClock clock;
    Scripted scripted;
    Paster paster{scripted.providers(), clock};
};

TEST_F(PasterTest, ActivationPicksTheExpectedInstanceOrRefusesWhenItIsGone) {
    scripted.running = {app(10, kNotes), app(11, kNotes)};
    scripted.workspaceFront = kMail;
    EXPECT_TRUE(test::runSync(paster.activateAppIfNeeded(kNotes, 11)));
    EXPECT_EQ(scripted.activated, std::vector<std::int32_t>{11});

    try {
        test::runSync(paster.activateAppIfNeeded(kNotes, 12));
        FAIL() << "activated an instance that does not run";
    } catch (const PasterError& error) {
        EXPECT_EQ(error.kind(), PasterError::Kind::targetAppGone);
        EXPECT_EQ(error.code(), QStringLiteral("target_app_gone"));
        EXPECT_EQ(error.value(), kNotes);
    }
    EXPECT_EQ(scripted.activated.size(), 1u);

    // A refused request is still an attempt.
    scripted.activationAccepted = false;
    EXPECT_TRUE(test::runSync(paster.activateAppIfNeeded(kNotes, std::nullopt)));
    EXPECT_EQ(scripted.activated.back(), 10);

    scripted.workspaceFront = kNotes;
    EXPECT_FALSE(test::runSync(paster.activateAppIfNeeded(kNotes, std::nullopt)));
    EXPECT_EQ(scripted.activated.size(), 2u);
}

TEST_F(PasterTest, TheAccessibilityViewConfirmsTheTargetOnlyUnderTheSecondGenerationPolicy) {
    scripted.workspaceFront = kMail;
    scripted.axFront = kNotes;
    EXPECT_FALSE(paster.targetIsStillFocused(kNotes));
    PastePolicy::apply(true);
    EXPECT_TRUE(paster.targetIsStillFocused(kNotes));
    scripted.axFront.reset();
    EXPECT_FALSE(paster.targetIsStillFocused(kNotes));
}

TEST_F(PasterTest, FocusIsCheckedAgainOnce100msLater) {
    int queries = 0;
    scripted.workspaceFront = kMail;
    scripted.onFrontQueried = [&] {
        if (++queries == 2) scripted.workspaceFront = kNotes;
    };
    const auto start = clock.uptime();
    EXPECT_TRUE(test::runSync(paster.verifyTargetAppFocused(kNotes)));
    EXPECT_EQ(clock.uptime() - start, 100ms);

    scripted.onFrontQueried = {};
    scripted.workspaceFront = kMail;
    EXPECT_FALSE(test::runSync(paster.verifyTargetAppFocused(kNotes)));
    EXPECT_EQ(clock.uptime() - start, 200ms);
}

TEST_F(PasterTest, FieldMatchWeighsSignatureWindowAndElement) {
    const auto expected = signature(kNotes, QStringLiteral("AXTextArea"));
    struct Case {
        const char* name;
        std::optional<HostFieldSignature> current;
        std::optional<std::uint64_t> currentElement;
        std::optional<std::uint64_t> currentWindow;
        std::optional<std::uint64_t> expectedElement;
        std::optional<std::uint64_t> expectedWindow;
        bool matches;
    };
    const Case cases[] = {
        {"no focused field", std::nullopt, 1, 2, std::nullopt, std::nullopt, false},
        {"another role", signature(kNotes, QStringLiteral("AXTextField")), 1, 2, std::nullopt, std::nullopt, false},
        {"signature alone", expected, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
        {"window differs whatever the element", expected, 1, 3, 1, 2, false},
        {"window matches, no element expected", expected, 9, 2, std::nullopt, 2, true},
        {"window and element match", expected, 1, 2, 1, 2, true},
        {"window matches, element differs", expected, 5, 2, 1, 2, false},
        {"element unreadable", expected, std::nullopt, 2, 1, std::nullopt, false},
        {"element matches", expected, 1, std::nullopt, 1, std::nullopt, true},
    };
    for (const auto& c : cases) {
        scripted.field = c.current;
        scripted.element = c.currentElement;
        scripted.window = c.currentWindow;
        EXPECT_EQ(paster.focusedFieldMatches(expected, c.expectedElement, c.expectedWindow), c.matches) << c.name;
    }
}

TEST(HostFieldSignatureMatch, ARelaunchedOrRetitledFieldStillMatchesByAnyIdentityText) {
    auto expected = signature(kNotes, QStringLiteral("AXTextArea"));
    expected.pid = 10;
    expected.identifier = QStringLiteral("body");
    expected.title = QStringLiteral("Draft");
    const auto with = [&expected](const std::function<void(HostFieldSignature&)>& change) {
        auto current = expected;
        change(current);
        return expected.matches(current);
    };
    EXPECT_TRUE(with([](HostFieldSignature& s) { s.pid = 11; })); // a relaunched host
    EXPECT_TRUE(with([](HostFieldSignature& s) { s.identifier.reset(); }));
    EXPECT_TRUE(with([](HostFieldSignature& s) { s.docURLHost = QStringLiteral("example.com"); }));
    EXPECT_FALSE(with([](HostFieldSignature& s) { s.identifier = QStringLiteral("title"); }));
    EXPECT_TRUE(with([](HostFieldSignature& s) { s.title = QStringLiteral("Other"); })); // the identifier still names it
    EXPECT_FALSE(with([](HostFieldSignature& s) { s.subrole = QStringLiteral("AXSearchField"); }));
    EXPECT_FALSE(with([](HostFieldSignature& s) { s.appBundleID = kMail; }));
}

TEST(PasterTransport, TextThatWouldBecomeAnAttachmentIsRefused) {
    std::vector<QString> asked;
    // Stands in for the surface profile: Discord's composer takes 2000 units.
    const Paster::TransportLimit discordLimit = [&asked](const QString& text, const QString& bundle,
                                                         const std::optional<QString>&,
                                                         const std::optional<HostFieldSignature>&) {
        asked.push_back(bundle);
        return bundle != QStringLiteral("com.hnc.Discord") || text.size() <= 2000;
    };
    const QString tooLong(2001, u'x');
    EXPECT_NO_THROW(Paster::validateTextTransport(tooLong, std::nullopt, std::nullopt, discordLimit));
    EXPECT_TRUE(asked.empty()); // nothing to check against
    EXPECT_NO_THROW(Paster::validateTextTransport(QString(2000, u'x'), QStringLiteral("com.hnc.Discord"),
                                                  std::nullopt, discordLimit));
    try {
        Paster::validateTextTransport(tooLong, std::nullopt,
                                      signature(QStringLiteral("com.hnc.Discord"), QStringLiteral("AXTextArea")),
                                      discordLimit);
        FAIL() << "a Discord attachment went through";
    } catch (const PasterError& error) {
        EXPECT_EQ(error.code(), QStringLiteral("payload_would_become_attachment"));
    }
    EXPECT_EQ(asked.back(), QStringLiteral("com.hnc.Discord"));
}

TEST(PasterErrorCodes, EveryCaseHasItsReportedCode) {
    EXPECT_EQ(PasterError::guardedTargetRefused(QStringLiteral("field_moved")).code(),
              QStringLiteral("guarded_field_moved"));
    const auto rejected = PasterError::transactionRejected(PasteTransactionRejection::Reason::missingHandle);
    EXPECT_EQ(rejected.code(), QStringLiteral("transaction_rejected"));
    EXPECT_EQ(rejected.rejection(), PasteTransactionRejection::Reason::missingHandle);
    EXPECT_EQ(PasterError(PasterError::Kind::targetFieldNotFocused).code(), QStringLiteral("target_field_not_focused"));
    EXPECT_EQ(rawValue(Paster::ClipboardRestorationOutcome::ownershipChanged),
              QStringLiteral("skipped_ownership_changed"));
    EXPECT_EQ(fromRaw<Paster::ClipboardRestorationOutcome>(u"not_scheduled_publication_unproven"),
              Paster::ClipboardRestorationOutcome::publicationUnproven);
    EXPECT_FALSE(fromRaw<Paster::ClipboardRestorationOutcome>(u"restored "));
    EXPECT_EQ(fromRaw<PostPreparationTargetPolicy>(u"sameAppEditableFieldInExpectedWindow"),
              PostPreparationTargetPolicy::sameAppEditableFieldInExpectedWindow);
}

// The default providers over the simulated desktop.
class PasterDesktopTest : public ::testing::Test {
protected:
    PasterDesktopTest() { clock.setAutoAdvance(true); }
    ~PasterDesktopTest() override { PastePolicy::resetForTesting(); }

    ManualClock clock;
    SimDesktop desktop{clock};
    Paster paster{Paster::defaultProviders(desktop.accessibility(), desktop.workspace(), desktop.input()), clock};
};

TEST_F(PasterDesktopTest, DefaultProvidersSeeTheFrontApplicationAndTheFocusedField) {
    auto& notes = desktop.launch(HostSpec::nativeApp(kNotes, QStringLiteral("Notes")));
    auto& body = notes.addTextArea(QStringLiteral("Dear Ann"));
    auto& mail = desktop.launch(HostSpec::nativeApp(kMail, QStringLiteral("Mail")));
    desktop.focus(body);

    const auto& providers = paster.providers();
    EXPECT_EQ(providers.focusedApplicationBundleIDProvider(), kNotes);
    EXPECT_EQ(providers.axFocusedApplicationBundleIDProvider(), kNotes);
    const auto field = providers.focusedFieldSignatureProvider();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->appBundleID, kNotes);
    EXPECT_EQ(field->role, QStringLiteral("AXTextArea"));
    EXPECT_EQ(field->pid, notes.pid());
    const auto element = providers.focusedFieldElementIdentityProvider();
    const auto window = providers.focusedFieldWindowIdentityProvider();
    ASSERT_TRUE(element && window);
    EXPECT_TRUE(paster.focusedFieldMatches(*field, element, window));

    // This process holding the accessibility focus answers its own identity.
    desktop.setAXFocusedApplication(&desktop.self());
    EXPECT_EQ(providers.focusedApplicationBundleIDProvider(), desktop.options().ownBundleIdentifier);
    EXPECT_EQ(providers.axFocusedApplicationBundleIDProvider(), desktop.options().ownBundleIdentifier);

    // Activation through the workspace brings Mail forward.
    EXPECT_TRUE(test::runSync(paster.activateAppIfNeeded(kMail, mail.pid())));
    clock.advance(0ms);
    EXPECT_TRUE(test::runSync(paster.verifyTargetAppFocused(kMail)));
}

} // namespace
} // namespace vesk
