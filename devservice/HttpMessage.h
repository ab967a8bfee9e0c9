#pragma once

#include "Platform/Clock.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <utility>

namespace vesk::devservice {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// One request as the loopback service saw it, kept for tests to assert on.
struct RecordedRequest {
    QByteArray method;       // as sent, e.g. "GET"
    QByteArray target;       // the request target exactly as sent (still percent-encoded)
    QString path;            // decoded path without the query
    QUrlQuery query;
    HeaderList headers;      // in the order received, names as sent
    QByteArray body;
    Duration receivedAt{0};  // uptime of the service's clock when the request was complete

    // First header with this name (names compare case-insensitively).
    std::optional<QByteArray> header(QByteArrayView name) const;
    QList<QByteArray> headerValues(QByteArrayView name) const;
    // The token of "Authorization: Bearer <token>", when there is one.
    std::optional<QByteArray> bearerToken() const;
    bool isWebSocketUpgrade() const;
};

// What the service answers. A response with `drop` closes the connection
// without answering, after `delay` like any other answer.
struct Response {
    int status = 200;
    HeaderList headers;
    QByteArray body;
    Duration delay{0};
    bool drop = false;

    static Response json(int status, const nlohmann::json& body);
    static Response text(int status, QByteArray body, QByteArray contentType = "text/plain; charset=utf-8");
    // A JSON error body of the form {"error": code, "message": message}.
    static Response error(int status, const QString& code, const QString& message);
    static Response dropConnection();

    Response withHeader(QByteArray name, QByteArray value) &&;
    Response withDelay(Duration d) &&;

    // The bytes on the wire; a HEAD answer carries the headers but no body.
    QByteArray serialize(bool keepAlive, bool headRequest) const;
};

QByteArray reasonPhrase(int status);

// Parses a request line and header block (everything up to and including the
// blank line). Returns nothing for a malformed head.
struct RequestHead {
    RecordedRequest request;
    qint64 contentLength = 0;
    bool keepAlive = true;
    bool chunked = false;
};
std::optional<RequestHead> parseRequestHead(QByteArrayView head);

} // namespace vesk::devservice
