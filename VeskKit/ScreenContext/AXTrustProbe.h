#pragma once

// Whether this process is *effectively* trusted for accessibility. The
// system's answer (the oracle) is believed only as far as a cross-process
// read, the posting preflight and readback proofs bear it out. Answers that
// may block on the accessibility server are memoized, and the main thread
// only ever reads the memos. One instance per process, any thread.

#include "Platform/Accessibility.h"
#include "Platform/Clock.h"
#include "Platform/Input.h"
#include "Platform/Workspace.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace vesk {

class AXTrustProbe {
public:
    enum class ProbeVerdict { lost, capable, inconclusive };

    struct TrustState {
        bool lost = false;
        std::optional<Duration> healArmedAt;
        std::uint64_t generation = 0;
        bool capabilitiesConfirmed = false;
        bool statusDisagreementConfirmed = false;
    };

    // What the last completed probe saw.
    struct DiagnosticRound {
        std::optional<bool> oracle;
        std::optional<bool> posting;
        std::optional<std::int32_t> axError;
        std::optional<std::int32_t> targetPID;
    };

    static constexpr Duration healConfirmationInterval = std::chrono::milliseconds(500);
    static constexpr Duration oracleMemoLifetime = std::chrono::milliseconds(500);
    static constexpr Duration refreshMemoLifetime = std::chrono::milliseconds(800);
    static constexpr Duration probeMessagingTimeout = std::chrono::milliseconds(50);
    static inline const QString probeTargetBundleID = QStringLiteral("com.apple.finder");

    AXTrustProbe(platform::Accessibility& accessibility, platform::Input& input, platform::Workspace& workspace,
                 const Clock& clock);

    // The oracle's answer, memoized; on the main thread only the memo.
    bool oracleTrusted();
    // Not lost, and the oracle says yes or its no is a confirmed disagreement.
    bool effectivelyTrusted(const std::function<bool()>& oracle);
    bool accessibilityAvailable();
    // Without an oracle, `oracleTrusted()`.
    bool effectivelyTrustedForPosting(const std::function<bool()>& oracle = {});
    bool observedAccessibilityAvailable() const;
    std::optional<bool> observedAccessibilityStatus() const;
    bool hasConfirmedStatusDisagreement() const;
    bool hasPostingStatusDisagreement() const;
    bool needsHealingConfirmation() const;
    // One probe (memoized for 0.8 s unless forced); the effective answer.
    bool refreshNow(bool force);
    QVariantMap diagnosticSnapshot() const;
    std::uint64_t evidenceGeneration() const;
    TrustState state() const;

    void invalidateStatusMemos();
    void clearCachedPermissionState();
    // -25211 (API disabled) met by a reader is evidence of lost trust.
    void note(platform::AXError error);

    // Readback evidence from delivery.
    void noteProvenNonDelivery();
    void noteProvenDelivery();
    void noteTableSettled();
    void noteGrantVerifiedBack(const QString& why);
    bool isProvenUndeliverable() const;
    bool provenTableSettled() const;
    std::optional<QDateTime> provenUndeliverableSince() const;

    // The system's answers now, unmemoized, on the calling thread.
    bool freshProcessTruth();

private:
    struct Memo {
        bool answer = false;
        Duration at{};
    };
    struct Target {
        std::int32_t pid = 0;
    };

    void apply(ProbeVerdict verdict, const QString& why, Duration at, std::optional<std::uint64_t> generation);
    // Under the state lock.
    void invalidateLocked();
    std::optional<Target> crossProcessProbeTarget();
    static bool isProofError(std::int32_t error);

    platform::Accessibility& m_accessibility;
    platform::Input& m_input;
    platform::Workspace& m_workspace;
    const Clock& m_clock;

    mutable std::mutex m_stateLock;
    TrustState m_state;
    mutable std::mutex m_oracleMemoLock;
    std::optional<Memo> m_oracleMemo;
    mutable std::mutex m_refreshMemoLock;
    std::optional<Memo> m_refreshMemo;
    mutable std::mutex m_diagnosticLock;
    DiagnosticRound m_diagnostic;
    mutable std::mutex m_flagsLock;
    bool m_provenUndeliverable = false;
    bool m_tableSettled = false;
    std::optional<QDateTime> m_provenSince;
    std::mutex m_activeProbeLock;
};

} // namespace vesk
