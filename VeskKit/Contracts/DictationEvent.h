#pragma once

#include "VeskKit/Contracts/DictationLatencyTrace.h"
#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Contracts/TakeResult.h"
#include "VeskKit/Contracts/TakeCancelReason.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

namespace vesk {

enum class LinkLostReason { pongTimeout, audioSendFailed, transportClosed };

// The case name, as log lines and event details write a reason.
QString caseName(LinkLostReason reason);

// A change of the live link to the service during a take.
class DictationLinkStatus {
public:
    enum class Kind { lost, interrupted, restored };

    static DictationLinkStatus lost(LinkLostReason reason) { return DictationLinkStatus(Kind::lost, reason); }
    // The network path went away while the take runs.
    static DictationLinkStatus interrupted() { return DictationLinkStatus(Kind::interrupted); }
    static DictationLinkStatus restored() { return DictationLinkStatus(Kind::restored); }

    Kind kind() const { return m_kind; }
    std::optional<LinkLostReason> reason() const { return m_reason; }

    bool operator==(const DictationLinkStatus&) const = default;

private:
    explicit DictationLinkStatus(Kind kind, std::optional<LinkLostReason> reason = std::nullopt)
        : m_kind(kind), m_reason(reason) {}

    Kind m_kind;
    std::optional<LinkLostReason> m_reason;
};

// Recording while the service cannot be reached, or a warning that the
// take's audio will not be kept for retry.
enum class OfflineCapturePhase {
    began,
    recovered,
    storageFull,
    localWriteLagging,
    diskSpaceLow,
    localWriteFailed,
    liveReconnectStopped,
};

// One thing a take reports to the overlay. `final` or `failure` ends a take;
// the late-final states may follow a failure.
struct DictationEvent {
    // The stream is open under this session.
    struct Opened {
        QString sessionID{};
        bool operator==(const Opened&) const = default;
    };
    // Interim text of the zero-based position `index`; a later segment with
    // the same index replaces it.
    struct Segment {
        std::int64_t index = 0;
        QString text{};
        bool operator==(const Segment&) const = default;
    };
    struct FormattingBudget {
        std::optional<std::int64_t> rawWords{};
        double expectedFormatMs = 0;
        bool operator==(const FormattingBudget&) const = default;
    };
    struct FormattingProgress {
        std::optional<double> elapsedMs{};
        double expectedFormatMs = 0;
        bool operator==(const FormattingProgress&) const = default;
    };
    struct DeliveryProgress {
        std::int64_t acknowledgedFrames = 0;
        std::optional<std::int64_t> totalFrames{};
        bool operator==(const DeliveryProgress&) const = default;
    };
    struct Final {
        TakeResult result{};
        bool operator==(const Final&) const = default;
    };
    struct Failure {
        TakeFailure failure;
        bool operator==(const Failure&) const = default;
    };
    struct LinkStatus {
        DictationLinkStatus status;
        bool operator==(const LinkStatus&) const = default;
    };
    // A retry from retained audio started; attempts count from 1.
    struct Retrying {
        std::int64_t attempt = 0;
        bool operator==(const Retrying&) const = default;
    };
    struct LateFinalDegraded {
        QUuid takeID{};
        QString rawText{};
        bool operator==(const LateFinalDegraded&) const = default;
    };
    struct AutoRetakeResolved {
        std::optional<QString> formattedText{};
        bool operator==(const AutoRetakeResolved&) const = default;
    };
    struct OfflineCapture {
        OfflineCapturePhase phase = OfflineCapturePhase::began;
        bool operator==(const OfflineCapture&) const = default;
    };
    struct AudioReady {
        bool operator==(const AudioReady&) const = default;
    };
    struct SpeechStart {
        bool operator==(const SpeechStart&) const = default;
    };
    struct LateFinalChecking {
        bool operator==(const LateFinalChecking&) const = default;
    };
    struct LateFinalRecovered {
        bool operator==(const LateFinalRecovered&) const = default;
    };
    struct LateFinalWaiting {
        bool operator==(const LateFinalWaiting&) const = default;
    };
    struct LateFinalUnavailable {
        bool operator==(const LateFinalUnavailable&) const = default;
    };

