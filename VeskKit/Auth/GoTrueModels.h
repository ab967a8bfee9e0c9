#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace vesk {

// A response document of the legacy token service that did not decode.
class GoTrueDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One free-form metadata value; arrays and objects are `other`.
struct AnyJSON {
    enum class Kind { string, number, boolean, null, other };
    Kind kind = Kind::null;
    QString string;
    double number = 0;
    bool boolean = false;

    bool operator==(const AnyJSON&) const = default;
    static AnyJSON fromJson(const nlohmann::json& value);
};

// MARK: Request bodies (encoded as JSON objects)

QByteArray goTruePasswordBody(const QString& email, const QString& password);
// "data" is left out without a full name.
QByteArray goTrueSignUpBody(const QString& email, const QString& password, const std::optional<QString>& fullName);
QByteArray goTrueRefreshBody(const QString& refreshToken);
// The verifier of the sign-in that produced the code goes with it (PKCE).
QByteArray goTrueCodeExchangeBody(const QString& authCode, const std::optional<QString>& codeVerifier);
QByteArray goTrueRecoveryBody(const QString& email);

// MARK: Response documents (decode throws GoTrueDecodeError)

struct GoTrueUser {
    QString id;
    std::optional<QString> email;
    std::optional<std::map<QString, AnyJSON>> userMetadata;

    bool operator==(const GoTrueUser&) const = default;
    static GoTrueUser fromJson(const nlohmann::json& json);
    // Only a string "full_name" of the metadata.
    std::optional<QString> fullName() const;
};

struct GoTrueSession {
    QString accessToken;
    QString refreshToken;
    std::optional<qint64> expiresIn;
    std::optional<GoTrueUser> user;

    bool operator==(const GoTrueSession&) const = default;
    static GoTrueSession decode(const QByteArray& body);
};

struct GoTrueError {
    std::optional<QString> error;
    std::optional<QString> errorDescription;
    std::optional<QString> code;
    std::optional<QString> msg;

    static GoTrueError decode(const QByteArray& body);
    // error_description, then msg, then error; never code.
    std::optional<QString> message() const;
};

struct GoTrueConfirmEnvelope {
    std::optional<QString> msg;
    static GoTrueConfirmEnvelope decode(const QByteArray& body);
};

} // namespace vesk
