#include "VeskKit/Service/HTTPTransport.h"
#include "VeskKit/Service/StreamWaiter.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Service/RESTError.h"
#include "VeskKit/Service/VeskEndpoint.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <qcoro/qcoronetworkreply.h>

namespace vesk {

VESK_LOGGING_CATEGORY(lcTransport, "ClientIdentity")

// MARK: Requests and responses

namespace {
std::optional<QByteArray> findHeader(const HTTPHeaders& headers, QByteArrayView name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}
} // namespace

void HTTPRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& [key, existing] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            existing = value;
            return;
        }
    }
    headers.append({name, value});
}

std::optional<QByteArray> HTTPRequest::header(QByteArrayView name) const {
    return findHeader(headers, name);
}

std::optional<QByteArray> HTTPResponse::header(QByteArrayView name) const {
    return findHeader(headers, name);
}

QCoro::Task<HTTPResult> HTTPPerforming::perform(HTTPRequest request, UploadProgress, CancellationToken token) {
    co_return co_await perform(std::move(request), std::move(token));
}

QCoro::Task<HTTPResult> HTTPPerforming::performIsolatedUpload(HTTPRequest request, UploadProgress progress,
                                                              CancellationToken token) {
    co_return co_await perform(std::move(request), std::move(progress), std::move(token));
}

// MARK: Qt transport

namespace {

// Under TLS 1.3 a server judges the client certificate after the client's
// side of the handshake is done, so its refusal arrives as an alert on the
// first read rather than as a failed handshake.
bool isCertificateAlert(const QString& errorText) {
    static const char* const alerts[] = {"alert bad certificate",     "alert certificate required",
                                         "alert unknown ca",          "alert certificate unknown",
                                         "alert unsupported certificate", "alert certificate revoked",
                                         "alert certificate expired", "alert access denied"};
    for (const char* alert : alerts) {
        if (errorText.contains(QLatin1String(alert), Qt::CaseInsensitive)) return true;
    }
    return false;
}

URLError::Code urlErrorCode(QNetworkReply::NetworkError error, bool presentedCertificate, const QString& errorText) {
    using E = QNetworkReply::NetworkError;
    using C = URLError::Code;
    if (presentedCertificate && isCertificateAlert(errorText)) return C::clientCertificateRejected;
    switch (error) {
    case E::ConnectionRefusedError:
        return C::cannotConnectToHost;
    case E::RemoteHostClosedError:
        return C::networkConnectionLost;
    case E::HostNotFoundError:
        return C::cannotFindHost;
    case E::TimeoutError:
        return C::timedOut;
    case E::OperationCanceledError:
        return C::cancelled;
    case E::SslHandshakeFailedError:
        // A handshake that fails once we offered a certificate is the host
        // refusing it; the one retry without it decides.
        return presentedCertificate ? C::clientCertificateRejected : C::secureConnectionFailed;
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
        return C::notConnectedToInternet;
    case E::ProtocolUnknownError:
    case E::ProtocolInvalidOperationError:
        return C::badURL;
    default:
        return C::unknown;
    }
}

struct ExchangeOptions {
    std::optional<ClientCredential> credential;
    UploadProgress progress;
};

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply) reply->deleteLater();
    }
};

QCoro::Task<HTTPResult> exchange(QNetworkAccessManager* manager, Clock& clock, HTTPRequest request,
                                 ExchangeOptions options, CancellationToken token) {
    token.throwIfCancelled();
    if (!manager) throw URLError(URLError::Code::unknown, QStringLiteral("transport is gone"));
    if (!request.url.isValid() || request.url.scheme().isEmpty()) throw URLError(URLError::Code::badURL);

    QNetworkRequest qrequest(request.url);
    qrequest.setTransferTimeout(0);
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : request.headers) qrequest.setRawHeader(name, value);
    // Qt otherwise reports at most every 100 ms and may never report a
    // short upload at all.
    if (options.progress) qrequest.setAttribute(QNetworkRequest::EmitAllUploadProgressSignalsAttribute, true);
    if (options.credential) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(options.credential->certificate);
        tls.setPrivateKey(options.credential->privateKey);
        QList<QSslCertificate> chain{options.credential->certificate};
        chain += options.credential->chain;
        tls.setLocalCertificateChain(chain);
        qrequest.setSslConfiguration(tls);
    }

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        request.body ? manager->sendCustomRequest(qrequest, request.method, *request.body)
                     : manager->sendCustomRequest(qrequest, request.method));
    QPointer<QNetworkReply> guarded(reply.get());
    if (options.progress) {
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(),
                         [progress = options.progress](qint64 sent, qint64 total) {
                             // Qt closes an upload with (0, 0), which is no progress.
                             if (sent > 0 || total > 0) progress(sent);
                         });
    }

    auto timedOut = std::make_shared<bool>(false);
    TimerHandle deadline = clock.schedule(request.timeout, [guarded, timedOut] {
        if (guarded && guarded->isRunning()) {
            *timedOut = true;
            guarded->abort();
        }
    });
    CancellationRegistration cancellation = token.onCancel([guarded] {
        QMetaObject::invokeMethod(
            guarded.data(), [guarded] {
                if (guarded) guarded->abort();
            },
            Qt::AutoConnection);
    });

    // The manager deletes its replies when it goes first: without `finished`,
    // or after it while our resumption is still queued.
    StreamWaiter<bool> ended;
    QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), [ended] { ended.resolve(true); });
    QObject::connect(reply.get(), &QObject::destroyed, [ended] { ended.resolve(false); });
    if (!reply->isFinished()) co_await ended;
    deadline.cancel();
    cancellation.reset();
    if (!guarded) {
        reply.release();
        if (token.isCancelled()) throw CancellationError();
        throw URLError(URLError::Code::unknown, QStringLiteral("transport is gone"));
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    if (*timedOut) throw URLError(URLError::Code::timedOut);
    if (token.isCancelled()) throw CancellationError();
    if (!status.isValid()) {
        if (error == QNetworkReply::NoError || error == QNetworkReply::ProtocolFailure) throw RESTError::nonHTTPResponse();
        throw URLError(urlErrorCode(error, options.credential.has_value(), reply->errorString()), reply->errorString());
    }
    HTTPResult result;
    result.data = reply->readAll();
    result.response.statusCode = status.toInt();
    result.response.url = reply->url();
    for (const auto& pair : reply->rawHeaderPairs()) result.response.headers.append({pair.first, pair.second});
    co_return result;
}

} // namespace

