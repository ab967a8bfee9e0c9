#include "VeskKit/Service/RESTError.h"

#include "Platform/Cancellation.h"
#include "VeskKit/Auth/AuthToken.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/OrgService/OrgJWTClaims.h"

#include <nlohmann/json.hpp>

namespace vesk {

RESTError::RESTError(Kind kind, int status, QString text) : m_kind(kind), m_status(status), m_text(std::move(text)) {
    switch (kind) {
    case Kind::httpStatus:
        m_what = "HTTP status " + QByteArray::number(status);
        break;
    case Kind::decodeFailed:
        m_what = "decode failed: " + m_text.toUtf8();
        break;
    case Kind::nonHTTPResponse:
        m_what = "non-HTTP response";
        break;
    }
}

QString RESTError::errorDescription() const {
    switch (m_kind) {
    case Kind::httpStatus:
        if (m_status == 401) return QStringLiteral("please sign in again");
        if (m_status == 403) return QStringLiteral("you don't have permission to change this");
        if (m_status >= 500 && m_status <= 599) return QStringLiteral("the service had a problem — try again in a moment");
        return QStringLiteral("something went wrong — try again");
    case Kind::decodeFailed:
        return QStringLiteral("couldn't read the service response — try again");
    case Kind::nonHTTPResponse:
        return QStringLiteral("can't reach the service — check your connection and try again");
    }
    return {};
}

std::int64_t URLError::platformCode(Code code) {
    switch (code) {
    case Code::timedOut: return -1001;
    case Code::notConnectedToInternet: return -1009;
    case Code::networkConnectionLost: return -1005;
    case Code::cannotFindHost: return -1003;
    case Code::cannotConnectToHost: return -1004;
    case Code::dnsLookupFailed: return -1006;
    case Code::secureConnectionFailed: return -1200;
    case Code::serverCertificateHasBadDate: return -1201;
    case Code::serverCertificateUntrusted: return -1202;
    case Code::serverCertificateHasUnknownRoot: return -1203;
    case Code::serverCertificateNotYetValid: return -1204;
    case Code::clientCertificateRejected: return -1205;
    case Code::clientCertificateRequired: return -1206;
    case Code::cancelled: return -999;
    case Code::badURL: return -1000;
    case Code::unknown: return -1;
    }
    return -1;
}

URLError::URLError(Code code, QString detail) : m_code(code), m_detail(std::move(detail)) {
    m_what = "URL error " + QByteArray::number(static_cast<int>(code));
    if (!m_detail.isEmpty()) m_what += ": " + m_detail.toUtf8();
}

namespace RESTRequestTelemetry {

namespace {
// Visits the failure with the first handler that fits its type; `other`
// for anything unrecognised.
template <typename Result, typename Visitor>
Result classify(const std::exception_ptr& error, Visitor&& visit, Result other) {
    if (!error) return other;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError& e) {
        return visit(e);
    } catch (const RESTError& e) {
        return visit(e);
    } catch (const OrgServiceError& e) {
        return visit(e);
    } catch (const TokenAuthError& e) {
        return visit(e);
    } catch (const URLError& e) {
        return visit(e);
    } catch (...) {
        return other;
    }
}

template <typename... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};
template <typename... Fs>
Overload(Fs...) -> Overload<Fs...>;
} // namespace

const QSet<QString>& allowedServerErrorCodes() {
    static const QSet<QString> codes{
        QStringLiteral("invalid_request"),        QStringLiteral("content_length_required"),
        QStringLiteral("invalid_pcm_length"),     QStringLiteral("unauthorized"),
        QStringLiteral("invalid_take_id"),        QStringLiteral("recovery_capacity_full"),
        QStringLiteral("usage_preflight_unavailable"), QStringLiteral("usage_limit_exceeded"),
        QStringLiteral("stt_not_configured"),     QStringLiteral("vad_init_failed"),
        QStringLiteral("stt_client_init_failed"), QStringLiteral("invalid_body_length"),
        QStringLiteral("vad_process_failed"),     QStringLiteral("upload_read_failed"),
        QStringLiteral("upload_idle_timeout"),    QStringLiteral("upload_truncated"),
        QStringLiteral("segment_transcription_failed"), QStringLiteral("usage_record_unavailable"),
    };
    return codes;
}

