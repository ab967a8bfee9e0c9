#pragma once

#include "VeskKit/Service/HTTPTransport.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <exception>
#include <optional>
#include <variant>

namespace vesk {

// A request that the edge network in front of the identity and organisation
// services stopped before it reached them.
struct EdgeBlock {
    enum class Kind { regionUnavailable, securityCheck, rateLimited, serviceUnavailable };

    Kind kind = Kind::serviceUnavailable;
    int statusCode = 0;
    std::optional<QString> rayID; // "cf-ray"

    bool operator==(const EdgeBlock&) const = default;

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const QString& raw);
    static QString userSentence(Kind kind);
};

// The one error of the identity client: a user sentence and a support code
// per case.
class KratosAuthError : public std::exception {
public:
    enum class Kind {
        flowInitFailed,
        invalidCredentials,
        loginFailed,
        oauthFailed,
        oauthCancelled,
        mintFailed,
        settingsConflict,
        passwordRejected,
        passwordTooSimilarToEmail,
        mintCustomerError,
        mintRateLimited,
        emailVerificationRequired,
        accountLinkingRequired,
        edgeBlocked,
        sessionExpired,
        mintRequiresVerification,
    };

    // Cases whose only payload is a message.
    static KratosAuthError withMessage(Kind kind, QString message);
    static KratosAuthError flowInitFailed(QString m) { return withMessage(Kind::flowInitFailed, std::move(m)); }
    static KratosAuthError invalidCredentials(QString m) { return withMessage(Kind::invalidCredentials, std::move(m)); }
    static KratosAuthError loginFailed(QString m) { return withMessage(Kind::loginFailed, std::move(m)); }
    static KratosAuthError oauthFailed(QString m) { return withMessage(Kind::oauthFailed, std::move(m)); }
    static KratosAuthError oauthCancelled(QString m) { return withMessage(Kind::oauthCancelled, std::move(m)); }
    static KratosAuthError mintFailed(QString m) { return withMessage(Kind::mintFailed, std::move(m)); }
    static KratosAuthError settingsConflict(QString m) { return withMessage(Kind::settingsConflict, std::move(m)); }
    static KratosAuthError passwordRejected(QString m) { return withMessage(Kind::passwordRejected, std::move(m)); }
    static KratosAuthError passwordTooSimilarToEmail(QString m) {
        return withMessage(Kind::passwordTooSimilarToEmail, std::move(m));
    }
    static KratosAuthError mintCustomerError(QString code, QString detail);
    static KratosAuthError mintRateLimited(double retryAfterSeconds);
    static KratosAuthError emailVerificationRequired(QString email, std::optional<QString> flowId);
    static KratosAuthError accountLinkingRequired(QString email);
    static KratosAuthError edgeBlocked(EdgeBlock block);
    static KratosAuthError sessionExpired();
    static KratosAuthError mintRequiresVerification();

    Kind kind() const { return m_kind; }
    // The message of the message cases; the code of mintCustomerError; the
    // address of emailVerificationRequired and accountLinkingRequired.
    const QString& message() const { return m_text; }
    const QString& code() const { return m_text; }
    const QString& email() const { return m_text; }
    const QString& detail() const { return m_detail; }
    const std::optional<QString>& flowId() const { return m_flowId; }
    double retryAfterSeconds() const { return m_seconds; }
    const std::optional<EdgeBlock>& edgeBlock() const { return m_block; }

    QString errorDescription() const;
    QString supportDetail() const;
    const char* what() const noexcept override { return m_what.constData(); }

    bool operator==(const KratosAuthError& other) const {
        return m_kind == other.m_kind && m_text == other.m_text && m_detail == other.m_detail &&
               m_flowId == other.m_flowId && m_seconds == other.m_seconds && m_block == other.m_block;
    }

private:
    explicit KratosAuthError(Kind kind);
    void finish();

    Kind m_kind;
    QString m_text;
    QString m_detail;
    std::optional<QString> m_flowId;
    double m_seconds = 0;
    std::optional<EdgeBlock> m_block;
    QByteArray m_what;
};

// Readers that turn an identity-server or mint answer into an error. Pure;
// they never throw.
namespace KratosAnswers {

std::optional<EdgeBlock> edgeBlock(const QByteArray& data, const HTTPResponse& response);
KratosAuthError parseKratosError(const QByteArray& data, int statusCode, const QString& fallback);
// "Retry-After" in seconds within (0, 600]; 60 when missing or unreadable.
double retryAfterSeconds(const HTTPResponse& response);
bool isGeoBlocked(const QByteArray& data);
bool isEmailNotVerified(const QByteArray& data);
bool isDuplicateResourceConflict(const QString& message);
std::optional<QString> extractEmailFromMessages(const nlohmann::json& object);
// The first "csrf_token" node value of a flow's "ui" object.
std::optional<QString> extractCSRFToken(const nlohmann::json& ui);
// The body as a top-level JSON object, or nothing.
std::optional<nlohmann::json> jsonObject(const QByteArray& data);
// ISO 8601 internet date-time, with or without fractional seconds.
std::optional<QDateTime> parseTimestamp(const QString& text);

inline const QString credentialsMismatchSentence =
    QStringLiteral("That email and password don't match. Check them and try again.");

} // namespace KratosAnswers

} // namespace vesk
