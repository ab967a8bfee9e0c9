#pragma once

#include "Platform/Clock.h"
#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/HostApp.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimInput.h"
#include "Platform/Sim/SimWorkspace.h"
#include "VeskKit/ScreenContext/AXTrustProbe.h"
#include "VeskKit/ScreenContext/FocusedFieldCapture.h"
#include "VeskKit/ScreenContext/ScreenContextCapture.h"

#include <memory>

namespace vesk::screencontexttest {

using platform::sim::HostApp;
using platform::sim::HostElement;
using platform::sim::HostSpec;
using platform::sim::HostWindow;
using platform::sim::SimDesktop;

// A desktop whose accessibility latency costs no real time.
struct SimScreen {
    ManualClock clock;
    SimDesktop desktop;
    bool trusted = true;

    explicit SimScreen(platform::sim::DesktopOptions options = {}) : desktop(clock, std::move(options)) {
        clock.setAutoAdvance(true);
    }

    // The main display and a second one to its right.
    static platform::sim::DesktopOptions twoDisplays() {
        platform::sim::DesktopOptions options;
        options.screens.push_back({2, QRectF(1512, 0, 1512, 982), QRectF(1512, 0, 1512, 982)});
        return options;
    }

    ScreenContextEnvironment environment() {
        return {desktop.accessibility(), desktop.workspace(), clock, [this] { return trusted; }};
    }

    // With the focused-field reader of the platform layer.
    ScreenContextEnvironment withFields() {
        if (!fields) {
            probe = std::make_unique<AXTrustProbe>(desktop.accessibility(), desktop.input(), desktop.workspace(), clock);
            fields = std::make_unique<FocusedFieldCapture>(desktop.accessibility(), desktop.workspace(), clock, *probe);
        }
        ScreenContextEnvironment env = environment();
        env.focusedField = [this](bool settable, bool prime) -> std::optional<FocusedFieldWire> {
            const auto d = fields->capture(settable, prime, false, std::nullopt);
            if (!d) return std::nullopt;
            return FocusedFieldWire{d->appPID, d->appBundleID, d->appLocalizedName, d->role,      d->subrole,
                                    d->title,  d->value,       d->descriptionText,  d->identifier};
        };
        return env;
    }

    std::unique_ptr<AXTrustProbe> probe;
    std::unique_ptr<FocusedFieldCapture> fields;

    // A labelled element with its own frame.
    static HostElement& text(HostElement& parent, const QString& value, const QRectF& frame,
                             const QString& role = QStringLiteral("AXStaticText")) {
        auto& element = parent.add<HostElement>(role);
        element.set(QStringLiteral("AXValue"), value);
        element.setFrame(frame);
        return element;
    }
};

} // namespace vesk::screencontexttest
