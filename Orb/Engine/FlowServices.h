#pragma once

#include "VeskKit/Contracts/DictationEvent.h"
#include "VeskKit/Contracts/EditContracts.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace vesk::app {

// What the engine drives before any service is installed: every take and
// every edit fails at once with "VESK_SERVICE_UNAVAILABLE".
class UnavailableDictationService final : public DictationService {
public:
    void begin(TakeKind kind, const TakeContext& context, bool renderActive, DictationEventSink sink) override;
    void requestStop(const EndOfSpeechInfo&) override {}
    void cancel() override {}
    void cancel(TakeCancelReason) override {}
    void tick(double) override {}
    void resyncRender() override {}
};

class UnavailableEditService final : public EditService {
public:
    void applyEdit(const QString& text, const EditInstruction& instruction, EditSink sink) override;
    void cancelEdit() override {}
    void tick(double) override {}
};

// Plays the demonstration take on the engine's clock; every event goes out
// from inside a call the engine made.
class DemoDictationService final : public DictationService {
public:
    static constexpr double speechStartMs = 250;

    explicit DemoDictationService(std::function<double()> random) : m_random(std::move(random)) {}

    void begin(TakeKind kind, const TakeContext& context, bool renderActive, DictationEventSink sink) override;
    void requestStop(const EndOfSpeechInfo& info) override;
    void cancel() override;
    void cancel(TakeCancelReason) override { cancel(); }
    void tick(double now) override;
    void resyncRender() override;

    std::optional<TakeKind> activeKind() const { return m_activeKind; }

private:
    struct PendingSegment {
        double due;
        std::int64_t index;
        QString text;
    };

    void scheduleSegments(double from);
    void send(const DictationEvent& event);

    std::function<double()> m_random;
    double m_lastNow = 0;
    DictationEventSink m_sink;
    std::vector<PendingSegment> m_pendingSegments;
    std::optional<double> m_finalDue;
    std::optional<double> m_speechStartDue;
    std::optional<double> m_audioReadyDue;
    std::optional<TakeKind> m_activeKind;
};

// Answers every edit with the script's rewritten lines 1700 ms later.
class DemoEditService final : public EditService {
public:
    static constexpr double answerDelayMs = 1700;

    void applyEdit(const QString& text, const EditInstruction& instruction, EditSink sink) override;
    void cancelEdit() override { m_pending.reset(); }
    void tick(double now) override;

private:
    struct Pending {
        double due;
        QStringList lines;
        EditSink sink;
    };
    double m_lastNow = 0;
    std::optional<Pending> m_pending;
};

} // namespace vesk::app
