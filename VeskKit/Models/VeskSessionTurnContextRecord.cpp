#include "VeskKit/Models/VeskSessionTurnContextRecord.h"

namespace vesk {

const Entity& VeskSessionTurnContextRecord::schema() {
    using R = VeskSessionTurnContextRecord;
    static const Entity entity = EntityBuilder<R>(QStringLiteral("VeskSessionTurnContextRecord"))
                                     .unique("storageKey", &R::storageKey)
                                     .attribute("scopeKey", &R::scopeKey)
                                     .attribute("endpointKey", &R::endpointKey)
                                     .attribute("ownerUserID", &R::ownerUserID)
                                     .attribute("orgID", &R::orgID)
                                     .attribute("workspaceID", &R::workspaceID)
                                     .attribute("appBundleID", &R::appBundleID)
                                     .attribute("sessionID", &R::sessionID)
                                     .attribute("turnID", &R::turnID)
                                     .attribute("requestID", &R::requestID)
                                     .attribute("answeredExchangeID", &R::answeredExchangeID)
                                     .attribute("answeredClarifyStepID", &R::answeredClarifyStepID)
                                     .attribute("sourceKindRawValue", &R::sourceKindRawValue)
                                     .attribute("selectedText", &R::selectedText)
                                     .attribute("matchedScreenContextTermsData", &R::matchedScreenContextTermsData)
                                     .attribute("matchedMemoryTermsData", &R::matchedMemoryTermsData)
                                     .attribute("updatedAt", &R::updatedAt)
                                     .build();
    return entity;
}

} // namespace vesk