QString errorKind(const std::exception_ptr& error) {
    using C = URLError::Code;
    return classify<QString>(
        error,
        Overload{
            [](const CancellationError&) { return QStringLiteral("cancelled"); },
            [](const RESTError& e) {
                switch (e.kind()) {
                case RESTError::Kind::httpStatus:
                    return QStringLiteral("http_status");
                case RESTError::Kind::decodeFailed:
                    return QStringLiteral("decode_failed");
                case RESTError::Kind::nonHTTPResponse:
                    return QStringLiteral("non_http_response");
                }
                return QStringLiteral("client_error");
            },
            [](const OrgServiceError& e) {
                switch (e.kind()) {
                case OrgServiceError::Kind::decodeFailed:
                    return QStringLiteral("decode_failed");
                case OrgServiceError::Kind::notConfigured:
                    return QStringLiteral("client_error");
                default:
                    return QStringLiteral("http_status");
                }
            },
            [](const TokenAuthError& e) {
                return e.kind() == TokenAuthError::Kind::badResponse ? QStringLiteral("decode_failed")
                                                                     : QStringLiteral("http_status");
            },
            [](const URLError& e) {
                switch (e.code()) {
                case C::timedOut:
                    return QStringLiteral("timeout");
                case C::notConnectedToInternet:
                case C::networkConnectionLost:
                case C::cannotFindHost:
                case C::cannotConnectToHost:
                case C::dnsLookupFailed:
                    return QStringLiteral("connectivity");
                case C::secureConnectionFailed:
                case C::serverCertificateHasBadDate:
                case C::serverCertificateUntrusted:
                case C::serverCertificateHasUnknownRoot:
                case C::serverCertificateNotYetValid:
                case C::clientCertificateRejected:
                case C::clientCertificateRequired:
                    return QStringLiteral("tls");
                case C::cancelled:
                    return QStringLiteral("cancelled");
                default:
                    return QStringLiteral("url_error");
                }
            },
        },
        QStringLiteral("client_error"));
}

QString failurePhase(const std::exception_ptr& error, const QString& fallback) {
    const QString httpResponse = QStringLiteral("http_response");
    const QString responseDecode = QStringLiteral("response_decode");
    const QString transport = QStringLiteral("transport");
    return classify<QString>(
        error,
        Overload{
            [&](const CancellationError&) { return fallback; },
            [&](const RESTError& e) {
                switch (e.kind()) {
                case RESTError::Kind::decodeFailed:
                    return responseDecode;
                case RESTError::Kind::httpStatus:
                    return httpResponse;
                case RESTError::Kind::nonHTTPResponse:
                    return transport;
                }
                return fallback;
            },
            [&](const OrgServiceError& e) {
                switch (e.kind()) {
                case OrgServiceError::Kind::decodeFailed:
                    return responseDecode;
                case OrgServiceError::Kind::notConfigured:
                    return QStringLiteral("auth_token");
                default:
                    return httpResponse;
                }
            },
            [&](const TokenAuthError& e) {
                return e.kind() == TokenAuthError::Kind::badResponse ? responseDecode : httpResponse;
            },
            [&](const URLError&) { return transport; },
        },
        fallback);
}

std::optional<int> statusCode(const std::exception_ptr& error) {
    using R = std::optional<int>;
    return classify<R>(
        error,
        Overload{
            [](const CancellationError&) { return R(); },
            [](const RESTError& e) { return e.kind() == RESTError::Kind::httpStatus ? R(e.status()) : R(); },
            [](const OrgServiceError& e) {
                if (e.kind() == OrgServiceError::Kind::http) return R(e.status());
                if (e.kind() == OrgServiceError::Kind::unauthorized) return R(401);
                return R();
            },
            [](const TokenAuthError& e) {
                if (e.kind() == TokenAuthError::Kind::mintFailed) return R(e.status());
                if (e.kind() == TokenAuthError::Kind::sessionExpired) return R(401);
                return R();
            },
            [](const URLError&) { return R(); },
        },
        R());
}

std::optional<QString> serverErrorCode(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const RESTError& e) {
        if (e.kind() != RESTError::Kind::httpStatus) return std::nullopt;
        const auto json = decodeJsonOrDiscarded(e.body().toUtf8());
        if (!json.is_object()) return std::nullopt;
        auto it = json.find("error");
        if (it == json.end() || !it->is_string()) return std::nullopt;
        const QString code = QString::fromStdString(it->get<std::string>());
        if (!allowedServerErrorCodes().contains(code)) return std::nullopt;
        return code;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace RESTRequestTelemetry

} // namespace vesk
