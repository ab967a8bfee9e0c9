#include "VeskKit/Contracts/DictationEvent.h"

namespace vesk {

namespace {

using R = DictationDeliveryOutcome::Reason;
constexpr detail::RawTable<R, 10> kReasons{{
    {R::noTarget, "noTarget"},
    {R::orbFocused, "orbFocused"},
    {R::accessibilityMissing, "accessibilityMissing"},
    {R::pasteFailed, "pasteFailed"},
    {R::focusChanged, "focusChanged"},
    {R::targetUnavailable, "targetUnavailable"},
    {R::verificationUnavailable, "verificationUnavailable"},
    {R::verificationFailed, "verificationFailed"},
    {R::secureInput, "secureInput"},
    {R::deliveryCancelled, "deliveryCancelled"},
}};

constexpr detail::RawTable<LinkLostReason, 3> kLinkLostReasons{{
    {LinkLostReason::pongTimeout, "pongTimeout"},
    {LinkLostReason::audioSendFailed, "audioSendFailed"},
    {LinkLostReason::transportClosed, "transportClosed"},
}};

} // namespace

QString caseName(LinkLostReason reason) {
    return detail::rawOf(kLinkLostReasons, reason);
}

QString rawValue(DictationDeliveryOutcome::Reason reason) {
    return detail::rawOf(kReasons, reason);
}

template <>
std::optional<DictationDeliveryOutcome::Reason> fromRaw<DictationDeliveryOutcome::Reason>(QStringView raw) {
    return detail::parseRaw(kReasons, raw);
}

void DictationService::cancel(TakeCancelReason) {
    cancel();
}

bool DictationService::beginRetry(DictationEventSink) {
    return false;
}

bool DictationService::canRetry() const {
    return false;
}

std::optional<QUuid> DictationService::retryTakeID() const {
    return std::nullopt;
}

std::optional<DictationLatencyTrace> DictationService::activeLatencyTrace() const {
    return std::nullopt;
}

} // namespace vesk
