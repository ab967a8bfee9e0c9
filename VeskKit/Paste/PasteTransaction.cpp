#include "VeskKit/Paste/PasteTransaction.h"

#include "Platform/Cancellation.h"

#include <algorithm>

namespace vesk {

namespace {

using K = PasteTransactionRequestKind;
constexpr detail::RawTable<K, 7> kKinds{{
    {K::selectedEdit, "selected_edit"},
    {K::dte, "dte"},
    {K::wholeField, "whole_field"},
    {K::heyVeskAuthor, "hey_vesk_author"},
    {K::dictation, "dictation"},
    {K::debugHarness, "debug_harness"},
    {K::orbRoute, "orb_route"},
}};

using S = PasteTransactionState;
constexpr detail::RawTable<S, 8> kStates{{
    {S::minted, "minted"},
    {S::armed, "armed"},
    {S::written, "written"},
    {S::retryArmed, "retry_armed"},
    {S::verified, "verified"},
    {S::mismatched, "mismatched"},
    {S::aborted, "aborted"},
    {S::consumed, "consumed"},
}};

using R = PasteTransactionRejection::Reason;
constexpr detail::RawTable<R, 5> kRejections{{
    {R::missingHandle, "missing_handle"},
    {R::notArmed, "not_armed"},
    {R::targetMismatch, "target_mismatch"},
    {R::writeBudgetExceeded, "write_budget_exceeded"},
    {R::consumed, "consumed"},
}};

std::optional<QString> nonBlank(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    return text;
}

int effectiveHostWriteBudget(K kind, int requested, bool guarded) {
    int budget = guarded && requested > 0 ? 1 : requested;
    switch (kind) {
    case K::dictation:
        return std::max(budget, 0);
    case K::orbRoute:
        return 0;
    default:
        return budget > 0 ? 1 : 0;
    }
}

} // namespace

QString rawValue(PasteTransactionRequestKind kind) {
    return detail::rawOf(kKinds, kind);
}

QString rawValue(PasteTransactionState state) {
    return detail::rawOf(kStates, state);
}

QString rawValue(PasteTransactionRejection::Reason reason) {
    return detail::rawOf(kRejections, reason);
}

template <>
std::optional<PasteTransactionRequestKind> fromRaw<PasteTransactionRequestKind>(QStringView raw) {
    return detail::parseRaw(kKinds, raw);
}

template <>
std::optional<PasteTransactionState> fromRaw<PasteTransactionState>(QStringView raw) {
    return detail::parseRaw(kStates, raw);
}

const char* PasteTransactionRejection::what() const noexcept {
    for (const auto& [reason, text] : kRejections) {
        if (reason == m_reason) return text;
    }
    return "paste_transaction_rejection";
}

// MARK: Binding

PasteTransactionTargetBinding PasteTransactionTargetBinding::make(
    const std::optional<QString>& appBundleID, std::optional<std::int32_t> processID,
    const std::optional<QString>& fieldRole, const std::optional<QString>& fieldSubrole,
    const std::optional<QString>& fieldIdentifier, const std::optional<QString>& surfaceProfileID,
    const std::optional<QString>& selectedTextHash) {
    return PasteTransactionTargetBinding{nonBlank(appBundleID),     processID,
                                         nonBlank(fieldRole),       nonBlank(fieldSubrole),
                                         nonBlank(fieldIdentifier), nonBlank(surfaceProfileID),
                                         nonBlank(selectedTextHash)};
}

PasteTransactionTargetBinding PasteTransactionTargetBinding::fromFieldSignature(
    const std::optional<HostFieldSignature>& signature, const std::optional<QString>& surfaceProfileID,
    const std::optional<QString>& selectedTextHash) {
    if (!signature) return make(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                surfaceProfileID, selectedTextHash);
    return make(signature->appBundleID, signature->pid, signature->role, signature->subrole, signature->identifier,
                surfaceProfileID, selectedTextHash);
}

nlohmann::json PasteTransactionTargetBinding::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    setIfPresent(json, "appBundleID", appBundleID);
    setIfPresent(json, "processID", processID);
    setIfPresent(json, "fieldRole", fieldRole);
    setIfPresent(json, "fieldSubrole", fieldSubrole);
    setIfPresent(json, "fieldIdentifier", fieldIdentifier);
    setIfPresent(json, "surfaceProfileID", surfaceProfileID);
    setIfPresent(json, "selectedTextHash", selectedTextHash);
    return json;
}

