#include "VeskKit/Auth/KratosAuthError.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Time.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cmath>

namespace vesk {

using nlohmann::json;

QString EdgeBlock::rawValue(Kind kind) {
    switch (kind) {
    case Kind::regionUnavailable: return QStringLiteral("region_unavailable");
    case Kind::securityCheck: return QStringLiteral("security_check");
    case Kind::rateLimited: return QStringLiteral("rate_limited");
    case Kind::serviceUnavailable: return QStringLiteral("service_unavailable");
    }
    return {};
}

std::optional<EdgeBlock::Kind> EdgeBlock::kindFromRawValue(const QString& raw) {
    for (Kind k : {Kind::regionUnavailable, Kind::securityCheck, Kind::rateLimited, Kind::serviceUnavailable}) {
        if (rawValue(k) == raw) return k;
    }
    return std::nullopt;
}

QString EdgeBlock::userSentence(Kind kind) {
    switch (kind) {
    case Kind::regionUnavailable: return QStringLiteral("Vesk sign-in isn't available in your region yet.");
    case Kind::securityCheck:
        return QStringLiteral("Your network was stopped by a security check. Try a different network.");
    case Kind::rateLimited:
        return QStringLiteral("Too many sign-in attempts from this network. Wait a few minutes, then try again.");
    case Kind::serviceUnavailable:
        return QStringLiteral("Vesk sign-in is having trouble right now. Please try again in a bit.");
    }
    return {};
}

KratosAuthError::KratosAuthError(Kind kind) : m_kind(kind) {}

void KratosAuthError::finish() { m_what = supportDetail().toUtf8(); }

KratosAuthError KratosAuthError::withMessage(Kind kind, QString message) {
    KratosAuthError e(kind);
    e.m_text = std::move(message);
    e.finish();
    return e;
}

KratosAuthError KratosAuthError::mintCustomerError(QString code, QString detail) {
    KratosAuthError e(Kind::mintCustomerError);
    e.m_text = std::move(code);
    e.m_detail = std::move(detail);
    e.finish();
    return e;
}

KratosAuthError KratosAuthError::mintRateLimited(double retryAfterSeconds) {
    KratosAuthError e(Kind::mintRateLimited);
    e.m_seconds = retryAfterSeconds;
    e.finish();
    return e;
}

KratosAuthError KratosAuthError::emailVerificationRequired(QString email, std::optional<QString> flowId) {
    KratosAuthError e(Kind::emailVerificationRequired);
    e.m_text = std::move(email);
    e.m_flowId = std::move(flowId);
    e.finish();
    return e;
}

KratosAuthError KratosAuthError::accountLinkingRequired(QString email) {
    KratosAuthError e(Kind::accountLinkingRequired);
    e.m_text = std::move(email);
    e.finish();
    return e;
}

KratosAuthError KratosAuthError::edgeBlocked(EdgeBlock block) {
    KratosAuthError e(Kind::edgeBlocked);
    e.m_block = std::move(block);
    e.finish();
    return e;
}

KratosAuthError KratosAuthError::sessionExpired() {
    KratosAuthError e(Kind::sessionExpired);
    e.finish();
    return e;
}

KratosAuthError KratosAuthError::mintRequiresVerification() {
    KratosAuthError e(Kind::mintRequiresVerification);
    e.finish();
    return e;
}

QString KratosAuthError::errorDescription() const {
    static const QString mintSentence =
        QStringLiteral("We're still finishing setting up your account \u2014 please try again in a moment.");
    switch (m_kind) {
    case Kind::flowInitFailed: return QStringLiteral("We couldn't start sign-in. Please try again.");
    case Kind::invalidCredentials:
    case Kind::loginFailed: return m_text;
    case Kind::oauthFailed: return QStringLiteral("Google sign-in didn't finish. Please try again.");
    case Kind::oauthCancelled: return QStringLiteral("Sign-in was cancelled.");
    case Kind::mintFailed: return mintSentence;
    case Kind::settingsConflict:
        return QStringLiteral("Couldn't update your password \u2014 this can happen if the reset link was already "
                              "used. Request a fresh reset email and try again.");
    case Kind::passwordRejected:
        return QStringLiteral(
            "This password has appeared in a known data breach. Please choose a different password.");
    case Kind::passwordTooSimilarToEmail:
        return QStringLiteral("This password is too close to your email address. Please choose one that doesn't "
                              "contain your email name.");
    case Kind::mintCustomerError:
        if (m_text == QLatin1String("IP_NOT_ALLOWED")) {
            return QStringLiteral(
                "Your organization doesn't allow Vesk on this network. Try a different network, or ask your admin.");
        }
        return mintSentence;
    case Kind::mintRateLimited: return QStringLiteral("Too many sign-in attempts. Wait a minute, then try again.");
    case Kind::emailVerificationRequired:
        return QStringLiteral("Please verify your email (%1) before signing in.").arg(m_text);
    case Kind::accountLinkingRequired:
        return QStringLiteral("An account with %1 already exists. Enter your password to link Google.")
            .arg(m_text.isEmpty() ? QStringLiteral("this email") : m_text);
    case Kind::edgeBlocked: return EdgeBlock::userSentence(m_block->kind);
    case Kind::sessionExpired: return QStringLiteral("Session expired \u2014 please sign in again");
    case Kind::mintRequiresVerification:
        return QStringLiteral("Please verify your email to continue \u2014 check your inbox for a fresh code.");
    }
    return {};
}

QString KratosAuthError::supportDetail() const {
    switch (m_kind) {
    case Kind::flowInitFailed: return QStringLiteral("flow_init_failed: ") + m_text;
    case Kind::invalidCredentials: return QStringLiteral("invalid_credentials");
    case Kind::loginFailed: return QStringLiteral("login_failed");
    case Kind::oauthFailed: return QStringLiteral("oauth_failed: ") + m_text;
    case Kind::oauthCancelled: return QStringLiteral("oauth_cancelled");
    case Kind::mintFailed: return QStringLiteral("mint_failed: ") + m_text;
    case Kind::settingsConflict: return QStringLiteral("settings_conflict: ") + m_text;
    case Kind::passwordRejected: return QStringLiteral("password_rejected: ") + m_text;
    case Kind::passwordTooSimilarToEmail: return QStringLiteral("password_too_similar_to_email: ") + m_text;
    case Kind::mintCustomerError: return QStringLiteral("mint_customer_error: %1: %2").arg(m_text, m_detail);
    case Kind::mintRateLimited:
        return QStringLiteral("mint_rate_limited: retry_after=%1").arg(static_cast<qint64>(std::trunc(m_seconds)));
    case Kind::emailVerificationRequired: return QStringLiteral("email_verification_required");
    case Kind::accountLinkingRequired: return QStringLiteral("account_linking_required");
    case Kind::edgeBlocked:
        return QStringLiteral("%1 (HTTP %2)").arg(EdgeBlock::rawValue(m_block->kind)).arg(m_block->statusCode);
    case Kind::sessionExpired: return QStringLiteral("session_expired");
    case Kind::mintRequiresVerification: return QStringLiteral("mint_requires_verification");
    }
    return {};
}

namespace KratosAnswers {

namespace {

const json* member(const json& object, const char* key, json::value_t type) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->type() != type) return nullptr;
    return &*it;
}

std::optional<QString> stringMember(const json& object, const char* key) {
    if (auto* v = member(object, key, json::value_t::string)) return QString::fromStdString(v->get<std::string>());
    return std::nullopt;
}

const json* objectMember(const json& object, const char* key) { return member(object, key, json::value_t::object); }

const json* arrayMember(const json& object, const char* key) { return member(object, key, json::value_t::array); }

} // namespace

