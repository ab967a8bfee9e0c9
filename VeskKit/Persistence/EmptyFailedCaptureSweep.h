#pragma once

#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Core/Text.h"

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace vesk {

class ModelContext;

// A one-time clean-up: failed captures ("rawOnly", "recovered") whose texts
// are both blank are archived and marked for sync, and their retained audio
// is discarded. Nothing is deleted from the store.
namespace EmptyFailedCaptureSweep {

inline const QString sweepCompletedFlagKey = QStringLiteral("vesk.captures.emptyFailedTakeSweep.v1");
inline const QString audioDiscardReason = QStringLiteral("silence_take");

// Nothing when the sweep already ran, or its fetch or save failed (the
// next launch tries again); otherwise the archived ids, in fetch order.
std::optional<std::vector<QUuid>> sweepIfNeeded(ModelContext& context, platform::UserDefaults& defaults,
                                                const std::function<void(ModelContext&)>& save,
                                                const Clock& clock = Clock::system());

// Discards the retained audio of those takes the audio store's index
// holds, one after another; returns how many were requested. `Store` is the
// take-audio store: `indexEntries()` and `discard(takeID, reason)`.
template <typename Store>
QCoro::Task<int> discardRetainedAudio(std::vector<QUuid> takeIDs, Store& store) {
    if (takeIDs.empty()) co_return 0;
    std::set<QUuid> indexed;
    auto read = store.indexEntries(); // named: g++ 12 mishandles temporaries in co_await
    const auto entries = co_await std::move(read);
    for (const auto& entry : entries)
        if (auto id = parseUuid(entry.takeID)) indexed.insert(*id);
    int count = 0;
    for (const QUuid& id : takeIDs) {
        if (!indexed.contains(id)) continue;
        auto discard = store.discard(id, audioDiscardReason);
        co_await std::move(discard);
        ++count;
    }
    co_return count;
}

} // namespace EmptyFailedCaptureSweep

} // namespace vesk
