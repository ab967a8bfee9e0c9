#include "VeskKit/Contracts/EditContracts.h"

namespace vesk {

// Each longer form falls back to the next shorter one, dropping what it adds.

void EditService::applyHeyVesk(const QString& text, const EditInstruction& instruction, EditSink sink) {
    applyEdit(text, instruction, std::move(sink));
}

void EditService::applyHeyVesk(const QString& text, const EditInstruction& instruction, HeyVeskRequestInput,
                               const std::optional<QString>&, EditSink sink) {
    applyHeyVesk(text, instruction, std::move(sink));
}

void EditService::applyHeyVesk(const QString& text, const EditInstruction& instruction, HeyVeskRequestInput input,
                               const std::optional<QString>& revisesTurnID, const std::optional<QString>&,
                               EditSink sink) {
    applyHeyVesk(text, instruction, input, revisesTurnID, std::move(sink));
}

void EditService::applyHeyVesk(const QString& text, const EditInstruction& instruction, HeyVeskRequestInput input,
                               const std::optional<QString>& revisesTurnID,
                               const std::optional<QString>& expectedAppBundleID, const std::optional<QUuid>&,
                               EditSink sink) {
    applyHeyVesk(text, instruction, input, revisesTurnID, expectedAppBundleID, std::move(sink));
}

} // namespace vesk
