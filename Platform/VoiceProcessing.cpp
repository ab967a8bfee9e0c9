#include "Platform/VoiceProcessing.h"

namespace vesk::platform {

QString toString(VoiceProcessingErrorCode code) {
    switch (code) {
    case VoiceProcessingErrorCode::unavailable: return QStringLiteral("unavailable");
    case VoiceProcessingErrorCode::enableFailed: return QStringLiteral("enableFailed");
    case VoiceProcessingErrorCode::noInput: return QStringLiteral("noInput");
    case VoiceProcessingErrorCode::permissionDenied: return QStringLiteral("permissionDenied");
    case VoiceProcessingErrorCode::startFailed: return QStringLiteral("startFailed");
    }
    return {};
}

VoiceProcessingError::VoiceProcessingError(VoiceProcessingErrorCode code, QString detail)
    : m_code(code), m_detail(std::move(detail)) {
    m_what = (QStringLiteral("voice processing: ") + toString(code) +
              (m_detail.isEmpty() ? QString() : QStringLiteral(" (") + m_detail + QStringLiteral(")")))
                 .toUtf8();
}

} // namespace vesk::platform
