#pragma once

#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/Fields.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimInput.h"
#include "Platform/Sim/SimPasteboard.h"
#include "Platform/Sim/SimWorkspace.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace vesk::platform::sim::test {

using namespace std::chrono_literals;

class DesktopTest : public ::testing::Test {
protected:
    ManualClock clock;
    SimDesktop desktop{clock};
    SimAccessibility& access = desktop.accessibility();
    SimInput& input = desktop.input();
    SimPasteboard& board = desktop.pasteboard();
    SimWorkspace& workspace = desktop.workspace();

    // Lets everything already due happen (deliveries, notifications).
    void settle() { clock.advance(0ms); }

    AXValue read(const AXElement& element, const char* attribute) {
        const auto result = access.copyAttributeValue(element, QString::fromLatin1(attribute));
        EXPECT_TRUE(result.ok()) << attribute << " failed with " << code(result.error);
        return result.value;
    }

    AXError readError(const AXElement& element, const char* attribute) {
        return access.copyAttributeValue(element, QString::fromLatin1(attribute)).error;
    }

    // A key press as a synthetic poster makes it: a source, two events, the flags.
    void press(std::uint16_t keyCode, std::uint64_t flags = 0,
               EventTapLocation location = EventTapLocation::annotatedSession) {
        const auto source = input.createEventSource(EventSourceState::combinedSession);
        ASSERT_TRUE(source);
        for (const bool down : {true, false}) {
            auto event = input.createKeyboardEvent(&*source, keyCode, down);
            ASSERT_TRUE(event);
            event->flags = flags;
            input.post(location, *event);
        }
    }
};

} // namespace vesk::platform::sim::test
