#pragma once

#include <QString>

#include <exception>

namespace vesk {

// A sign-in failure as the sign-in screens show it.
class AuthError : public std::exception {
public:
    enum class Kind { transport, signInRejected, confirmationRequired, notImplemented, userCancelled, sessionExpired };

    static AuthError transport(QString message) { return {Kind::transport, std::move(message)}; }
    static AuthError signInRejected(QString message) { return {Kind::signInRejected, std::move(message)}; }
    static AuthError confirmationRequired(QString message) { return {Kind::confirmationRequired, std::move(message)}; }
    static AuthError notImplemented() { return {Kind::notImplemented, {}}; }
    static AuthError userCancelled() { return {Kind::userCancelled, {}}; }
    static AuthError sessionExpired() { return {Kind::sessionExpired, {}}; }

    Kind kind() const { return m_kind; }
    // The payload of transport, signInRejected and confirmationRequired.
    const QString& message() const { return m_message; }
    // The text shown to the user.
    QString userMessage() const;
    static QString rawValue(Kind kind);
    // Only the case name: the payload may carry server text.
    const char* what() const noexcept override;

    bool operator==(const AuthError& other) const { return m_kind == other.m_kind && m_message == other.m_message; }

private:
    AuthError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    QString m_message;
};

} // namespace vesk
