#include "VeskKit/Dictation/LiveDictationService.h"

namespace vesk {

LiveDictationService::LiveDictationService(std::shared_ptr<DictationCoordinator> coordinator,
                                           DictationCoordinator::SessionSource source,
                                           DictationCoordinator::SessionSink sink,
                                           std::function<bool()> autoEditProvider,
                                           std::function<std::optional<QString>()> languageHintProvider,
                                           std::function<std::optional<AppContextWire>()> appContextProvider)
    : m_coordinator(std::move(coordinator)), m_source(source), m_sink(sink),
      m_autoEditProvider(std::move(autoEditProvider)), m_languageHintProvider(std::move(languageHintProvider)),
      m_appContextProvider(std::move(appContextProvider)) {}

void LiveDictationService::begin(TakeKind kind, const TakeContext&, bool, DictationEventSink sink) {
    DictationCoordinator::SessionRequest request;
    request.source = m_source;
    request.sink = m_sink;
    request.kind = kind;
    request.languageHint = m_languageHintProvider();
    request.autoEdit = m_autoEditProvider();
    request.appContext = m_appContextProvider();
    try {
        m_coordinator->begin(request, sink);
    } catch (const DictationCoordinator::CoordinatorError& error) {
        const QString code = error.kind() == DictationCoordinator::CoordinatorError::Kind::tenantContextUnavailable
                                 ? QStringLiteral("TENANT_CONTEXT_UNAVAILABLE")
                                 : takeAlreadyActiveCode;
        if (sink) sink(DictationEvent::Failure{TakeFailure::server(code)});
        return;
    } catch (const std::exception&) {
        if (sink) sink(DictationEvent::Failure{TakeFailure::server(takeAlreadyActiveCode)});
        return;
    }
    const auto take = m_coordinator->currentTake();
    m_ownedTakeID = take ? take->latencyTrace.clientTakeID : std::nullopt;
}

bool LiveDictationService::ownsCurrentTake() const {
    const auto take = m_coordinator->currentTake();
    return m_ownedTakeID && take && take->latencyTrace.clientTakeID == m_ownedTakeID;
}

void LiveDictationService::requestStop(const EndOfSpeechInfo& info) {
    if (ownsCurrentTake()) m_coordinator->requestStop(info);
}

void LiveDictationService::cancel(TakeCancelReason reason) {
    const bool owned = ownsCurrentTake();
    m_ownedTakeID.reset();
    if (owned) m_coordinator->cancel(reason);
}

std::optional<DictationLatencyTrace> LiveDictationService::activeLatencyTrace() const {
    const auto take = m_coordinator->currentTake();
    if (!take) return std::nullopt;
    return take->latencyTrace;
}

} // namespace vesk