PasteTransactionTargetBinding PasteTransactionTargetBinding::fromJson(const nlohmann::json& json) {
    PasteTransactionTargetBinding binding;
    binding.appBundleID = optionalString(json, "appBundleID");
    if (auto pid = optionalInt64(json, "processID")) {
        if (*pid < INT32_MIN || *pid > INT32_MAX) {
            throw JsonDecodeError(JsonDecodeError::Kind::outOfRange, "processID", "not a 32-bit process identifier");
        }
        binding.processID = static_cast<std::int32_t>(*pid);
    }
    binding.fieldRole = optionalString(json, "fieldRole");
    binding.fieldSubrole = optionalString(json, "fieldSubrole");
    binding.fieldIdentifier = optionalString(json, "fieldIdentifier");
    binding.surfaceProfileID = optionalString(json, "surfaceProfileID");
    binding.selectedTextHash = optionalString(json, "selectedTextHash");
    return binding;
}

// MARK: Transaction

PasteTransaction::PasteTransaction(Spec spec)
    : transactionID(spec.transactionID),
      requestKind(spec.requestKind),
      targetBinding(std::move(spec.targetBinding)),
      requiredProofTier(spec.requiredProofTier),
      hostWriteBudget(effectiveHostWriteBudget(spec.requestKind, spec.hostWriteBudget,
                                               static_cast<bool>(spec.validateGuardedDictationTarget))),
      retryBudget(spec.validateGuardedDictationTarget || spec.retryBudget < 1 ? 0 : spec.retryBudget),
      clipboardSnapshotID(spec.clipboardSnapshotID),
      isHeyVeskPlacementOwned(spec.isHeyVeskPlacementOwned),
      validateGuardedDictationTarget(std::move(spec.validateGuardedDictationTarget)),
      onClipboardPublished(std::move(spec.onClipboardPublished)),
      m_hostWritePostedAction(std::move(spec.onHostWritePosted)),
      m_contentValidationBeforeHostMutation(std::move(spec.validateContentBeforeHostMutation)),
      m_targetValidationImmediatelyBeforePaste(std::move(spec.validateImmediatelyBeforePaste)),
      m_actualProofTier(spec.actualProofTier) {
    // Adoption neither consumes the registration nor stamps an uptime.
    if (spec.selectionCleanupSnapshot && selectionSnapshotMatchesBinding(*spec.selectionCleanupSnapshot, targetBinding)) {
        m_preparedSelectionCleanupSnapshot = std::move(spec.selectionCleanupSnapshot);
    }
}

PasteProofTier PasteTransaction::actualProofTier() const {
    std::lock_guard lock(m_lock);
    return m_actualProofTier;
}

bool PasteTransaction::arm(PasteProofTier tier) {
    std::lock_guard lock(m_lock);
    if (m_state != S::minted && m_state != S::retryArmed) return false;
    if (tier < requiredProofTier) {
        m_outcome = PasteTransactionOutcome::abortedProof;
        m_state = S::consumed;
        return false;
    }
    m_actualProofTier = tier;
    m_state = S::armed;
    return true;
}

void PasteTransaction::recordHostWrite(const std::optional<QString>& targetBundleID,
                                       const std::optional<HostFieldSignature>& fieldSignature) {
    std::lock_guard lock(m_lock);
    const bool dictationRewrite =
        requestKind == K::dictation && m_state == S::written && m_hostWritesUsed < hostWriteBudget;
    if (m_state != S::armed && m_state != S::retryArmed && !dictationRewrite) {
        if (!m_outcome) m_outcome = PasteTransactionOutcome::doubleWriteSuppressed;
        throw PasteTransactionRejection(m_state == S::consumed ? R::consumed : R::notArmed);
    }
    if (!targetMatchesLocked(targetBundleID, fieldSignature)) {
        m_outcome = PasteTransactionOutcome::abortedFocus;
        m_state = S::consumed;
        throw PasteTransactionRejection(R::targetMismatch);
    }
    const bool retry = m_state == S::retryArmed;
    int& used = retry ? m_retriesUsed : m_hostWritesUsed;
    if (used < (retry ? retryBudget : hostWriteBudget)) {
        ++used;
        m_state = S::written;
        return;
    }
    m_outcome = PasteTransactionOutcome::doubleWriteSuppressed;
    m_state = S::consumed;
    throw PasteTransactionRejection(R::writeBudgetExceeded);
}

