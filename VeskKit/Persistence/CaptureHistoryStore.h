#pragma once

#include "VeskKit/Core/ModelStore.h"

namespace vesk {

// Removing every take of the store.
namespace CaptureHistoryStore {
// Deletes every capture (and so every revision attached to one) and saves.
// Returns false when the fetch or the save failed, so a privacy clear never
// reports success it did not have.
bool clearAll(ModelContext& context);
// The same on the main context of the registered container.
bool clearAll();
} // namespace CaptureHistoryStore

} // namespace vesk
