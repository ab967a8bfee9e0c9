#include "VeskKit/ScreenContext/AXTrustProbe.h"

#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Log.h"

namespace vesk {

VESK_LOGGING_CATEGORY(lcAXTrustProbe, "AXTrustProbe")

namespace {

std::optional<bool> memoAnswer(std::mutex& lock, const auto& memo) {
    std::lock_guard guard(lock);
    if (!memo) return std::nullopt;
    return memo->answer;
}

qint64 ageMs(Duration now, Duration at) {
    const auto age = std::max(now - at, Duration::zero());
    return std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
}

} // namespace

AXTrustProbe::AXTrustProbe(platform::Accessibility& accessibility, platform::Input& input,
                           platform::Workspace& workspace, const Clock& clock)
    : m_accessibility(accessibility), m_input(input), m_workspace(workspace), m_clock(clock) {}

bool AXTrustProbe::isProofError(std::int32_t error) {
    using platform::AXError;
    return error == platform::code(AXError::success) || error == platform::code(AXError::noValue) ||
           error == platform::code(AXError::attributeUnsupported);
}

bool AXTrustProbe::oracleTrusted() {
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(m_stateLock);
        generation = m_state.generation;
    }
    const Duration now = m_clock.uptime();
    if (isMainThread()) return memoAnswer(m_oracleMemoLock, m_oracleMemo).value_or(false);
    {
        std::lock_guard guard(m_oracleMemoLock);
        if (m_oracleMemo && now - m_oracleMemo->at < oracleMemoLifetime) return m_oracleMemo->answer;
    }
    const bool answer = m_accessibility.isProcessTrusted();
    std::lock_guard guard(m_stateLock);
    if (m_state.generation != generation) return false; // evidence changed while the oracle answered
    std::lock_guard memoGuard(m_oracleMemoLock);
    m_oracleMemo = Memo{answer, now};
    return answer;
}

bool AXTrustProbe::effectivelyTrusted(const std::function<bool()>& oracle) {
    const bool says = oracle();
    std::lock_guard guard(m_stateLock);
    return !m_state.lost && (says || m_state.statusDisagreementConfirmed);
}

bool AXTrustProbe::accessibilityAvailable() {
    return effectivelyTrusted([this] { return oracleTrusted(); });
}

bool AXTrustProbe::effectivelyTrustedForPosting(const std::function<bool()>& oracle) {
    const bool onMain = isMainThread();
    const bool says = oracle ? oracle() : oracleTrusted();
    {
        std::lock_guard guard(m_stateLock);
        if (m_state.lost) return false;
        if (!says && !m_state.statusDisagreementConfirmed) return false;
    }
    if (onMain) return observedAccessibilityAvailable();
    return m_input.preflightPostEventAccess();
}

bool AXTrustProbe::observedAccessibilityAvailable() const { return observedAccessibilityStatus().value_or(false); }

std::optional<bool> AXTrustProbe::observedAccessibilityStatus() const {
    {
        std::lock_guard guard(m_stateLock);
        if (m_state.lost) return false;
    }
    return memoAnswer(m_refreshMemoLock, m_refreshMemo);
}

bool AXTrustProbe::hasConfirmedStatusDisagreement() const {
    std::lock_guard guard(m_stateLock);
    return !m_state.lost && m_state.statusDisagreementConfirmed;
}

bool AXTrustProbe::hasPostingStatusDisagreement() const {
    std::lock_guard guard(m_stateLock);
    {
        std::lock_guard memoGuard(m_refreshMemoLock);
        if (!m_refreshMemo) return false;
    }
    std::lock_guard diagnosticGuard(m_diagnosticLock);
    const auto& round = m_diagnostic;
    return round.oracle == true && round.posting == false && round.targetPID &&
           *round.targetPID != m_workspace.ownPid() && round.axError && isProofError(*round.axError);
}