    using Value = std::variant<Opened, Segment, FormattingBudget, FormattingProgress, DeliveryProgress, Final, Failure,
                               LinkStatus, Retrying, LateFinalDegraded, AutoRetakeResolved, OfflineCapture, AudioReady,
                               SpeechStart, LateFinalChecking, LateFinalRecovered, LateFinalWaiting,
                               LateFinalUnavailable>;

    template <typename Case>
        requires std::is_constructible_v<Value, Case&&>
    DictationEvent(Case&& value) : value(std::forward<Case>(value)) {}

    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    Value value;

    bool operator==(const DictationEvent&) const = default;
};

// The outcome of writing a finished dictation into the target application.
class DictationDeliveryOutcome {
public:
    enum class Kind { keptInOrb, failed, verifiedPasted, postedUnverified };
    enum class Reason {
        noTarget,
        orbFocused,
        accessibilityMissing,
        pasteFailed,
        focusChanged,
        targetUnavailable,
        verificationUnavailable,
        verificationFailed,
        secureInput,
        deliveryCancelled,
    };

    // Not written; the text stays in the overlay for the user to copy.
    static DictationDeliveryOutcome keptInOrb(Reason reason) { return DictationDeliveryOutcome(Kind::keptInOrb, reason); }
    static DictationDeliveryOutcome failed(Reason reason) { return DictationDeliveryOutcome(Kind::failed, reason); }
    static DictationDeliveryOutcome verifiedPasted() { return DictationDeliveryOutcome(Kind::verifiedPasted); }
    static DictationDeliveryOutcome postedUnverified() { return DictationDeliveryOutcome(Kind::postedUnverified); }

    Kind kind() const { return m_kind; }
    std::optional<Reason> reason() const { return m_reason; }

    bool operator==(const DictationDeliveryOutcome&) const = default;

private:
    explicit DictationDeliveryOutcome(Kind kind, std::optional<Reason> reason = std::nullopt)
        : m_kind(kind), m_reason(reason) {}

    Kind m_kind;
    std::optional<Reason> m_reason;
};

QString rawValue(DictationDeliveryOutcome::Reason reason);
template <>
std::optional<DictationDeliveryOutcome::Reason> fromRaw<DictationDeliveryOutcome::Reason>(QStringView raw);

// Receives a take's events, one at a time, from any thread.
using DictationEventSink = std::function<void(const DictationEvent&)>;

// The seam between the overlay, which starts, stops, cancels and retries
// takes on the main thread, and whatever runs them. Refusals and failures
// arrive through the sink as one `failure` event, never as a thrown error.
class DictationService {
public:
    virtual ~DictationService() = default;

    // `renderActive`: the overlay shows the live transcript as the take starts.
    virtual void begin(TakeKind kind, const TakeContext& context, bool renderActive, DictationEventSink sink) = 0;
    // Stop recording and deliver the result; repeats for one take are ignored.
    virtual void requestStop(const EndOfSpeechInfo& info) = 0;
    virtual void cancel() = 0;
    // Without an override the reason is dropped and the take cancelled.
    virtual void cancel(TakeCancelReason reason);
    // The overlay's clock in milliseconds, once per frame.
    virtual void tick(double now) = 0;
    // Send the current take's interim segments again, in index order.
    virtual void resyncRender() = 0;
    // True when a retry of the last failed take (or a check for its late
    // final) started on `sink`; false, with nothing sent, without support.
    virtual bool beginRetry(DictationEventSink sink);
    virtual bool canRetry() const;
    virtual std::optional<QUuid> retryTakeID() const;
    virtual std::optional<DictationLatencyTrace> activeLatencyTrace() const;
};

} // namespace vesk
