#include "VeskKit/Contracts/DictationLatencyTraceUpload.h"

namespace vesk {

const QMap<QString, QString>& DictationLatencyTraceUpload::eosClientFailureLabels() {
    static const QMap<QString, QString> labels{
        {QStringLiteral("validate_audio"), QStringLiteral("eosAudioInvalid")},
        {QStringLiteral("encode"), QStringLiteral("eosEncodeFailed")},
        {QStringLiteral("validate_open"), QStringLiteral("eosNotOpen")},
        {QStringLiteral("validate_after_drain"), QStringLiteral("eosNotOpen")},
    };
    return labels;
}

} // namespace vesk