QtHTTPPerformer::QtHTTPPerformer(QNetworkAccessManager& manager, Clock& clock,
                                 std::shared_ptr<VeskClientIdentity> identity)
    : m_manager(&manager), m_clock(clock), m_identity(identity ? std::move(identity) : VeskClientIdentity::none()) {}

QCoro::Task<HTTPResult> QtHTTPPerformer::perform(HTTPRequest request, CancellationToken token) {
    const QString host = request.url.host();
    ExchangeOptions options;
    if (!host.isEmpty()) options.credential = m_identity->credential(host);
    if (!options.credential) co_return co_await exchange(m_manager.data(), m_clock, std::move(request), {}, token);

    std::int64_t firstCode = 0;
    try {
        co_return co_await exchange(m_manager.data(), m_clock, request, options, token);
    } catch (const URLError& error) {
        if (error.code() != URLError::Code::clientCertificateRejected &&
            error.code() != URLError::Code::clientCertificateRequired)
            throw;
        firstCode = error.rawCode();
    }
    // A fresh manager: the refused TLS session must not be reused.
    QNetworkAccessManager temporary;
    HTTPResult retried = co_await exchange(&temporary, m_clock, std::move(request), {}, token);
    qCInfo(lcTransport).nospace() << "sign-in host answered behind client-certificate error " << firstCode
                                  << "; retried without the certificate: HTTP " << retried.response.statusCode;
    co_return retried;
}

QCoro::Task<HTTPResult> QtHTTPPerformer::perform(HTTPRequest request, UploadProgress progress,
                                                 CancellationToken token) {
    co_return co_await exchange(m_manager.data(), m_clock, std::move(request), {std::nullopt, std::move(progress)},
                                std::move(token));
}

QCoro::Task<HTTPResult> QtHTTPPerformer::performIsolatedUpload(HTTPRequest request, UploadProgress progress,
                                                               CancellationToken token) {
    auto isolated = std::make_unique<QNetworkAccessManager>();
    co_return co_await exchange(isolated.get(), m_clock, std::move(request), {std::nullopt, std::move(progress)},
                                std::move(token));
}

// MARK: Recording

std::optional<ResponseTrace> ResponseTraceRecorder::last() const {
    std::lock_guard lock(m_mutex);
    return m_last;
}

void ResponseTraceRecorder::record(ResponseTrace trace) {
    std::lock_guard lock(m_mutex);
    m_last = std::move(trace);
}

RecordingHTTPPerformer::RecordingHTTPPerformer(std::shared_ptr<HTTPPerforming> inner,
                                               std::shared_ptr<ResponseTraceRecorder> recorder, const Clock& now)
    : inner(std::move(inner)), recorder(std::move(recorder)), now(now) {}

QCoro::Task<HTTPResult> RecordingHTTPPerformer::perform(HTTPRequest request, CancellationToken token) {
    const QUrl requestUrl = request.url;
    HTTPResult result = co_await inner->perform(std::move(request), std::move(token));
    ResponseTrace trace;
    const QUrl& url = result.response.url.isEmpty() ? requestUrl : result.response.url;
    trace.host = !result.response.url.host().isEmpty() ? result.response.url.host()
                 : !requestUrl.host().isEmpty()        ? requestUrl.host()
                                                       : QStringLiteral("unknown");
    trace.path = url.path();
    trace.statusCode = result.response.statusCode;
    if (auto ray = result.response.header("cf-ray")) trace.rayID = QString::fromLatin1(*ray);
    trace.at = now.now();
    recorder->record(std::move(trace));
    co_return result;
}

} // namespace vesk
