#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimInput.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/Flags/PastePolicy.h"
#include "VeskKit/ScreenContext/FocusedFieldCapture.h"

#include <gtest/gtest.h>

#include <thread>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using platform::sim::HostSpec;
using platform::sim::SimDesktop;
using Reason = FocusedFieldObservation::Reason;

QString q(const char* text) { return QString::fromUtf8(text); }

struct Outcome {
    std::optional<FocusedFieldDescriptor> descriptor;
    FocusedFieldObservation observation;
    std::optional<GuardedDictationPasteTarget> target;
    int reports = 0;
};

class FocusedFieldCaptureTest : public ::testing::Test {
protected:
    FocusedFieldCaptureTest() { clock.setAutoAdvance(true); }
    ~FocusedFieldCaptureTest() override { PastePolicy::resetForTesting(); }

    // Captures run off the main thread, as in the program.
    Outcome capture(bool includeSettable, bool allowUnknownPaste,
                    std::optional<GuardedDictationPasteTarget> guarded = std::nullopt) {
        Outcome outcome;
        std::thread worker([&] {
            outcome.descriptor = capturer.capture(
                includeSettable, false, allowUnknownPaste, guarded,
                [&](const FocusedFieldObservation& observation, const std::optional<GuardedDictationPasteTarget>& target) {
                    outcome.observation = observation;
                    outcome.target = target;
                    ++outcome.reports;
                });
        });
        worker.join();
        return outcome;
    }

    // Calls that reached another process's elements, and those made from the
    // main thread.
    std::vector<platform::sim::AXCall> callsInto(std::int32_t pid) {
        std::vector<platform::sim::AXCall> out;
        for (const auto& call : desktop.accessibility().calls())
            if (call.pid == pid) out.push_back(call);
        return out;
    }
    bool anyFromMainThread(std::int32_t pid) {
        for (const auto& call : callsInto(pid))
            if (call.onDesktopThread) return true;
        return false;
    }
    bool readAttribute(std::int32_t pid, const platform::AXElement& element, const char* attribute) {
        for (const auto& call : callsInto(pid))
            if (call.element == element && call.attributes.contains(QString::fromLatin1(attribute))) return true;
        return false;
    }

    ManualClock clock;
    SimDesktop desktop{clock};
    AXTrustProbe trust{desktop.accessibility(), desktop.input(), desktop.workspace(), clock};
    FocusedFieldCapture capturer{desktop.accessibility(), desktop.workspace(), clock, trust};
};

TEST_F(FocusedFieldCaptureTest, CapturesATextAreaWithABoundedValue) {
    auto& notes = desktop.launch(HostSpec::nativeApp(q("com.example.notes"), q("Notes")));
    auto& field = notes.addTextArea(QString(5000, QChar(u'x')));
    field.setTitle(q("Body"));
    field.setPlaceholder(q("Write here"));
    desktop.focus(field);

    const auto outcome = capture(false, false);
    ASSERT_TRUE(outcome.descriptor);
    EXPECT_EQ(outcome.reports, 1);
    EXPECT_EQ(outcome.observation.reason, Reason::editable);
    EXPECT_EQ(outcome.observation.admissionPath, q("standard_role"));
    const auto& descriptor = *outcome.descriptor;
    EXPECT_EQ(descriptor.appBundleID, q("com.example.notes"));
    EXPECT_EQ(descriptor.role, q("AXTextArea"));
    EXPECT_EQ(descriptor.title, q("Body"));
    EXPECT_EQ(descriptor.descriptionText, q("Write here"));
    EXPECT_EQ(descriptor.value->size(), 2000);
    EXPECT_TRUE(descriptor.characterCountAvailable);
    EXPECT_TRUE(descriptor.valueAttributeSettable);
    EXPECT_EQ(descriptor.containingWindow, notes.mainWindow().handle());
    EXPECT_EQ(descriptor.localFieldSignature().docURLHost, std::nullopt);

    // The main thread asks only memos: every read of the host ran on the worker.
    EXPECT_FALSE(callsInto(notes.pid()).empty());
    EXPECT_FALSE(anyFromMainThread(notes.pid()));
}

TEST_F(FocusedFieldCaptureTest, UntrustedProcessReadsNothing) {
    auto& notes = desktop.launch(HostSpec::nativeApp(q("com.example.notes"), q("Notes")));
    desktop.focus(notes.addTextArea(q("secret plans")));
    desktop.setTrustOracle(false);
    const auto outcome = capture(true, true);
    EXPECT_FALSE(outcome.descriptor);
    EXPECT_EQ(outcome.observation.reason, Reason::permissionDenied);
    EXPECT_EQ(outcome.observation.role, std::nullopt);
    EXPECT_FALSE(outcome.target);
    EXPECT_EQ(outcome.reports, 1);
    EXPECT_TRUE(callsInto(notes.pid()).empty()) << "an untrusted process reads no other application";
}

