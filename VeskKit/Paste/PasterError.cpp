#include "VeskKit/Paste/PasterError.h"

namespace vesk {

PasterError::PasterError(Kind kind) : PasterError(kind, QString(), std::nullopt) {}

PasterError::PasterError(Kind kind, QString value, std::optional<PasteTransactionRejection::Reason> rejection)
    : m_kind(kind), m_value(std::move(value)), m_rejection(rejection), m_what(code().toStdString()) {}

PasterError PasterError::guardedTargetRefused(const QString& reason) {
    return PasterError(Kind::guardedTargetRefused, reason, std::nullopt);
}

PasterError PasterError::transactionRejected(PasteTransactionRejection::Reason rejection) {
    return PasterError(Kind::transactionRejected, QString(), rejection);
}

PasterError PasterError::targetAppGone(const QString& bundleID) {
    return PasterError(Kind::targetAppGone, bundleID, std::nullopt);
}

QString PasterError::code() const {
    switch (m_kind) {
    case Kind::guardedTargetRefused:
        return QStringLiteral("guarded_") + m_value;
    case Kind::transactionRejected:
        return QStringLiteral("transaction_rejected");
    case Kind::targetAppGone:
        return QStringLiteral("target_app_gone");
    case Kind::clipboardPublicationUnverified:
        return QStringLiteral("clipboard_publication_unverified");
    case Kind::payloadWouldBecomeAttachment:
        return QStringLiteral("payload_would_become_attachment");
    case Kind::eventSourceUnavailable:
        return QStringLiteral("event_source_unavailable");
    case Kind::permissionDenied:
        return QStringLiteral("permission_denied");
    case Kind::targetAppNotFocused:
        return QStringLiteral("target_app_not_focused");
    case Kind::targetFieldNotFocused:
        return QStringLiteral("target_field_not_focused");
    }
    return {};
}

} // namespace vesk