bool PasteTransaction::targetMatchesLocked(const std::optional<QString>& targetBundleID,
                                           const std::optional<HostFieldSignature>& signature) const {
    if (targetBinding.appBundleID) {
        const std::optional<QString> bundle = signature ? std::optional<QString>(signature->appBundleID) : targetBundleID;
        if (!bundle || *bundle != *targetBinding.appBundleID) return false;
    }
    if (targetBinding.fieldRole && signature && signature->role != *targetBinding.fieldRole) return false;
    if (targetBinding.fieldIdentifier && signature && signature->identifier &&
        *signature->identifier != *targetBinding.fieldIdentifier) {
        return false;
    }
    return true;
}

void PasteTransaction::recordHostPost() {
    std::lock_guard lock(m_lock);
    if (m_state == S::written) m_hostPostObserved = true;
}

void PasteTransaction::recordPreparatoryHostMutationPosted() {
    {
        std::lock_guard lock(m_lock);
        if (m_state != S::written) return;
        m_preparatoryHostMutationObserved = true;
    }
    // Outside an assistant placement the deleting key press is the host post.
    if (!isHeyVeskPlacementOwned) recordHostPost();
    if (m_hostWritePostedAction) m_hostWritePostedAction();
}

bool PasteTransaction::armRetry(bool fieldUnchanged, bool transientPayloadStillOwned,
                                bool pasteboardChangeCountMatchesWrite) {
    std::lock_guard lock(m_lock);
    if (m_state != S::written || m_retriesUsed >= retryBudget || !fieldUnchanged || !transientPayloadStillOwned ||
        !pasteboardChangeCountMatchesWrite) {
        return false;
    }
    m_state = S::retryArmed;
    return true;
}

void PasteTransaction::notifyHostWritePosted() {
    if (m_hostWritePostedAction) m_hostWritePostedAction();
}

void PasteTransaction::validateContentBeforeHostMutation() {
    if (!m_contentValidationBeforeHostMutation) return;
    if (hostPostObserved() || preparatoryHostMutationObserved()) return;
    m_contentValidationBeforeHostMutation();
}

void PasteTransaction::validateImmediatelyBeforePaste(const CancellationToken& cancellation) {
    cancellation.throwIfCancelled();
    if (m_targetValidationImmediatelyBeforePaste) m_targetValidationImmediatelyBeforePaste();
    cancellation.throwIfCancelled();
}

void PasteTransaction::completeVerified() {
    consume(PasteTransactionOutcome::verified);
}

void PasteTransaction::completePostedUnverified() {
    consume(PasteTransactionOutcome::postedUnverified);
}

void PasteTransaction::completeMismatchedToOrb() {
    consume(PasteTransactionOutcome::mismatchedOrb);
}

void PasteTransaction::consumeOrbRoute() {
    consume(PasteTransactionOutcome::orbRouted);
}

void PasteTransaction::abort(PasteTransactionOutcome outcome) {
    std::lock_guard lock(m_lock);
    if (m_state == S::consumed) return;
    if (m_hostPostObserved) {
        outcome = PasteTransactionOutcome::postedUnverified;
    } else if (isHeyVeskPlacementOwned && m_preparatoryHostMutationObserved) {
        outcome = PasteTransactionOutcome::preparationInterrupted;
    }
    m_outcome = outcome;
    m_state = S::consumed;
}

void PasteTransaction::consume(PasteTransactionOutcome outcome) {
    std::lock_guard lock(m_lock);
    if (m_state == S::consumed) return;
    m_outcome = outcome;
    m_state = S::consumed;
}

PasteTransactionState PasteTransaction::state() const {
    std::lock_guard lock(m_lock);
    return m_state;
}

std::optional<PasteTransactionOutcome> PasteTransaction::outcome() const {
    std::lock_guard lock(m_lock);
    return m_outcome;
}

bool PasteTransaction::hostPostObserved() const {
    std::lock_guard lock(m_lock);
    return m_hostPostObserved;
}

bool PasteTransaction::preparatoryHostMutationObserved() const {
    std::lock_guard lock(m_lock);
    return m_preparatoryHostMutationObserved;
}

bool PasteTransaction::hostWriteAuthorized() const {
    std::lock_guard lock(m_lock);
    return m_hostWritesUsed > 0;
}

} // namespace vesk
