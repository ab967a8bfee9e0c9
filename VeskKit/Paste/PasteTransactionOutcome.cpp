#include "VeskKit/Paste/PasteTransactionOutcome.h"

namespace vesk {

namespace {

constexpr detail::RawTable<PasteProofTier, 4> kTiers{{
    {PasteProofTier::none, "none"},
    {PasteProofTier::weak, "weak"},
    {PasteProofTier::strong, "strong"},
    {PasteProofTier::exact, "exact"},
}};

using O = PasteTransactionOutcome;
constexpr detail::RawTable<O, 10> kOutcomes{{
    {O::verified, "verified"},
    {O::postedUnverified, "posted_unverified"},
    {O::preparationInterrupted, "preparation_interrupted"},
    {O::mismatchedOrb, "mismatched_orb"},
    {O::abortedFocus, "aborted_focus"},
    {O::abortedProof, "aborted_proof"},
    {O::abortedClipboard, "aborted_clipboard"},
    {O::orbRouted, "orb_routed"},
    {O::doubleWriteSuppressed, "double_write_suppressed"},
    {O::debugHarnessRejected, "debug_harness_rejected"},
}};

} // namespace

QString rawValue(PasteProofTier tier) {
    return detail::rawOf(kTiers, tier);
}

QString rawValue(PasteTransactionOutcome outcome) {
    return detail::rawOf(kOutcomes, outcome);
}

template <>
std::optional<PasteProofTier> fromRaw<PasteProofTier>(QStringView raw) {
    return detail::parseRaw(kTiers, raw);
}

template <>
std::optional<PasteTransactionOutcome> fromRaw<PasteTransactionOutcome>(QStringView raw) {
    return detail::parseRaw(kOutcomes, raw);
}

} // namespace vesk
