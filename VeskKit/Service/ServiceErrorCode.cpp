#include "VeskKit/Service/ServiceErrorCode.h"

#include "VeskKit/Core/RawValue.h"

namespace vesk {

namespace {

using K = ServiceErrorCode::Kind;

constexpr detail::RawTable<K, 15> kWire{{
    {K::serviceBusy, "SERVICE_BUSY"},
    {K::protocolError, "PROTOCOL_ERROR"},
    {K::parseError, "PARSE_ERROR"},
    {K::contextTimeout, "CONTEXT_TIMEOUT"},
    {K::usageLimitExceeded, "USAGE_LIMIT_EXCEEDED"},
    {K::usagePreflightUnavailable, "USAGE_PREFLIGHT_UNAVAILABLE"},
    {K::sttConnectFailed, "STT_CONNECT_FAILED"},
    {K::sttError, "STT_ERROR"},
    {K::sttNoResult, "STT_NO_RESULT"},
    {K::sttUpstreamFailed, "STT_UPSTREAM_FAILED"},
    {K::emptyTranscript, "EMPTY_TRANSCRIPT"},
    {K::memoryBuilderUnavailable, "MEMORY_BUILDER_UNAVAILABLE"},
    {K::memoryBuildFailed, "MEMORY_BUILD_FAILED"},
    {K::unauthorized, "UNAUTHORIZED"},
    {K::idleTimeout, "IDLE_TIMEOUT"},
}};

} // namespace

ServiceErrorCode ServiceErrorCode::fromWire(const QString& wire) {
    if (auto kind = detail::parseRaw(kWire, wire)) return ServiceErrorCode(*kind);
    return other(wire);
}

QString ServiceErrorCode::wireValue() const {
    return m_kind == Kind::other ? m_other : detail::rawOf(kWire, m_kind);
}

} // namespace vesk