bool AXTrustProbe::needsHealingConfirmation() const {
    std::lock_guard guard(m_stateLock);
    return m_state.lost && m_state.healArmedAt.has_value();
}

std::optional<AXTrustProbe::Target> AXTrustProbe::crossProcessProbeTarget() {
    const std::int32_t own = m_workspace.ownPid();
    for (const auto& application : m_workspace.applications(probeTargetBundleID)) {
        if (!application.terminated && application.pid != own) return Target{application.pid};
    }
    const auto frontmost = m_workspace.frontmostApplication();
    if (frontmost && frontmost->pid != own && !frontmost->terminated) return Target{frontmost->pid};
    return std::nullopt;
}

bool AXTrustProbe::refreshNow(bool force) {
    if (isMainThread()) return observedAccessibilityAvailable();

    std::lock_guard probeGuard(m_activeProbeLock);
    const Duration now = m_clock.uptime();
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(m_stateLock);
        generation = m_state.generation;
    }
    if (!force) {
        std::lock_guard guard(m_refreshMemoLock);
        if (m_refreshMemo && now - m_refreshMemo->at < refreshMemoLifetime) return m_refreshMemo->answer;
    }

    const bool oracle = m_accessibility.isProcessTrusted();
    const auto target = crossProcessProbeTarget();
    std::optional<std::int32_t> error;
    std::optional<bool> posting;
    if (!target) {
        if (oracle) posting = m_input.preflightPostEventAccess();
    } else {
        const auto application = m_accessibility.applicationElement(target->pid);
        m_accessibility.setMessagingTimeout(application, probeMessagingTimeout);
        error = platform::code(m_accessibility.copyAttributeValue(application, QString::fromLatin1(platform::ax::role)).error);
        const bool apiDisabled = *error == platform::code(platform::AXError::apiDisabled);
        if (isProofError(*error) || (!apiDisabled && oracle)) posting = m_input.preflightPostEventAccess();
    }

    ProbeVerdict verdict = ProbeVerdict::lost;
    bool disagreementCandidate = false;
    if (!target || target->pid < 1) {
        verdict = posting == true ? ProbeVerdict::inconclusive : ProbeVerdict::lost;
    } else if (*error == platform::code(platform::AXError::apiDisabled) || posting != true) {
        verdict = ProbeVerdict::lost;
    } else if (!isProofError(*error)) {
        verdict = ProbeVerdict::inconclusive;
    } else {
        verdict = ProbeVerdict::capable;
        if (!oracle) {
            // A first disagreement counts as a loss that the heal must confirm.
            std::lock_guard guard(m_stateLock);
            if (m_state.generation == generation && !m_state.statusDisagreementConfirmed && !m_state.lost) {
                m_state.lost = true;
                m_state.capabilitiesConfirmed = false;
                m_state.healArmedAt.reset();
            }
            disagreementCandidate = true;
        }
    }

    const QString why = QStringLiteral("probe axErr=%1 posting=%2")
                            .arg(error.value_or(0))
                            .arg(posting ? (*posting ? QStringLiteral("true") : QStringLiteral("false"))
                                         : QStringLiteral("not_read"));
    apply(verdict, why, now, generation);

    std::lock_guard guard(m_stateLock);
    if (m_state.generation != generation) return false;
    {
        std::lock_guard memoGuard(m_oracleMemoLock);
        m_oracleMemo = Memo{oracle, now};
    }
    {
        std::lock_guard diagnosticGuard(m_diagnosticLock);
        m_diagnostic = DiagnosticRound{oracle, posting, error,
                                       target ? std::optional<std::int32_t>(target->pid) : std::nullopt};
    }
    if (oracle) {
        m_state.statusDisagreementConfirmed = false;
    } else if (disagreementCandidate) {
        m_state.statusDisagreementConfirmed = !m_state.lost;
    } else {
        m_state.capabilitiesConfirmed = false;
        m_state.statusDisagreementConfirmed = false;
    }
    const bool result =
        posting && !m_state.lost && *posting && (oracle || m_state.statusDisagreementConfirmed);
    std::lock_guard memoGuard(m_refreshMemoLock);
    m_refreshMemo = Memo{result, now};
    return result;
}

