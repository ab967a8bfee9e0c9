#pragma once

// The value contracts of a take and of an edit, in one include.
#include "VeskKit/Contracts/CaptureDraft.h"
#include "VeskKit/Contracts/DictationEvent.h"
#include "VeskKit/Contracts/DictationLatencyTrace.h"
#include "VeskKit/Contracts/EditContracts.h"
#include "VeskKit/Contracts/HeyVeskContracts.h"
#include "VeskKit/Contracts/PostPasteRecordContext.h"
#include "VeskKit/Contracts/TakeResult.h"
