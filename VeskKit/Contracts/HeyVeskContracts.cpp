#include "VeskKit/Contracts/HeyVeskContracts.h"

namespace vesk {

HeyVeskSessionLifecycleAuthority HeyVeskSessionLifecycleAuthority::freeze(VeskSessionScope scope,
                                                                          VeskSessionPersistenceMode mode,
                                                                          bool dataRetentionEnabled,
                                                                          bool endpointAllowsAnonymous,
                                                                          std::int64_t contentPersistenceEpoch) {
    const bool eligible = mode == VeskSessionPersistenceMode::durable && dataRetentionEnabled &&
                          !endpointAllowsAnonymous;
    return HeyVeskSessionLifecycleAuthority{std::move(scope), mode, eligible, contentPersistenceEpoch};
}

const HeyVeskTurnIdentity& HeyVeskEditOutcome::identity() const {
    return std::visit([](const auto& outcome) -> const HeyVeskTurnIdentity& { return outcome.identity; }, value);
}

} // namespace vesk
