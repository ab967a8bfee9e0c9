#pragma once

#include "VeskKit/Core/RawValue.h"

#include <QString>
#include <QUuid>

#include <mutex>
#include <optional>

namespace vesk::app {

// An account change handed to residue clearing.
class AccountBoundary {
public:
    static AccountBoundary signedOut(bool isExplicit, std::optional<QString> owner) {
        return AccountBoundary(Kind::signedOut, isExplicit, std::move(owner), std::nullopt);
    }
    static AccountBoundary switchedUser(std::optional<QString> oldUser, std::optional<QString> newUser) {
        return AccountBoundary(Kind::switchedUser, false, std::move(oldUser), std::move(newUser));
    }

    bool isSwitchedUser() const { return m_kind == Kind::switchedUser; }
    bool isExplicitSignOut() const { return m_kind == Kind::signedOut && m_explicit; }
    // Whose residue is cleared: the old user of a switch, the owner of a sign-out.
    const std::optional<QString>& residueOwner() const { return m_first; }
    const std::optional<QString>& newUser() const { return m_second; }
    // A switch or an explicit sign-out also deletes on-disk caches and outboxes.
    bool isAggressive() const { return m_kind == Kind::switchedUser || m_explicit; }
    // Never names an account.
    QString description() const;

    bool operator==(const AccountBoundary&) const = default;

private:
    enum class Kind { signedOut, switchedUser };
    AccountBoundary(Kind kind, bool isExplicit, std::optional<QString> first, std::optional<QString> second)
        : m_kind(kind), m_explicit(isExplicit), m_first(std::move(first)), m_second(std::move(second)) {}

    Kind m_kind;
    bool m_explicit;
    std::optional<QString> m_first;
    std::optional<QString> m_second;
};

// Why the style catalog is warmed.
enum class StyleWarmTrigger { launch, signin, foreground, pageOpen, take };

QString rawValue(StyleWarmTrigger trigger);

// Fences one retained-audio recovery operation; any thread.
class RetainedRecoveryOperationFence {
public:
    bool isActive() const {
        std::lock_guard guard(m_lock);
        return m_active;
    }
    void setActive(bool active) {
        std::lock_guard guard(m_lock);
        m_active = active;
    }

private:
    mutable std::mutex m_lock;
    bool m_active = true;
};

// What a running retained-audio recovery is doing, for progress display.
struct RetainedRecoveryActivity {
    struct Stage {
        enum class Kind { sending, gettingText };
        Kind kind = Kind::sending;
        std::optional<double> fraction; // sending only
        static Stage sending(std::optional<double> fraction) { return {Kind::sending, fraction}; }
        static Stage gettingText() { return {Kind::gettingText, std::nullopt}; }
        bool operator==(const Stage&) const = default;
    };

    QUuid takeID;
    QString origin;
    Stage stage;

    bool operator==(const RetainedRecoveryActivity&) const = default;
};

} // namespace vesk::app

namespace vesk {
template <>
std::optional<app::StyleWarmTrigger> fromRaw<app::StyleWarmTrigger>(QStringView raw);
} // namespace vesk
