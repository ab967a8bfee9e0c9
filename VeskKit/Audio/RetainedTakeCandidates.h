#pragma once

#include "VeskKit/Audio/TakeAudioStoreTypes.h"
#include "VeskKit/Models/HistoryRetryAvailability.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesk {

class Capture;

// One retained take that may be offered for a retry.
struct RetainedTakeCandidateProjection {
    QUuid takeID;
    QString ownerUserID;
    QDateTime createdAt;
    std::int64_t byteCount = 0;
    std::optional<QString> sessionID;
    QString failureLabel;
    std::optional<TakeAudioStoreTypes::RetryContext> retryContext;
    // Always retryable or replayInFlight.
    TakeAudioStoreTypes::LifecycleState lifecycleState = TakeAudioStoreTypes::LifecycleState::retryable;
    std::optional<TakeAudioStoreTypes::RetrySchedule> retrySchedule;

    bool operator==(const RetainedTakeCandidateProjection&) const = default;
};

// What the relaunch matching needs of the retained-audio store.
class RetainedTakeCandidateProviding {
public:
    virtual ~RetainedTakeCandidateProviding() = default;
    virtual QCoro::Task<std::vector<RetainedTakeCandidateProjection>> retainedTakeCandidates() = 0;
};

namespace RetainedTakeCandidates {

// The listing rule over the index entries, in index order. `retainedAudioURL`
// is the store's owner-checked lookup of a replayable audio file (run on the
// store's executor, against the same index).
std::vector<RetainedTakeCandidateProjection>
list(const std::vector<TakeAudioStoreTypes::IndexEntry>& entries,
     const std::function<std::optional<QString>(const QUuid& takeID, const QString& owner)>& retainedAudioURL);

} // namespace RetainedTakeCandidates

namespace HistoryRetryCandidateMatcher {

// The newest candidate that the owner's history offers for a retry, or
// nothing. Reads the captures, so it runs where their context is used.
std::optional<HistoryRetryAvailability> newestMatch(const std::vector<RetainedTakeCandidateProjection>& candidates,
                                                    const std::vector<std::shared_ptr<Capture>>& captures,
                                                    const QString& ownerUserID);

} // namespace HistoryRetryCandidateMatcher

} // namespace vesk
