#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace vesk {

// The final message of a take: the formatted text and the facts that come
// with it.
struct FinalPayload {
    // The service's timings, in milliseconds.
    struct LatencyInfo {
        QList<double> sttSegmentsMs{};
        std::optional<double> formattingMs{};
        std::optional<double> totalMs{};
        bool operator==(const LatencyInfo&) const = default;
    };
    struct UsageInfo {
        std::int64_t billableWordCount = 0;
        std::optional<std::int64_t> monthlyWordLimit{};
        bool operator==(const UsageInfo&) const = default;
    };

    QString requestID{};
    QString formattedText{};
    QString rawTranscript{};
    std::optional<QString> detectedLanguage{};
    QStringList detectedLanguages{};
    QString route{};
    std::optional<QString> resolvedPersona{};
    std::optional<QString> resolvedPreset{};
    std::optional<QString> contentKind{};
    // Handed on to the paste of the take.
    std::optional<QString> insertionReplaceBefore{};
    std::optional<LatencyInfo> latency{};
    std::optional<UsageInfo> usage{};
    // Opaque JSON text, kept uninterpreted.
    std::optional<QByteArray> runtimePack{};
    std::optional<QByteArray> styleContext{};
    bool outputSuspect = false;
    std::optional<bool> serverDurable{};
    bool formattingDegraded = false;

    bool operator==(const FinalPayload&) const = default;
};

} // namespace vesk
