#pragma once

#include "VeskKit/Contracts/TakeCancelReason.h"

namespace vesk {

// The take driver: runs one take end to end.
class DictationCoordinator {
public:
    using CancelReason = TakeCancelReason;
};

} // namespace vesk
