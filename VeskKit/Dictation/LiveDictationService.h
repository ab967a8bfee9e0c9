#pragma once

#include "VeskKit/Contracts/DictationEvent.h"
#include "VeskKit/Dictation/DictationCoordinator.h"

#include <functional>
#include <memory>
#include <optional>

namespace vesk {

// The overlay's seam onto one coordinator: the session's source and sink are
// fixed, the per-take settings are read at each begin, refusals arrive as
// failure events on the caller's sink, and stop and cancel reach only the
// take this service started.
class LiveDictationService final : public DictationService {
public:
    static inline const QString takeAlreadyActiveCode = QStringLiteral("TAKE_ALREADY_ACTIVE");

    LiveDictationService(std::shared_ptr<DictationCoordinator> coordinator, DictationCoordinator::SessionSource source,
                         DictationCoordinator::SessionSink sink, std::function<bool()> autoEditProvider,
                         std::function<std::optional<QString>()> languageHintProvider,
                         std::function<std::optional<AppContextWire>()> appContextProvider);

    void begin(TakeKind kind, const TakeContext& context, bool renderActive, DictationEventSink sink) override;
    void requestStop(const EndOfSpeechInfo& info) override;
    void cancel() override { cancel(TakeCancelReason::user); }
    void cancel(TakeCancelReason reason) override;
    void tick(double) override {}
    void resyncRender() override { m_coordinator->resyncRender(); }
    std::optional<DictationLatencyTrace> activeLatencyTrace() const override;

private:
    bool ownsCurrentTake() const;

    std::shared_ptr<DictationCoordinator> m_coordinator;
    DictationCoordinator::SessionSource m_source;
    DictationCoordinator::SessionSink m_sink;
    std::function<bool()> m_autoEditProvider;
    std::function<std::optional<QString>()> m_languageHintProvider;
    std::function<std::optional<AppContextWire>()> m_appContextProvider;
    std::optional<QString> m_ownedTakeID;
};

} // namespace vesk