TEST_F(FocusedFieldCaptureTest, SecureFieldBindsOnlyAPasteTarget) {
    auto& login = desktop.launch(HostSpec::nativeApp(q("com.example.login"), q("Login")));
    auto& password = login.addSecureField(q("hunter2"));
    password.setTitle(q("Password"));
    desktop.focus(password);

    const auto withTarget = capture(true, true);
    EXPECT_FALSE(withTarget.descriptor);
    EXPECT_EQ(withTarget.observation.reason, Reason::secureField);
    ASSERT_TRUE(withTarget.target);
    EXPECT_EQ(withTarget.target->appBundleID, q("com.example.login"));
    EXPECT_EQ(withTarget.target->pid, login.pid());
    EXPECT_EQ(withTarget.target->window, login.mainWindow().handle());

    const auto withoutTarget = capture(true, false);
    EXPECT_EQ(withoutTarget.observation.reason, Reason::secureField);
    EXPECT_FALSE(withoutTarget.target);
    EXPECT_FALSE(readAttribute(login.pid(), password.handle(), "AXValue")) << "a secure field's value is never read";
    EXPECT_FALSE(anyFromMainThread(login.pid()));
}

TEST_F(FocusedFieldCaptureTest, ControlInsideATextAreaAdmitsTheAncestor) {
    auto& notes = desktop.launch(HostSpec::nativeApp(q("com.example.notes"), q("Notes")));
    auto& area = notes.addTextArea(q("draft"));
    auto& button = area.add<platform::sim::HostElement>(q("AXButton"));
    desktop.focus(area);
    notes.setFocusedElement(&button);

    const auto admitted = capture(true, false);
    ASSERT_TRUE(admitted.descriptor);
    EXPECT_EQ(admitted.descriptor->admissionPath, FocusedFieldAdmissionPath::editableAncestor);
    EXPECT_EQ(admitted.descriptor->focusedElement, area.handle());
    EXPECT_EQ(admitted.descriptor->value, q("draft"));
    EXPECT_EQ(admitted.observation.globalRole, q("AXButton"));
    EXPECT_EQ(admitted.observation.ancestorRoles.value(0), q("AXTextArea"));

    const auto skipped = capture(false, false);
    EXPECT_FALSE(skipped.descriptor);
    EXPECT_EQ(skipped.observation.reason, Reason::focusUnavailable);
}

TEST_F(FocusedFieldCaptureTest, ControlInsideASecureFieldIsNeverRead) {
    auto& login = desktop.launch(HostSpec::nativeApp(q("com.example.login"), q("Login")));
    auto& password = login.addSecureField(q("hunter2"));
    auto& reveal = password.add<platform::sim::HostElement>(q("AXButton"));
    desktop.focus(password);
    login.setFocusedElement(&reveal);
    const auto outcome = capture(true, false);
    EXPECT_FALSE(outcome.descriptor);
    EXPECT_EQ(outcome.observation.reason, Reason::secureField);
}

TEST_F(FocusedFieldCaptureTest, BrowserContentEditableIsAdmittedBySettableValue) {
    auto& chrome = desktop.launch(HostSpec::browser());
    auto& page = chrome.addWebArea(QUrl(q("https://Docs.Example.com/d/42?x=1")));
    auto& editable = page.addContentEditable(q("hello"));
    desktop.focus(editable);

    const auto outcome = capture(true, false);
    ASSERT_TRUE(outcome.descriptor);
    EXPECT_EQ(outcome.descriptor->admissionPath, FocusedFieldAdmissionPath::settableValue);
    ASSERT_TRUE(outcome.descriptor->browserDocumentIdentity);
    EXPECT_EQ(outcome.descriptor->localFieldSignature().docURLHost, q("docs.example.com"));
    EXPECT_EQ(outcome.descriptor->localFieldSignature().docURLPath, q("/d/42"));
}

TEST_F(FocusedFieldCaptureTest, GuardedModeValidatesTheBoundTarget) {
    auto& notes = desktop.launch(HostSpec::nativeApp(q("com.example.notes"), q("Notes")));
    auto& field = notes.addTextArea(q("draft"));
    desktop.focus(field);
    const GuardedDictationPasteTarget target{q("com.example.notes"), q("Notes"), notes.pid(), notes.mainWindow().handle()};

    const auto held = capture(false, true, target);
    EXPECT_FALSE(held.descriptor);
    EXPECT_EQ(held.observation.reason, Reason::editable);
    EXPECT_EQ(held.target, target);

    GuardedDictationPasteTarget otherWindow = target;
    otherWindow.window = notes.addWindow(q("Other")).handle();
    desktop.focus(field);
    const auto moved = capture(false, true, otherWindow);
    EXPECT_EQ(moved.target, otherWindow);
    EXPECT_EQ(moved.observation.probeFault, Reason::windowChanged);

    auto& mail = desktop.launch(HostSpec::nativeApp(q("com.example.mail"), q("Mail")));
    desktop.focus(mail.addTextArea());
    const auto changed = capture(false, true, target);
    EXPECT_EQ(changed.observation.reason, Reason::targetChanged);
    EXPECT_FALSE(changed.target);
}

TEST_F(FocusedFieldCaptureTest, NamelessApplicationsGetAHashedIdentityUnderV2) {
    HostSpec spec;
    spec.name = q("Tool");
    spec.executablePath = q("/opt/tool/bin/tool");
    auto& tool = desktop.launch(spec);
    desktop.focus(tool.addTextField(q("v")));
    EXPECT_EQ(capture(false, false).descriptor->appBundleID, q("unknown"));
    PastePolicy::apply(true);
    EXPECT_TRUE(capture(false, false).descriptor->appBundleID.startsWith(q("nobundle:")));
}

} // namespace
} // namespace vesk