void AXTrustProbe::apply(ProbeVerdict verdict, const QString& why, Duration at,
                         std::optional<std::uint64_t> generation) {
    enum class Log { none, lost, armed, restored } log = Log::none;
    {
        std::lock_guard guard(m_stateLock);
        if (generation && *generation != m_state.generation) return;
        switch (verdict) {
        case ProbeVerdict::lost:
            if (!m_state.lost) log = Log::lost;
            m_state.lost = true;
            m_state.capabilitiesConfirmed = false;
            m_state.statusDisagreementConfirmed = false;
            m_state.healArmedAt.reset();
            break;
        case ProbeVerdict::capable:
            if (!m_state.lost) {
                m_state.capabilitiesConfirmed = true;
            } else if (!m_state.healArmedAt) {
                m_state.healArmedAt = at;
                log = Log::armed;
            } else if (at - *m_state.healArmedAt >= healConfirmationInterval) {
                m_state.lost = false;
                m_state.capabilitiesConfirmed = true;
                m_state.healArmedAt.reset();
                log = Log::restored;
            } else {
                log = Log::armed;
            }
            break;
        case ProbeVerdict::inconclusive: break;
        }
    }
    switch (log) {
    case Log::lost: qCInfo(lcAXTrustProbe).noquote() << "effective AX trust LOST:" << why; break;
    case Log::armed:
        qCInfo(lcAXTrustProbe).noquote() << "effective AX trust heal ARMED (needs confirmation):" << why;
        break;
    case Log::restored: qCInfo(lcAXTrustProbe).noquote() << "effective AX trust restored:" << why; break;
    case Log::none: break;
    }
}

QVariantMap AXTrustProbe::diagnosticSnapshot() const {
    const Duration now = m_clock.uptime();
    std::optional<Memo> oracleMemo;
    std::optional<Memo> refreshMemo;
    TrustState state;
    DiagnosticRound round;
    {
        std::lock_guard guard(m_oracleMemoLock);
        oracleMemo = m_oracleMemo;
    }
    {
        std::lock_guard guard(m_refreshMemoLock);
        refreshMemo = m_refreshMemo;
    }
    {
        std::lock_guard guard(m_stateLock);
        state = m_state;
    }
    {
        std::lock_guard guard(m_diagnosticLock);
        round = m_diagnostic;
    }
    const QVariant unknown = QStringLiteral("unknown");
    const QVariant notRead = QStringLiteral("not_read");
    const auto or_ = [](const auto& value, const QVariant& fallback) {
        return value ? QVariant::fromValue(*value) : fallback;
    };
    return QVariantMap{
        {QStringLiteral("raw_ax_trusted"), or_(round.oracle, unknown)},
        {QStringLiteral("posting_preflight"), or_(round.posting, notRead)},
        {QStringLiteral("cross_process_ax_error"), or_(round.axError, notRead)},
        {QStringLiteral("probe_target_pid"), or_(round.targetPID, notRead)},
        {QStringLiteral("oracle_cached"), oracleMemo ? QVariant(oracleMemo->answer) : unknown},
        {QStringLiteral("oracle_cache_age_ms"), oracleMemo ? ageMs(now, oracleMemo->at) : qint64(-1)},
        {QStringLiteral("effective_cached"), refreshMemo ? QVariant(refreshMemo->answer) : unknown},
        {QStringLiteral("effective_cache_age_ms"), refreshMemo ? ageMs(now, refreshMemo->at) : qint64(-1)},
        {QStringLiteral("effective_lost"), state.lost},
        {QStringLiteral("healing_armed"), state.healArmedAt.has_value()},
        {QStringLiteral("capabilities_confirmed"), state.capabilitiesConfirmed},
        {QStringLiteral("status_capability_disagreement"), state.statusDisagreementConfirmed},
    };
}

