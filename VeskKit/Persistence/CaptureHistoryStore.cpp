#include "VeskKit/Persistence/CaptureHistoryStore.h"

#include "VeskKit/Models/Capture.h"
#include "VeskKit/Persistence/PersistenceController.h"

namespace vesk {

bool CaptureHistoryStore::clearAll(ModelContext& context) {
    try {
        for (auto& capture : context.fetch<Capture>()) context.remove(capture);
        context.save();
        return true;
    } catch (const std::exception&) {
        context.rollback();
        return false;
    }
}

bool CaptureHistoryStore::clearAll() {
    return clearAll(PersistenceController::shared().container()->mainContext());
}

} // namespace vesk
