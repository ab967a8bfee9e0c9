#pragma once

#include <QString>
#include <QUuid>

#include <exception>
#include <optional>

namespace vesk {

// The user, organisation and workspace an organisation token was minted for.
// Read without verifying the signature: only for checking that a bearer we
// hold still fits what a request was prepared for.
struct OrgJWTClaims {
    std::optional<QUuid> userID;      // "sub_id"
    std::optional<QUuid> orgID;       // "org_id"
    std::optional<QUuid> workspaceID; // "workspace_id"

    // A malformed token, or a missing or non-UUID claim, leaves that claim
    // absent; never fails.
    static OrgJWTClaims extract(const QString& bearer);
};

// The failure of an organisation-service call.
class OrgServiceError : public std::exception {
public:
    enum class Kind { http, decodeFailed, notConfigured, unauthorized };

    static OrgServiceError http(int status, QString body) { return OrgServiceError(Kind::http, status, std::move(body)); }
    static OrgServiceError decodeFailed(QString text) { return OrgServiceError(Kind::decodeFailed, 0, std::move(text)); }
    static OrgServiceError notConfigured() { return OrgServiceError(Kind::notConfigured, 0, {}); }
    static OrgServiceError unauthorized() { return OrgServiceError(Kind::unauthorized, 0, {}); }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    // The body of an http failure, the message of a decode failure.
    const QString& text() const { return m_text; }
    const char* what() const noexcept override { return "organisation service error"; }

private:
    OrgServiceError(Kind kind, int status, QString text) : m_kind(kind), m_status(status), m_text(std::move(text)) {}
    Kind m_kind;
    int m_status;
    QString m_text;
};

} // namespace vesk
