#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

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

// The Hey Vesk conversation the box shows. Only the identity of the
// session and the revision of its content so far; the turns join it with
// the conversation side of the orb.
struct HeyVeskConversationPresentation {
    QString sessionID;
    QString appBundleID;
    bool prefixTruncated = false;
    std::int64_t omittedRequestCount = 0;
    std::uint64_t contentRevision = 0;

    bool operator==(const HeyVeskConversationPresentation&) const = default;
};

} // namespace vesk::app
