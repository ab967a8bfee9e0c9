#include "VeskKit/Audio/RetainedTakeCandidates.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Models/Capture.h"

#include <set>

namespace vesk {

namespace {

const QString kAppInterrupted = QStringLiteral("app_interrupted");

} // namespace

std::optional<HistoryRetryAvailability> HistoryRetryCandidateMatcher::newestMatch(
    const std::vector<RetainedTakeCandidateProjection>& candidates, const std::vector<std::shared_ptr<Capture>>& captures,
    const QString& ownerUserID) {
    std::vector<std::shared_ptr<Capture>> owned;
    std::set<QUuid> ownedIDs;
    for (const auto& c : captures) {
        if (c && c->userId && *c->userId == ownerUserID) {
            owned.push_back(c);
            ownedIDs.insert(c->id);
        }
    }

    const RetainedTakeCandidateProjection* winner = nullptr;
    for (const auto& candidate : candidates) {
        if (candidate.ownerUserID != ownerUserID || candidate.byteCount < 1 || !candidate.retryContext) continue;
        const auto& scope = candidate.retryContext->tenantScope;
        const std::optional<QUuid> org = scope ? std::optional(scope->orgId) : std::nullopt;
        const std::optional<QUuid> workspace = scope ? std::optional(scope->workspaceId) : std::nullopt;
        const bool interrupted = candidate.failureLabel == kAppInterrupted;
        bool matches = false;
        for (const auto& c : owned) {
            if (c->id != candidate.takeID || c->archived) continue;
            if (c->orgId != org || c->workspaceId != workspace) continue;
            const CaptureStatus status = c->captureStatus();
            if (isRetryable(status) || (status == CaptureStatus::complete && !interrupted)) {
                matches = true;
                break;
            }
        }
        // An interrupted take that never reached the owner's history.
        if (!matches && interrupted && !ownedIDs.contains(candidate.takeID)) matches = true;
        if (matches && (!winner || candidate.createdAt > winner->createdAt)) winner = &candidate;
    }
    if (!winner) return std::nullopt;
    return HistoryRetryAvailability{winner->takeID, ownerUserID, winner->retryContext->tenantScope};
}

std::vector<RetainedTakeCandidateProjection> RetainedTakeCandidates::list(
    const std::vector<TakeAudioStoreTypes::IndexEntry>& entries,
    const std::function<std::optional<QString>(const QUuid& takeID, const QString& owner)>& retainedAudioURL) {
    using State = TakeAudioStoreTypes::LifecycleState;
    std::vector<RetainedTakeCandidateProjection> out;
    for (const auto& entry : entries) {
        const auto takeID = parseUuid(entry.takeID);
        if (!takeID) continue;
        if (!entry.userId || entry.userId->isEmpty()) continue;
        if (entry.byteCount < 1) continue;
        if (!retainedAudioURL || !retainedAudioURL(*takeID, *entry.userId)) continue;
        const State state = entry.lifecycleState.value_or(
            entry.failureLabel == QLatin1String("recording") ? State::recording : State::retryable);
        if (state != State::retryable && state != State::replayInFlight) continue;
        out.push_back({*takeID, *entry.userId, entry.createdAt, entry.byteCount, entry.sessionID, entry.failureLabel,
                       entry.retryContext, state, entry.retrySchedule});
    }
    return out;
}

} // namespace vesk
