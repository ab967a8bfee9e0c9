#pragma once

#include "VeskKit/Contracts/CaptureTenantScope.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

namespace vesk {

// Attached by services that send account data: the send belongs to this
// user (and tenant), and `stillAllowed` is asked right before the bearer is
// set. Must be safe to call from any task.
struct RESTSendFence {
    enum class Reason { account, privacy };

    // Thrown when a fence stops a send; nothing was sent.
    class Refused : public std::exception {
    public:
        explicit Refused(Reason reason) : reason(reason) {}
        const char* what() const noexcept override {
            return reason == Reason::account ? "send refused: account changed" : "send refused: no longer allowed";
        }
        bool operator==(const Refused& other) const { return reason == other.reason; }
        Reason reason;
    };

    QString ownerUserID; // UUID text, compared ignoring case
    std::optional<CaptureTenantScope> tenant;
    std::function<QCoro::Task<bool>()> stillAllowed;
};

// The bearer does not belong to the expected owner.
class BearerOwnerChangedError : public std::exception {
public:
    const char* what() const noexcept override { return "bearer owner changed"; }
};

// A Hey Vesk request would go out under another endpoint, account,
// organisation or workspace than its session scope, or without a bearer.
class HeyVeskTransportAuthorityError : public std::exception {
public:
    enum class Kind { changed };
    Kind kind = Kind::changed;
    const char* what() const noexcept override { return "hey vesk transport authority changed"; }
    bool operator==(const HeyVeskTransportAuthorityError& other) const { return kind == other.kind; }
};

} // namespace vesk