std::optional<json> jsonObject(const QByteArray& data) {
    json parsed = decodeJsonOrDiscarded(data);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<QDateTime> parseTimestamp(const QString& text) { return parseIso8601(text); }

bool isGeoBlocked(const QByteArray& data) {
    auto body = jsonObject(data);
    if (!body) return false;
    const json* error = objectMember(*body, "error");
    return error && stringMember(*error, "code") == QStringLiteral("GEO_BLOCKED");
}

bool isEmailNotVerified(const QByteArray& data) {
    auto body = jsonObject(data);
    return body && stringMember(*body, "error") == QStringLiteral("EMAIL_NOT_VERIFIED");
}

std::optional<EdgeBlock> edgeBlock(const QByteArray& data, const HTTPResponse& response) {
    std::optional<QString> ray;
    if (auto h = response.header("cf-ray")) ray = QString::fromUtf8(*h);
    const int status = response.statusCode;
    if (status == 403 && isGeoBlocked(data)) return EdgeBlock{EdgeBlock::Kind::regionUnavailable, 403, ray};
    if (auto m = response.header("cf-mitigated"); m && m->toLower() == "challenge") {
        return EdgeBlock{EdgeBlock::Kind::securityCheck, status, ray};
    }
    if (auto ct = response.header("Content-Type"); ct && ct->toLower().contains("text/html") && status == 403) {
        return EdgeBlock{EdgeBlock::Kind::securityCheck, 403, ray};
    }
    if (status == 429) return EdgeBlock{EdgeBlock::Kind::rateLimited, 429, ray};
    if (status >= 500 && status <= 599) return EdgeBlock{EdgeBlock::Kind::serviceUnavailable, status, ray};
    return std::nullopt;
}

bool isDuplicateResourceConflict(const QString& message) {
    const QString m = message.toLower();
    return m.contains(QLatin1String("exists already")) || m.contains(QLatin1String("already exists")) ||
           (m.contains(QLatin1String("insert or update")) && m.contains(QLatin1String("resource")));
}

namespace {

KratosAuthError fromGenericError(const json& error) {
    const QString message =
        stringMember(error, "reason").value_or(stringMember(error, "message").value_or(QStringLiteral("Unknown error")));
    if (message.toLower().contains(QLatin1String("verified"))) {
        if (stringMember(error, "id") == QStringLiteral("session_verified_address_required")) {
            if (const json* details = objectMember(error, "details")) {
                if (const json* items = arrayMember(*details, "continue_with")) {
                    for (const json& item : *items) {
                        if (!item.is_object() || stringMember(item, "action") != QStringLiteral("show_verification_ui"))
                            continue;
                        if (const json* flow = objectMember(item, "flow")) {
                            return KratosAuthError::emailVerificationRequired(
                                stringMember(*flow, "verifiable_address").value_or(QString()),
                                stringMember(*flow, "id"));
                        }
                        break;
                    }
                }
            }
        }
        return KratosAuthError::emailVerificationRequired(QString(), std::nullopt);
    }
    if (isDuplicateResourceConflict(message)) return KratosAuthError::settingsConflict(message);
    return KratosAuthError::loginFailed(message);
}

KratosAuthError fromUi(const json& ui) {
    QStringList texts;
    if (const json* messages = arrayMember(ui, "messages")) {
        for (const json& m : *messages) {
            if (!m.is_object() || stringMember(m, "type") != QStringLiteral("error")) continue;
            auto id = m.find("id");
            if (id != m.end() && id->is_number_integer() && id->get<std::int64_t>() == 4000006) {
                texts << credentialsMismatchSentence;
            } else if (auto text = stringMember(m, "text")) {
                texts << *text;
            }
        }
    }
    if (const json* nodes = arrayMember(ui, "nodes")) {
        for (const json& node : *nodes) {
            if (!node.is_object()) continue;
            const json* messages = arrayMember(node, "messages");
            if (!messages) continue;
            for (const json& m : *messages) {
                if (!m.is_object() || stringMember(m, "type") != QStringLiteral("error")) continue;
                if (auto text = stringMember(m, "text")) texts << *text;
            }
        }
    }
    if (texts.isEmpty()) return KratosAuthError::invalidCredentials(credentialsMismatchSentence);
    const QString joined = texts.join(QStringLiteral(". "));
    auto any = [&](auto predicate) {
        return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return predicate(t.toLower()); });
    };
    if (any([](const QString& t) {
            return t.contains(QLatin1String("exists already")) || t.contains(QLatin1String("already exists")) ||
                   (t.contains(QLatin1String("insert or update")) && t.contains(QLatin1String("resource")));
        }))
        return KratosAuthError::settingsConflict(joined);
    if (any([](const QString& t) { return t.contains(QLatin1String("data breach")); }))
        return KratosAuthError::passwordRejected(joined);
    if (any([](const QString& t) { return t.contains(QLatin1String("too similar to the identifier")); }))
        return KratosAuthError::passwordTooSimilarToEmail(joined);
    return KratosAuthError::invalidCredentials(joined);
}

} // namespace

