#include "VeskKit/Persistence/EmptyFailedCaptureSweep.h"

#include "VeskKit/Models/Capture.h"
#include "VeskKit/Persistence/PersistenceEvents.h"

namespace vesk {

std::optional<std::vector<QUuid>> EmptyFailedCaptureSweep::sweepIfNeeded(ModelContext& context,
                                                                         platform::UserDefaults& defaults,
                                                                         const std::function<void(ModelContext&)>& save,
                                                                         const Clock& clock) {
    if (defaults.boolValue(sweepCompletedFlagKey).value_or(false)) return std::nullopt;

    std::vector<std::shared_ptr<Capture>> candidates;
    try {
        candidates = context.fetch<Capture>(
            {Predicate::in("status", std::vector<QString>{rawValue(CaptureStatus::rawOnly), rawValue(CaptureStatus::recovered)}) &&
                 Predicate::equal("archived", false),
             {},
             std::nullopt});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::erase_if(candidates, [](const auto& c) { return !c->rawText.trimmed().isEmpty() || !c->formattedText.trimmed().isEmpty(); });
    if (candidates.empty()) {
        defaults.setBool(sweepCompletedFlagKey, true);
        return std::vector<QUuid>{};
    }

    std::vector<QUuid> archived;
    for (auto& capture : candidates) {
        capture->archived = true;
        capture->touchForSync(clock.now());
        archived.push_back(capture->id);
    }
    try {
        save(context);
    } catch (const std::exception& error) {
        context.rollback();
        persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::error,
                             QStringLiteral("capture.emptyFailedSweepFailed"), persistence::errorDetail(error));
        return std::nullopt;
    }
    defaults.setBool(sweepCompletedFlagKey, true);
    persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::info, QStringLiteral("capture.emptyFailedSweep"),
                         QStringLiteral("archived=%1").arg(archived.size()));
    return archived;
}

} // namespace vesk
