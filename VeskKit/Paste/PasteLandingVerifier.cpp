#include "VeskKit/Paste/PasteLandingVerifier.h"

#include "VeskKit/Core/Text.h"

namespace vesk::PasteLandingVerifier {

QCoro::Task<PasteLandingReport> verify(Clock& clock, PasteLandingExpectation expectation, CancellationToken token) {
    const QDateTime start = clock.now();
    try {
        co_await clock.sleep(kSettleDelay, token);
    } catch (const CancellationError&) {
        // A cancelled caller still gets its verdict, only sooner.
    }
    PasteLandingReport report;
    report.latencyMs = start.msecsTo(clock.now());
    report.outcome = outcome(expectation);
    report.method = expectation.readbackText ? QStringLiteral("ax_readback") : QStringLiteral("none");
    co_return report;
}

PasteLandingOutcome outcome(const PasteLandingExpectation& expectation) {
    if (!expectation.readbackText || expectation.expectedText.isEmpty()) return PasteLandingOutcome::unverifiable;
    const QString& readback = *expectation.readbackText;
    if (!expectation.expectedRange) {
        if (nfc(readback).contains(nfc(expectation.expectedText))) return PasteLandingOutcome::landed;
    } else {
        const TextRange range = *expectation.expectedRange;
        if (range.location >= 0 && range.length >= 0 && range.location <= readback.size() &&
            range.length <= readback.size() - range.location &&
            canonicallyEquivalent(readback.mid(range.location, range.length), expectation.expectedText))
            return PasteLandingOutcome::landed;
    }
    const bool tolerantSurface = expectation.surfaceKind == PasteLandingSurfaceKind::sheetsCanvas ||
                                 expectation.surfaceKind == PasteLandingSurfaceKind::slackTexty;
    return tolerantSurface && !expectation.positiveWrongHostChange ? PasteLandingOutcome::unverifiable
                                                                   : PasteLandingOutcome::mismatched;
}

} // namespace vesk::PasteLandingVerifier
