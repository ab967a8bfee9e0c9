#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "VeskKit/Paste/PasteLandingRecords.h"

#include <qcoro/qcorotask.h>

namespace vesk::PasteLandingVerifier {

// How long the host gets to show the paste before its readback is judged.
inline constexpr std::chrono::milliseconds kSettleDelay{120};

// Waits kSettleDelay (a cancelled wait just ends early) and judges the
// caller's readback; reads nothing from the host itself. Never fails.
QCoro::Task<PasteLandingReport> verify(Clock& clock, PasteLandingExpectation expectation,
                                       CancellationToken token = {});
// Whether the expected text stands in the readback where it should.
PasteLandingOutcome outcome(const PasteLandingExpectation& expectation);

} // namespace vesk::PasteLandingVerifier
