#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimAccessibility.h"
#include "VeskKit/Flags/PastePolicy.h"
#include "VeskKit/ScreenContext/BrowserDocumentIdentity.h"
#include "VeskKit/ScreenContext/FocusedFieldDescriptor.h"
#include "VeskKit/ScreenContext/HostAppIdentity.h"

#include <gtest/gtest.h>

#include <map>

namespace vesk {
namespace {

using platform::sim::HostSpec;
using platform::sim::SimDesktop;
using Reason = FocusedFieldObservation::Reason;

QString q(const char* text) { return QString::fromUtf8(text); }

FocusedFieldWire baseWire() { return FocusedFieldWire{42, q("com.example.notes"), q("Notes"), q("AXTextArea")}; }

TEST(FocusedFieldWire, EncodesRequiredKeysAndDescription) {
    FocusedFieldWire wire = baseWire();
    const auto json = wire.toJson();
    EXPECT_EQ(json.size(), 4u);
    wire.descriptionText = q("Message");
    EXPECT_EQ(wire.toJson()["description"], "Message");
    EXPECT_EQ(FocusedFieldWire::fromJson(wire.toJson()), wire);
    EXPECT_THROW(FocusedFieldWire::fromJson(nlohmann::json{{"app_pid", 1}, {"role", "x"}}), JsonDecodeError);
}

TEST(FocusedFieldWire, IncompleteRefreshReasons) {
    FocusedFieldWire full = baseWire();
    full.value = QString(2001, QChar(u'a'));
    FocusedFieldWire bounded = baseWire();
    bounded.value = QString(2000, QChar(u'a'));
    EXPECT_EQ(bounded.incompleteRefreshReason(full), q("focused_value_bounded_prefix"));
    FocusedFieldWire shorter = baseWire();
    shorter.value = QString(10, QChar(u'a'));
    EXPECT_EQ(shorter.incompleteRefreshReason(bounded), std::nullopt);

    const FocusedFieldWire none = baseWire();
    EXPECT_EQ(none.incompleteRefreshReason(shorter), q("focused_value_unavailable"));
    FocusedFieldWire otherRole = shorter;
    otherRole.role = q("AXTextField");
    EXPECT_EQ(none.incompleteRefreshReason(otherRole), std::nullopt);
    EXPECT_EQ(qHash(shorter), qHash(FocusedFieldWire(shorter)));
}

TEST(FocusedFieldObservation, TelemetryAdoptionAndVetoes) {
    FocusedFieldObservation observation;
    for (int i = 0; i < 10; ++i) observation.ancestorRoles << q("AXGroup%1").arg(i);
    observation.probeFault = Reason::probeError;
    observation.query = q("AXRole");
    auto telemetry = observation.telemetry();
    EXPECT_EQ(telemetry.value(q("paste_ancestor_roles")).count(u'>'), 7);
    EXPECT_EQ(telemetry.value(q("paste_field_focused")), q("unavailable"));
    EXPECT_EQ(telemetry.value(q("paste_target_reason")), q("focus_unavailable"));
    EXPECT_EQ(telemetry.value(q("paste_probe_fault")), q("probe_error"));
    EXPECT_FALSE(telemetry.contains(q("paste_probe_ax_error")));

    FocusedFieldObservation resolved;
    resolved.reason = Reason::editable;
    resolved.role = q("AXTextArea");
    observation.adopt(resolved);
    EXPECT_EQ(observation.reason, Reason::editable);
    EXPECT_EQ(observation.probeFault, Reason::probeError);
    EXPECT_EQ(observation.query, q("AXRole"));
    resolved.probeFault = Reason::budgetExpired;
    observation.adopt(resolved);
    EXPECT_EQ(observation.probeFault, Reason::budgetExpired);

    EXPECT_FALSE(FocusedFieldObservation::vetoesGuardedPaste(Reason::secureField));
    EXPECT_TRUE(FocusedFieldObservation::vetoesGuardedPaste(Reason::fieldDisabled));
    EXPECT_EQ(rawValue(Reason::budgetExpired), q("probe_budget_expired"));
}

TEST(HostAppIdentity, BundleOrHashedExecutablePath) {
    platform::RunningApplication app;
    app.executablePath = q("/opt/tool/bin/tool");
    PastePolicy::resetForTesting();
    EXPECT_EQ(hostAppIdentity(app), std::nullopt);
    PastePolicy::apply(true);
    const auto identity = hostAppIdentity(app);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->size(), 21);
    EXPECT_TRUE(identity->startsWith(q("nobundle:")));
    EXPECT_EQ(hostAppIdentity(app), identity);
    app.bundleIdentifier = q("com.example.tool");
    EXPECT_EQ(hostAppIdentity(app), q("com.example.tool"));
    PastePolicy::resetForTesting();
}

TEST(BrowserDocumentIdentity, WalksUpToTheDocumentUrl) {
    ManualClock clock;
    SimDesktop desktop{clock};
    auto& chrome = desktop.launch(HostSpec::browser());
    auto& page = chrome.addWebArea(QUrl(q("https://Mail.Example.COM/inbox/compose?draft=1#top")));
    auto& field = page.addContentEditable(q("hi"));
    const auto identity = BrowserDocumentIdentity::capture(desktop.accessibility(), clock, field.handle());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->host, q("mail.example.com"));
    EXPECT_EQ(identity->path, q("/inbox/compose"));

    auto& local = chrome.addWebArea(QUrl(q("file:///tmp/page.html")));
    EXPECT_EQ(BrowserDocumentIdentity::capture(desktop.accessibility(), clock, local.addTextField().handle()),
              std::nullopt);
    auto& addressBar = chrome.addTextField(q("example.com"));
    EXPECT_EQ(BrowserDocumentIdentity::capture(desktop.accessibility(), clock, addressBar.handle()), std::nullopt);

    EXPECT_EQ(BrowserDocumentIdentity::sanitized(q("https:///path")), std::nullopt);
    EXPECT_EQ(BrowserDocumentIdentity::sanitized(std::nullopt), std::nullopt);
}

TEST(BrowserDocumentIdentity, WalkStopsAtCyclesAndDepth) {
    // Nodes are integers; node n's parent is n + 1 (or the cycle target).
    const auto walkOf = [](int cycleTo, std::optional<int> urlAt) {
        BrowserDocumentIdentity::Walk<int> walk;
        walk.identity = [](const int& n) { return std::uint64_t(n); };
        walk.read = [urlAt](const int& n) {
            return std::pair<QString, std::optional<QString>>(
                q("AXGroup"), urlAt == n ? std::optional<QString>(q("https://a.example/x")) : std::nullopt);
        };
        walk.parent = [cycleTo](const int& n) { return std::optional<int>(n == 5 && cycleTo >= 0 ? cycleTo : n + 1); };
        walk.shouldContinue = [] { return true; };
        return walk;
    };
    EXPECT_EQ(BrowserDocumentIdentity::resolveAncestorChain(0, walkOf(2, 9)), std::nullopt);
    EXPECT_TRUE(BrowserDocumentIdentity::resolveAncestorChain(0, walkOf(-1, 23)));
    EXPECT_EQ(BrowserDocumentIdentity::resolveAncestorChain(0, walkOf(-1, 24)), std::nullopt);
}

} // namespace
} // namespace vesk
