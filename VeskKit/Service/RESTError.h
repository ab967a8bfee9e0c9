#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

namespace vesk {

// The failure of a REST call: a non-success status, an undecodable answer,
// or an answer that was not HTTP. Transport failures are URLError.
class RESTError : public std::exception {
public:
    enum class Kind { httpStatus, decodeFailed, nonHTTPResponse };

    static RESTError httpStatus(int status, QString body) { return RESTError(Kind::httpStatus, status, std::move(body)); }
    static RESTError decodeFailed(QString message) { return RESTError(Kind::decodeFailed, 0, std::move(message)); }
    static RESTError nonHTTPResponse() { return RESTError(Kind::nonHTTPResponse, 0, {}); }

    Kind kind() const { return m_kind; }
    // Meaningful for httpStatus only.
    int status() const { return m_status; }
    // The response body text of httpStatus.
    const QString& body() const { return m_text; }
    // The description of decodeFailed.
    const QString& message() const { return m_text; }

    // The short sentence a user sees; never the body or the decode message.
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

    bool operator==(const RESTError& other) const {
        return m_kind == other.m_kind && m_status == other.m_status && m_text == other.m_text;
    }

private:
    RESTError(Kind kind, int status, QString text);
    Kind m_kind;
    int m_status;
    QString m_text;
    QByteArray m_what;
};

// A transport failure, by the codes the rest of the system tells apart.
class URLError : public std::exception {
public:
    enum class Code {
        timedOut,
        notConnectedToInternet,
        networkConnectionLost,
        cannotFindHost,
        cannotConnectToHost,
        dnsLookupFailed,
        secureConnectionFailed,
        serverCertificateHasBadDate,
        serverCertificateUntrusted,
        serverCertificateHasUnknownRoot,
        serverCertificateNotYetValid,
        clientCertificateRejected,
        clientCertificateRequired,
        cancelled,
        badURL,
        unknown,
    };

    explicit URLError(Code code, QString detail = {});
    Code code() const { return m_code; }
    // The platform's number for the code, as telemetry reports it.
    std::int64_t rawCode() const { return platformCode(m_code); }
    static std::int64_t platformCode(Code code);
    const QString& detail() const { return m_detail; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Code m_code;
    QString m_detail;
    QByteArray m_what;
};

// Requests are refused before anything is sent when the endpoint would carry
// the bearer in clear to a host that is not loopback.
class InsecureEndpointError : public std::exception {
public:
    const char* what() const noexcept override { return "endpoint is neither TLS nor loopback"; }
};

// Turns any request failure into the fixed words of request telemetry, so a
// record never carries user content or a free-form server message.
namespace RESTRequestTelemetry {

const QSet<QString>& allowedServerErrorCodes();

// "cancelled", "http_status", "decode_failed", "non_http_response",
// "client_error", "timeout", "connectivity", "tls" or "url_error".
QString errorKind(const std::exception_ptr& error);
QString failurePhase(const std::exception_ptr& error, const QString& fallback);
std::optional<int> statusCode(const std::exception_ptr& error);
// Only ever a member of allowedServerErrorCodes().
std::optional<QString> serverErrorCode(const std::exception_ptr& error);

} // namespace RESTRequestTelemetry

} // namespace vesk
