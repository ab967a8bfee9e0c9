#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace vesk::app {

// The offer to put back the original text after a Hey Vesk change.
struct OrbUndoOffer {
    struct LeftAlone {
        QString reason;
        bool operator==(const LeftAlone&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct Working {
        bool operator==(const Working&) const = default;
    };
    struct PutBack {
        bool operator==(const PutBack&) const = default;
    };
    using State = std::variant<LeftAlone, Ready, Working, PutBack>;

    QString requestID;
    QString stepID;
    QString appName;
    QString original;
    State state = Ready{};
    bool shown = false;

    bool operator==(const OrbUndoOffer&) const = default;
};

// What the assistant wrote into an application in one turn.
struct HeyVeskAuthorPresentation {
    QString requestID;
    QString stepID;
    bool operator==(const HeyVeskAuthorPresentation&) const = default;
};

// A question Vesk asked back in a turn.
struct HeyVeskClarificationPresentation {
    QString requestID;
    QString exchangeID;
    QString stepID;
    QString question;
    bool operator==(const HeyVeskClarificationPresentation&) const = default;
};

// How a turn ended: whether it authored a change, and the question it left
// open, if any.
struct HeyVeskConversationTurn {
    std::optional<HeyVeskAuthorPresentation> author;
    std::optional<HeyVeskClarificationPresentation> pendingClarification;
    bool operator==(const HeyVeskConversationTurn&) const = default;
};

// The Hey Vesk conversation the box shows: the identity of the session, its
// turns as far as the orb needs them yet, and the revision of its content.
struct HeyVeskConversationPresentation {
    QString sessionID;
    QString appBundleID;
    std::vector<HeyVeskConversationTurn> turns; // oldest first
    bool prefixTruncated = false;
    std::int64_t omittedRequestCount = 0;
    std::uint64_t contentRevision = 0;

    bool operator==(const HeyVeskConversationPresentation&) const = default;
};

} // namespace vesk::app
