#include "VeskKit/Auth/AuthError.h"

namespace vesk {

QString AuthError::userMessage() const {
    switch (m_kind) {
    case Kind::transport:
    case Kind::signInRejected:
    case Kind::confirmationRequired: return m_message;
    case Kind::notImplemented: return QStringLiteral("Sign-in is not configured for this build.");
    case Kind::userCancelled: return QStringLiteral("Sign-in cancelled.");
    case Kind::sessionExpired: return QStringLiteral("Session expired. Please sign in again.");
    }
    return {};
}

QString AuthError::rawValue(Kind kind) { return QString::fromLatin1(AuthError(kind, {}).what()); }

const char* AuthError::what() const noexcept {
    switch (m_kind) {
    case Kind::transport: return "transport";
    case Kind::signInRejected: return "signInRejected";
    case Kind::confirmationRequired: return "confirmationRequired";
    case Kind::notImplemented: return "notImplemented";
    case Kind::userCancelled: return "userCancelled";
    case Kind::sessionExpired: return "sessionExpired";
    }
    return "AuthError";
}

} // namespace vesk
