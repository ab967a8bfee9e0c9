#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "VeskKit/Auth/ClientCertificate.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace vesk {

using HTTPHeaders = QList<std::pair<QByteArray, QByteArray>>;

// A prepared request. Headers keep the order they were set in; setting one
// again replaces its value where it stands (names compare case-insensitively).
struct HTTPRequest {
    QUrl url;
    QByteArray method = "GET";
    HTTPHeaders headers;
    std::optional<QByteArray> body;
    // Per attempt, measured on the performer's Clock.
    Duration timeout = std::chrono::seconds(60);

    void setHeader(const QByteArray& name, const QByteArray& value);
    std::optional<QByteArray> header(QByteArrayView name) const;
};

struct HTTPResponse {
    int statusCode = 0;
    QUrl url; // after redirects
    HTTPHeaders headers;

    std::optional<QByteArray> header(QByteArrayView name) const;
};

struct HTTPResult {
    QByteArray data;
    HTTPResponse response;
};

// Bytes of the body sent so far (cumulative). May be called from any thread.
using UploadProgress = std::function<void(qint64)>;

// The one transport of every HTTP client of the framework: one exchange per
// call, any status is a successful exchange. Transport failures throw
// URLError, a non-HTTP answer RESTError::nonHTTPResponse, a cancelled token
// CancellationError.
class HTTPPerforming {
public:
    virtual ~HTTPPerforming() = default;
    virtual QCoro::Task<HTTPResult> perform(HTTPRequest request, CancellationToken token = {}) = 0;
    // Defaults: perform() without reporting progress.
    virtual QCoro::Task<HTTPResult> perform(HTTPRequest request, UploadProgress progress, CancellationToken token);
    virtual QCoro::Task<HTTPResult> performIsolatedUpload(HTTPRequest request, UploadProgress progress,
                                                          CancellationToken token = {});
};

// The transport over QNetworkAccessManager, on the manager's thread.
// Time-outs come from the Clock, never from Qt's transfer timeout. A host
// of the client identity gets its certificate; when such a host refuses the
// certificate the request is sent once more, without it, on a fresh manager.
// Redirects are followed within the same origin only, so a bearer never
// travels to another host.
class QtHTTPPerformer final : public HTTPPerforming {
public:
    QtHTTPPerformer(QNetworkAccessManager& manager, Clock& clock,
                    std::shared_ptr<VeskClientIdentity> identity = VeskClientIdentity::none());

    QCoro::Task<HTTPResult> perform(HTTPRequest request, CancellationToken token = {}) override;
    QCoro::Task<HTTPResult> perform(HTTPRequest request, UploadProgress progress, CancellationToken token) override;
    // On a manager of its own, torn down when the upload ends.
    QCoro::Task<HTTPResult> performIsolatedUpload(HTTPRequest request, UploadProgress progress,
                                                  CancellationToken token = {}) override;

private:
    QPointer<QNetworkAccessManager> m_manager;
    Clock& m_clock;
    std::shared_ptr<VeskClientIdentity> m_identity;
};

// MARK: Response traces

struct ResponseTrace {
    QString host;
    QString path;
    int statusCode = 0;
    std::optional<QString> rayID; // "cf-ray"
    QDateTime at;

    bool operator==(const ResponseTrace&) const = default;
};

class ResponseTraceRecorder {
public:
    std::optional<ResponseTrace> last() const;
    void record(ResponseTrace trace);

private:
    mutable std::mutex m_mutex;
    std::optional<ResponseTrace> m_last;
};

// Keeps the last response's host, path, status and edge ray id for sign-in
// diagnostics. Uploads take the interface defaults: once through perform(),
// never reporting progress.
class RecordingHTTPPerformer final : public HTTPPerforming {
public:
    RecordingHTTPPerformer(std::shared_ptr<HTTPPerforming> inner, std::shared_ptr<ResponseTraceRecorder> recorder,
                           const Clock& now);

    using HTTPPerforming::perform;
    QCoro::Task<HTTPResult> perform(HTTPRequest request, CancellationToken token = {}) override;

    std::shared_ptr<HTTPPerforming> inner;
    std::shared_ptr<ResponseTraceRecorder> recorder;
    const Clock& now;
};

} // namespace vesk
