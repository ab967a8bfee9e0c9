#include "devservice/HttpMessage.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace vesk::devservice {

namespace {

bool isToken(QByteArrayView text) {
    if (text.isEmpty()) return false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c)) return false;
    }
    return true;
}

bool hasToken(QByteArrayView commaList, QByteArrayView token) {
    for (const auto& part : QByteArray(commaList.data(), commaList.size()).split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

} // namespace

std::optional<QByteArray> RecordedRequest::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

QList<QByteArray> RecordedRequest::headerValues(QByteArrayView name) const {
    QList<QByteArray> values;
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) values.append(value);
    }
    return values;
}

std::optional<QByteArray> RecordedRequest::bearerToken() const {
    const auto value = header("Authorization");
    if (!value) return std::nullopt;
    // The scheme name is case-insensitive; the token is compared as sent.
    const QByteArray text = value->trimmed();
    if (!text.toLower().startsWith("bearer ")) return std::nullopt;
    const QByteArray token = text.mid(7).trimmed();
    if (token.isEmpty()) return std::nullopt;
    return token;
}

bool RecordedRequest::isWebSocketUpgrade() const {
    const auto upgrade = header("Upgrade");
    const auto connection = header("Connection");
    return upgrade && connection && hasToken(*upgrade, "websocket") && hasToken(*connection, "upgrade");
}

Response Response::json(int status, const nlohmann::json& body) {
    return text(status, QByteArray::fromStdString(body.dump()), "application/json");
}

Response Response::text(int status, QByteArray body, QByteArray contentType) {
    Response response;
    response.status = status;
    response.headers.append({"Content-Type", std::move(contentType)});
    response.body = std::move(body);
    return response;
}

Response Response::error(int status, const QString& code, const QString& message) {
    return json(status, nlohmann::json{{"error", code.toStdString()}, {"message", message.toStdString()}});
}

Response Response::dropConnection() {
    Response response;
    response.drop = true;
    return response;
}

Response Response::withHeader(QByteArray name, QByteArray value) && {
    headers.append({std::move(name), std::move(value)});
    return std::move(*this);
}

Response Response::withDelay(Duration d) && {
    delay = d;
    return std::move(*this);
}

QByteArray Response::serialize(bool keepAlive, bool headRequest) const {
    // 1xx, 204 and 304 never carry a body (RFC 9112 section 6.3).
    const bool bodyless = (status >= 100 && status < 200) || status == 204 || status == 304;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) hasLength = true;
        if (name.compare("Connection", Qt::CaseInsensitive) == 0) continue; // the connection decides
        out += name + ": " + value + "\r\n";
    }
    if (!hasLength && !bodyless) out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    if (!headRequest && !bodyless) out += body;
    return out;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

std::optional<RequestHead> parseRequestHead(QByteArrayView head) {
    QList<QByteArray> lines = QByteArray(head.data(), head.size()).split('\n');
    for (auto& line : lines) {
        if (line.endsWith('\r')) line.chop(1);
    }
    while (!lines.isEmpty() && lines.first().isEmpty()) lines.removeFirst(); // stray CRLFs between requests
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (lines.isEmpty()) return std::nullopt;

    const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[1].startsWith('/')) return std::nullopt;
    const QByteArray& version = requestLine[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;

    RequestHead result;
    RecordedRequest& request = result.request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    const QUrl url = QUrl::fromEncoded("http://loopback" + request.target, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    request.path = url.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(url);

    for (const QByteArray& line : lines) {
        const auto colon = line.indexOf(':');
        if (colon <= 0) return std::nullopt;
        const QByteArray name = line.left(colon);
        if (!isToken(name)) return std::nullopt; // also refuses obsolete line folding
        request.headers.append({name, line.mid(colon + 1).trimmed()});
    }

    const auto lengths = request.headerValues("Content-Length");
    if (!lengths.isEmpty()) {
        for (const auto& text : lengths) {
            bool ok = false;
            const qint64 length = text.toLongLong(&ok);
            if (!ok || length < 0 || text.isEmpty() || !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
                return std::nullopt;
            }
            if (text != lengths.first()) return std::nullopt; // conflicting lengths
            result.contentLength = length;
        }
    }
    if (const auto encoding = request.header("Transfer-Encoding")) result.chunked = hasToken(*encoding, "chunked");

    const auto connection = request.header("Connection");
    if (version == "HTTP/1.0") {
        result.keepAlive = connection && hasToken(*connection, "keep-alive");
    } else {
        result.keepAlive = !(connection && hasToken(*connection, "close"));
    }
    return result;
}

} // namespace vesk::devservice
