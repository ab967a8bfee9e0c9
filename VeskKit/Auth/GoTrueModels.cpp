#include "VeskKit/Auth/GoTrueModels.h"

#include "VeskKit/Core/Json.h"

namespace vesk {

namespace {

using json = nlohmann::json;

json parseObject(const QByteArray& body) {
    json value = decodeJsonOrDiscarded(body);
    if (value.is_discarded() || !value.is_object()) throw GoTrueDecodeError("not a JSON object");
    return value;
}

// Absent or null reads as absent; any other non-string fails the document.
std::optional<QString> optionalString(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw GoTrueDecodeError(std::string("not a string: ") + key);
    return QString::fromStdString(it->get<std::string>());
}

QString requiredString(const json& object, const char* key) {
    auto value = optionalString(object, key);
    if (!value) throw GoTrueDecodeError(std::string("missing: ") + key);
    return *value;
}

QByteArray encode(const json& object) { return QByteArray::fromStdString(object.dump()); }

std::string text(const QString& value) { return value.toStdString(); }

} // namespace

AnyJSON AnyJSON::fromJson(const json& value) {
    AnyJSON result;
    if (value.is_null()) result.kind = Kind::null;
    else if (value.is_string()) {
        result.kind = Kind::string;
        result.string = QString::fromStdString(value.get<std::string>());
    } else if (value.is_number()) {
        result.kind = Kind::number;
        result.number = value.get<double>();
    } else if (value.is_boolean()) {
        result.kind = Kind::boolean;
        result.boolean = value.get<bool>();
    } else {
        result.kind = Kind::other;
    }
    return result;
}

QByteArray goTruePasswordBody(const QString& email, const QString& password) {
    return encode({{"email", text(email)}, {"password", text(password)}});
}

QByteArray goTrueSignUpBody(const QString& email, const QString& password, const std::optional<QString>& fullName) {
    json body{{"email", text(email)}, {"password", text(password)}};
    if (fullName) body["data"] = json{{"full_name", text(*fullName)}};
    return encode(body);
}

QByteArray goTrueRefreshBody(const QString& refreshToken) { return encode({{"refresh_token", text(refreshToken)}}); }

QByteArray goTrueCodeExchangeBody(const QString& authCode, const std::optional<QString>& codeVerifier) {
    json body{{"auth_code", text(authCode)}};
    if (codeVerifier) body["code_verifier"] = text(*codeVerifier);
    return encode(body);
}

QByteArray goTrueRecoveryBody(const QString& email) { return encode({{"email", text(email)}}); }

GoTrueUser GoTrueUser::fromJson(const json& object) {
    if (!object.is_object()) throw GoTrueDecodeError("user is not an object");
    GoTrueUser user;
    user.id = requiredString(object, "id");
    user.email = optionalString(object, "email");
    if (auto it = object.find("user_metadata"); it != object.end() && !it->is_null()) {
        if (!it->is_object()) throw GoTrueDecodeError("user_metadata is not an object");
        std::map<QString, AnyJSON> metadata;
        for (const auto& [key, value] : it->items()) metadata[QString::fromStdString(key)] = AnyJSON::fromJson(value);
        user.userMetadata = std::move(metadata);
    }
    return user;
}

std::optional<QString> GoTrueUser::fullName() const {
    if (!userMetadata) return std::nullopt;
    auto it = userMetadata->find(QStringLiteral("full_name"));
    if (it == userMetadata->end() || it->second.kind != AnyJSON::Kind::string) return std::nullopt;
    return it->second.string;
}

GoTrueSession GoTrueSession::decode(const QByteArray& body) {
    const json object = parseObject(body);
    GoTrueSession session;
    session.accessToken = requiredString(object, "access_token");
    session.refreshToken = requiredString(object, "refresh_token");
    if (auto it = object.find("expires_in"); it != object.end() && !it->is_null()) {
        if (!it->is_number_integer()) throw GoTrueDecodeError("expires_in is not an integer");
        session.expiresIn = it->get<qint64>();
    }
    if (auto it = object.find("user"); it != object.end() && !it->is_null()) session.user = GoTrueUser::fromJson(*it);
    return session;
}

GoTrueError GoTrueError::decode(const QByteArray& body) {
    const json object = parseObject(body);
    return GoTrueError{optionalString(object, "error"), optionalString(object, "error_description"),
                       optionalString(object, "code"), optionalString(object, "msg")};
}

std::optional<QString> GoTrueError::message() const {
    if (errorDescription) return errorDescription;
    if (msg) return msg;
    return error;
}

GoTrueConfirmEnvelope GoTrueConfirmEnvelope::decode(const QByteArray& body) {
    const json object = parseObject(body);
    auto it = object.find("msg");
    if (it == object.end() || !it->is_string()) return {};
    return GoTrueConfirmEnvelope{QString::fromStdString(it->get<std::string>())};
}

} // namespace vesk
