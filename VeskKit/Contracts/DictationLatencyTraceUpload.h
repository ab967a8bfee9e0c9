#pragma once

#include "VeskKit/Contracts/DictationLatencyTrace.h"

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vesk {

// One take's latency trace as it is uploaded, with how the take ended.
struct DictationLatencyTraceUpload {
    DictationLatencyTrace trace;
    QString status;                               // "client_failed" for a failed take
    std::optional<QString> deliveryOutcome{};     // "failed"
    std::optional<QString> deliveryReason{};      // the failure label
    std::optional<QString> deliveryFailureOwner{}; // "network", "vesk_client", "server", "unknown"
    std::optional<bool> pasteAttempted{};
    std::optional<bool> pasteCommandReturned{};
    std::optional<bool> pasteVerified{};
    std::optional<QString> pasteErrorCode{};
    std::optional<QString> verificationMethod{};
    std::optional<QString> failureLabel{};
    bool offline = false;
    bool otelOnly = false;

    // End-of-speech failure stage to its failure label.
    static const QMap<QString, QString>& eosClientFailureLabels();
};

// Where take telemetry goes. Implementations are called from any thread.
class DictationTelemetryUploading {
public:
    virtual ~DictationTelemetryUploading() = default;
    // Told when a take's driver starts.
    virtual void dictationAttemptStarted(const QString& traceID, const std::optional<QString>& clientTakeID,
                                         bool incognito) {
        Q_UNUSED(traceID);
        Q_UNUSED(clientTakeID);
        Q_UNUSED(incognito);
    }
    virtual QCoro::Task<void> dictationLatencyTrace(DictationLatencyTraceUpload upload) = 0;
};

} // namespace vesk
