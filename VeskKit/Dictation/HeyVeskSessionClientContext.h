#pragma once

#include "VeskKit/Contracts/HeyVeskContracts.h"

#include <memory>

namespace vesk {

class VeskSessionStore;

// Where, and under which authority, an assistant request's conversation may
// be kept.
struct HeyVeskSessionClientContext {
    // An authority for this scope and mode that never reaches the cloud
    // history (not eligible, epoch 0).
    HeyVeskSessionClientContext(std::shared_ptr<VeskSessionStore> store, VeskSessionScope scope,
                                VeskSessionPersistenceMode persistenceMode)
        : store(std::move(store)),
          lifecycleAuthority{std::move(scope), persistenceMode, false, 0} {}
    HeyVeskSessionClientContext(std::shared_ptr<VeskSessionStore> store,
                                HeyVeskSessionLifecycleAuthority lifecycleAuthority)
        : store(std::move(store)), lifecycleAuthority(std::move(lifecycleAuthority)) {}

    std::shared_ptr<VeskSessionStore> store{};
    HeyVeskSessionLifecycleAuthority lifecycleAuthority{};
};

} // namespace vesk