std::uint64_t AXTrustProbe::evidenceGeneration() const {
    std::lock_guard guard(m_stateLock);
    return m_state.generation;
}

AXTrustProbe::TrustState AXTrustProbe::state() const {
    std::lock_guard guard(m_stateLock);
    return m_state;
}

void AXTrustProbe::invalidateLocked() {
    ++m_state.generation;
    m_state.capabilitiesConfirmed = false;
    m_state.statusDisagreementConfirmed = false;
    m_state.healArmedAt.reset();
    {
        std::lock_guard guard(m_oracleMemoLock);
        m_oracleMemo.reset();
    }
    std::lock_guard guard(m_refreshMemoLock);
    m_refreshMemo.reset();
}

void AXTrustProbe::invalidateStatusMemos() {
    std::lock_guard guard(m_stateLock);
    invalidateLocked();
}

void AXTrustProbe::clearCachedPermissionState() {
    std::lock_guard guard(m_stateLock);
    invalidateLocked();
    m_state.lost = false;
    std::lock_guard diagnosticGuard(m_diagnosticLock);
    m_diagnostic = DiagnosticRound{};
}

void AXTrustProbe::note(platform::AXError error) {
    if (error != platform::AXError::apiDisabled) return;
    apply(ProbeVerdict::lost, QStringLiteral("passive apiDisabled"), m_clock.uptime(), std::nullopt);
}

void AXTrustProbe::noteProvenNonDelivery() {
    {
        std::lock_guard guard(m_flagsLock);
        if (m_provenUndeliverable) return;
        m_provenUndeliverable = true;
        m_provenSince = m_clock.now();
    }
    invalidateStatusMemos();
    qCInfo(lcAXTrustProbe) << "accessibility PROVEN undeliverable (readback mismatched)";
}

void AXTrustProbe::noteProvenDelivery() {
    {
        std::lock_guard guard(m_flagsLock);
        if (!m_provenUndeliverable) return;
        m_provenUndeliverable = false;
        m_provenSince.reset();
        m_tableSettled = false;
    }
    invalidateStatusMemos();
    qCInfo(lcAXTrustProbe) << "accessibility delivery re-proven (verified readback)";
}

void AXTrustProbe::noteTableSettled() {
    {
        std::lock_guard guard(m_flagsLock);
        if (m_tableSettled) return;
        m_tableSettled = true;
    }
    qCInfo(lcAXTrustProbe)
        << "proven spell: Apple's table settled honest-denied — later granted answers are trustworthy";
}

void AXTrustProbe::noteGrantVerifiedBack(const QString& why) {
    bool wasProven = false;
    {
        std::lock_guard guard(m_flagsLock);
        wasProven = m_provenUndeliverable;
        m_provenUndeliverable = false;
        m_tableSettled = false;
        if (wasProven) m_provenSince.reset();
    }
    if (!wasProven) return;
    invalidateStatusMemos();
    qCInfo(lcAXTrustProbe).noquote() << "proven-undeliverable cleared: grant verified back (" + why + ")";
}

bool AXTrustProbe::isProvenUndeliverable() const {
    std::lock_guard guard(m_flagsLock);
    return m_provenUndeliverable;
}

bool AXTrustProbe::provenTableSettled() const {
    std::lock_guard guard(m_flagsLock);
    return m_tableSettled;
}

std::optional<QDateTime> AXTrustProbe::provenUndeliverableSince() const {
    std::lock_guard guard(m_flagsLock);
    return m_provenSince;
}

bool AXTrustProbe::freshProcessTruth() {
    return m_accessibility.isProcessTrusted() && m_input.preflightPostEventAccess();
}

} // namespace vesk
