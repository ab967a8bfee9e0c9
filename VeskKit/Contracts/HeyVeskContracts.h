#pragma once

#include "VeskKit/Contracts/VeskSessionScope.h"
#include "VeskKit/Contracts/HeyVeskResponseEnvelope.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

namespace vesk {

// Who may persist an assistant session, frozen when the assistant was
// invoked: a privacy change after the invocation keeps the turn off the
// service's history (the epoch no longer matches).
struct HeyVeskSessionLifecycleAuthority {
    VeskSessionScope scope{};
    VeskSessionPersistenceMode persistenceMode = VeskSessionPersistenceMode::durable;
    bool cloudHistorySyncEligible = false;
    std::int64_t contentPersistenceEpoch = 0;

    // Cloud history only for a durable session while data retention is on
    // and the endpoint does not allow anonymous use.
    static HeyVeskSessionLifecycleAuthority freeze(VeskSessionScope scope, VeskSessionPersistenceMode mode,
                                                   bool dataRetentionEnabled, bool endpointAllowsAnonymous,
                                                   std::int64_t contentPersistenceEpoch);

    bool operator==(const HeyVeskSessionLifecycleAuthority&) const = default;
};

// The facts that identify one assistant turn when it is placed and recorded.
struct HeyVeskTurnIdentity {
    std::optional<QUuid> invocationContextID{};
    // Lower-case UUID text, fresh per request.
    QString requestID{};
    std::optional<QString> sessionID{};
    // The id a new session takes if the service opens one for this turn.
    QString candidateSessionID{};
    QString appBundleID{};
    HeyVeskRequestInput input = HeyVeskRequestInput::voice;
    QString instructionText{};
    QString modelUsed{};
    HeyVeskSessionVerdict sessionVerdict = HeyVeskSessionVerdict::candidate;
    std::optional<QString> answeredExchangeID{};
    std::optional<QString> answeredClarifyStepID{};
    std::optional<QString> revisesTurnID{};
    std::optional<HeyVeskSessionLifecycleAuthority> lifecycleAuthority{};

    bool operator==(const HeyVeskTurnIdentity&) const = default;
};

// What the assistant decided: author text, ask first, or decline.
struct HeyVeskEditOutcome {
    struct Author {
        HeyVeskTurnIdentity identity{};
        HeyVeskAuthorStep step{};
        bool operator==(const Author&) const = default;
    };
    struct Clarify {
        HeyVeskTurnIdentity identity{};
        // The exchange a later answer must cite.
        QString exchangeID{};
        HeyVeskClarifyStep step{};
        bool operator==(const Clarify&) const = default;
    };
    struct Decline {
        HeyVeskTurnIdentity identity{};
        QString reason{};
        bool operator==(const Decline&) const = default;
    };

    using Value = std::variant<Author, Clarify, Decline>;

    template <typename Case>
        requires std::is_constructible_v<Value, Case&&>
    HeyVeskEditOutcome(Case&& value) : value(std::forward<Case>(value)) {}

    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
    const HeyVeskTurnIdentity& identity() const;

    Value value;

    bool operator==(const HeyVeskEditOutcome&) const = default;
};

} // namespace vesk
