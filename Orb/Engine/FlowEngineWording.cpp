#include "Orb/Engine/FlowEngine.h"

#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Flags/PastePolicy.h"

#include <algorithm>
#include <cmath>

namespace vesk::app {

namespace {

// Whole-text equality under canonical equivalence, no trimming.
bool sameText(const QString& a, const QString& b) {
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool oneOf(const QString& text, std::initializer_list<const char16_t*> candidates) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const char16_t* candidate) { return sameText(text, QString::fromUtf16(candidate)); });
}

} // namespace

std::optional<QString> FlowEngine::manualCopyBanner(ManualCopyReason reason) {
    switch (reason) {
    case ManualCopyReason::noTarget: return QStringLiteral("no text box found, copy from here");
    case ManualCopyReason::orbFocused:
    case ManualCopyReason::veskWindowFrontmost: return std::nullopt;
    case ManualCopyReason::accessibilityMissing:
        return QStringLiteral("accessibility is off \u2014 enable it in mac settings (privacy & security)");
    case ManualCopyReason::pasteFailed: return QStringLiteral("couldn't paste \u2014 copy from here");
    case ManualCopyReason::focusChanged: return QStringLiteral("focus changed \u2014 text is here");
    case ManualCopyReason::secureInput: return QStringLiteral("this field is protected \u2014 text is in the bar");
    case ManualCopyReason::targetGone: return QStringLiteral("app closed \u2014 text is in the bar");
    case ManualCopyReason::pasteNotDelivered:
        return QStringLiteral("paste didn't land \u2014 check accessibility in mac settings (privacy & security)");
    case ManualCopyReason::pasteNotVerified: return QStringLiteral("paste couldn't be confirmed \u2014 text is here");
    }
    return std::nullopt;
}

bool FlowEngine::manualCopyBannerIsQuiet(const std::optional<QString>& banner) {
    return PastePolicy::v2Enabled() && banner
           && oneOf(*banner, {u"no text box found, copy from here", u"paste couldn't be confirmed \u2014 text is here"});
}

bool FlowEngine::isOfflineLadderCopy(const std::optional<QString>& text) {
    return text
           && oneOf(*text, {u"slow internet \u2014 keep talking, vesk is saving your words",
                            u"still no internet \u2014 keep talking, your words are saved on this Mac",
                            u"slow internet \u2014 still connecting, hang on"});
}

bool FlowEngine::isLinkDroppedCopy(const QString& text) {
    return oneOf(text, {u"connection dropped \u2014 keep talking, vesk is reconnecting",
                        u"connection dropped \u2014 finishing your words, hang on",
                        u"connection dropped \u2014 finishing your edit, hang on"});
}

QString FlowEngine::manualRecoveryFailureCopy(const TakeFailure& failure) {
    switch (failure.kind()) {
    case TakeFailure::Kind::network:
        return QStringLiteral("couldn't reach vesk \u2014 retry when your connection improves");
    case TakeFailure::Kind::server:
        if (failure.code() == QStringLiteral("RECOVERY_AUDIO_UNAVAILABLE")
            || failure.code() == QStringLiteral("RECOVERY_SOURCE_UNAVAILABLE"))
            return QStringLiteral("this recording is gone \u2014 it can't be retried");
        if (failure.code() == QStringLiteral("RECOVERY_STOPPED"))
            return QStringLiteral("stopped \u2014 your words are saved, retry any time");
        return QStringLiteral("vesk had a problem \u2014 retry in a minute");
    case TakeFailure::Kind::empty: return QStringLiteral("no speech detected");
    case TakeFailure::Kind::unauthorized: return QStringLiteral("you're signed out \u2014 sign in to vesk to retry");
    case TakeFailure::Kind::busy:
        return QStringLiteral("another retry is still running \u2014 try this one when it finishes");
    case TakeFailure::Kind::usageLimit:
    case TakeFailure::Kind::finalTimeout:
    case TakeFailure::Kind::idleTimeout: return QStringLiteral("vesk had a problem \u2014 retry in a minute");
    }
    return {};
}

QString FlowEngine::editListenFailureHint(const TakeFailure& failure) {
    switch (failure.kind()) {
    case TakeFailure::Kind::server:
        if (failure.code() == QStringLiteral("VESK_SERVICE_UNAVAILABLE"))
            return QStringLiteral("vesk is unavailable \u2014 edit cancelled");
        if (failure.code() == QStringLiteral("MIC_DENIED"))
            return QStringLiteral("mic access is off, allow vesk in mac settings (privacy & security)");
        if (failure.code() == QStringLiteral("MIC_START_FAILED"))
            return QStringLiteral("couldn't start your mic, check the input in mac settings (sound)");
        return QStringLiteral("couldn't finish your edit \u2014 try again");
    case TakeFailure::Kind::network:
    case TakeFailure::Kind::usageLimit:
    case TakeFailure::Kind::finalTimeout: return QStringLiteral("couldn't finish your edit \u2014 try again");
    case TakeFailure::Kind::empty: return QStringLiteral("edit cancelled");
    case TakeFailure::Kind::unauthorized: return QStringLiteral("sign-in needed \u2014 edit cancelled");
    case TakeFailure::Kind::busy:
        return QStringLiteral("vesk's servers are full \u2014 edit cancelled, try again in a minute");
    case TakeFailure::Kind::idleTimeout: return QStringLiteral("idle timeout \u2014 edit cancelled");
    }
    return {};
}

std::optional<QString> FlowEngine::contextKind(const std::optional<QString>& hint) {
    if (hint == QStringLiteral("Editing selection"))
        return QStringLiteral("your selection");
    if (hint == QStringLiteral("Editing last dictation"))
        return QStringLiteral("last dictation");
    return std::nullopt;
}

QString FlowEngine::recordedBucket(double ms) {
    if (ms < 30000) return QStringLiteral("0-30s");
    if (ms < 60000) return QStringLiteral("30-60s");
    if (ms < 120000) return QStringLiteral("60-120s");
    if (ms < 300000) return QStringLiteral("120-300s");
    return QStringLiteral("300s+");
}

void FlowEngine::publishCancelIntent(CancelTrigger trigger, const QString& outcome,
                                     const std::optional<QString>& traceRef, std::optional<double> recordedMs,
                                     std::optional<double> sinceRequestMs) {
    if (!traceRef)
        return;
    QString detail = QStringLiteral("schema_version=1 trigger=")
                     + (trigger == CancelTrigger::escapeKey ? QStringLiteral("escape_key") : QStringLiteral("double_tap"))
                     + QStringLiteral(" outcome=") + outcome + QLatin1Char(' ') + *traceRef;
    if (recordedMs)
        detail += QStringLiteral(" recorded_bucket=") + recordedBucket(*recordedMs);
    if (sinceRequestMs) {
        const double since = std::isnan(*sinceRequestMs) ? 60000 : std::clamp(*sinceRequestMs, 0.0, 60000.0);
        detail += QStringLiteral(" since_request_ms=") + QString::number(static_cast<std::int64_t>(since));
    }
    publishTake(QStringLiteral("take.cancelIntent"), detail);
}

bool FlowEngine::noteAutoRecoverySkippedNeverConnected(const QUuid& takeID) {
    publishTake(QStringLiteral("take.autoRecovery"),
                QStringLiteral("stage=skipped_never_connected take=") + takeID.toString(QUuid::WithoutBraces).toLower());
    return false;
}

} // namespace vesk::app