KratosAuthError parseKratosError(const QByteArray& data, int statusCode, const QString& fallback) {
    if (auto body = jsonObject(data)) {
        if (const json* error = objectMember(*body, "error")) return fromGenericError(*error);
        if (const json* ui = objectMember(*body, "ui")) return fromUi(*ui);
    }
    return KratosAuthError::loginFailed(QStringLiteral("%1 (HTTP %2)").arg(fallback).arg(statusCode));
}

double retryAfterSeconds(const HTTPResponse& response) {
    auto header = response.header("Retry-After");
    if (!header) return 60;
    QByteArray text = *header;
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) text.chop(1);
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || !(value > 0)) return 60;
    return std::min(value, 600.0);
}

std::optional<QString> extractEmailFromMessages(const json& object) {
    const json* messages = arrayMember(object, "messages");
    if (!messages) return std::nullopt;
    static const QRegularExpression address(QStringLiteral("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"));
    for (const json& m : *messages) {
        if (!m.is_object()) continue;
        // A message with a context names its address there or not at all.
        if (const json* context = objectMember(m, "context")) {
            for (const char* key : {"duplicateIdentifier", "identifier", "value", "email"}) {
                if (auto v = stringMember(*context, key); v && v->contains(QLatin1Char('@'))) return v;
            }
        } else if (auto text = stringMember(m, "text")) {
            if (auto match = address.match(*text); match.hasMatch()) return match.captured(0);
        }
    }
    return std::nullopt;
}

std::optional<QString> extractCSRFToken(const json& ui) {
    const json* nodes = arrayMember(ui, "nodes");
    if (!nodes) return std::nullopt;
    for (const json& node : *nodes) {
        const json* attributes = node.is_object() ? objectMember(node, "attributes") : nullptr;
        if (!attributes) continue;
        if (stringMember(*attributes, "name") != QStringLiteral("csrf_token")) continue;
        if (auto value = stringMember(*attributes, "value")) return value;
    }
    return std::nullopt;
}

} // namespace KratosAnswers

} // namespace vesk
