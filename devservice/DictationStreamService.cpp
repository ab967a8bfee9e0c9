#include "devservice/DictationStreamService.h"

#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Core/Json.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QtEndian>

#include <limits>
#include <optional>

namespace vesk::devservice {

namespace {

QString compact(const nlohmann::json& json) {
    return QString::fromUtf8(encodeJson(json, JsonEncoding{.pretty = false, .escapeSlashes = false}));
}

// A context's socket generation: 0 when absent, nothing when it is not a
// 32-bit count.
std::optional<std::uint32_t> socketGeneration(const nlohmann::json& context) {
    try {
        const std::uint64_t value = optionalUInt64(context, "socket_generation").value_or(0);
        if (value <= std::numeric_limits<std::uint32_t>::max()) return std::uint32_t(value);
    } catch (const JsonDecodeError&) {
    }
    return std::nullopt;
}

} // namespace

DictationStreamService::DictationStreamService(DevService& service) : m_service(service) {
    m_service.webSocketRoute(QStringLiteral("/v1/dictate/stream"), [this](WebSocketConnection& socket) {
        Connection connection;
        connection.socket = &socket;
        m_connections.push_back(connection);
        WebSocketHandlers handlers;
        handlers.onOpen = [this](WebSocketConnection& s) {
            if (!m_script.sendAck) return;
            nlohmann::json protocols = nlohmann::json::array();
            for (const auto& p : m_script.audioProtocols) protocols.push_back(p.toStdString());
            s.sendText(compact({{"type", "ack"}, {"session_id", m_script.sessionID.toStdString()},
                                {"audio_protocols", protocols}}));
            for (const auto& extra : m_script.extraAfterAck) s.sendText(extra);
        };
        handlers.onText = [this](WebSocketConnection& s, const QString& text) { onText(s, text); };
        handlers.onBinary = [this](WebSocketConnection& s, const QByteArray& data) { onBinary(s, data); };
        return handlers;
    });
}

DictationStreamService::Connection* DictationStreamService::find(WebSocketConnection& socket) {
    for (auto& connection : m_connections)
        if (connection.socket == &socket) return &connection;
    return nullptr;
}

void DictationStreamService::onText(WebSocketConnection& socket, const QString& text) {
    Connection* connection = find(socket);
    if (!connection) return;
    connection->texts.push_back(text);
    nlohmann::json message;
    try {
        message = decodeJson(text.toUtf8());
    } catch (const std::exception&) {
        return;
    }
    // What is not an object with a string type is no message: ignored.
    const auto typeValue = message.is_object() ? message.find("type") : message.end();
    if (typeValue == message.end() || !typeValue->is_string()) return;
    const std::string& type = typeValue->get_ref<const std::string&>();
    if (type == "context" && m_script.sendReady) {
        nlohmann::json ready = {{"type", "ready"}, {"session_id", m_script.sessionID.toStdString()}};
        if (message.contains("audio_protocol")) {
            const auto generation = socketGeneration(message);
            if (!generation) return socket.close(1008, QStringLiteral("malformed context"));
            connection->generation = *generation;
            ready["audio_protocol"] = message["audio_protocol"];
            ready["socket_generation"] = m_script.readyGenerationOverride.value_or(*generation);
            ready["replay_from_sequence"] = 0;
        }
        socket.sendText(compact(ready));
    } else if (type == "end_of_speech") {
        finish(socket, *connection);
    } else if (type == "auth_refresh" && m_script.authRefreshAnswer) {
        socket.sendText(compact({{"type", "auth_refresh_ack"}, {"ok", *m_script.authRefreshAnswer}}));
    }
}

void DictationStreamService::onBinary(WebSocketConnection& socket, const QByteArray& data) {
    Connection* connection = find(socket);
    if (!connection) return;
    if (data.size() != 674 || !data.startsWith("VAF1") || data.at(32) != 0 || data.at(33) != 1) {
        ++connection->invalidFrames;
        return;
    }
    const auto generation = qFromBigEndian<quint32>(data.constData() + 20);
    if (connection->generation && generation != *connection->generation) {
        ++connection->invalidFrames;
        return;
    }
    connection->sequences.push_back(qFromBigEndian<quint64>(data.constData() + 24));
    connection->pcm.append(data.mid(34));
    if (m_script.closeAfterFrames && connection->sequences.size() == m_script.closeAfterFrames->first)
        socket.close(m_script.closeAfterFrames->second);
}

void DictationStreamService::finish(WebSocketConnection& socket, Connection& connection) {
    const std::uint32_t generation = connection.generation.value_or(0);
    socket.sendText(compact({{"type", "eos_ack"}, {"raw_words", 2}}));
    if (m_script.reportMissing) {
        nlohmann::json ranges = nlohmann::json::array();
        for (const auto& range : *m_script.reportMissing) ranges.push_back(range.toJson());
        socket.sendText(compact({{"type", "audio_incomplete"}, {"socket_generation", generation},
                                 {"missing_ranges", ranges}}));
        return;
    }
    // Digest of the audio in sequence order, as the client's manifest counts it.
    QList<std::pair<std::uint64_t, QByteArray>> frames;
    for (qsizetype i = 0; i < connection.sequences.size(); ++i)
        frames.push_back({connection.sequences[i], connection.pcm.mid(i * 640, 640)});
    std::stable_sort(frames.begin(), frames.end(), [](auto& a, auto& b) { return a.first < b.first; });
    Sha256 digest;
    std::uint64_t count = 0;
    std::optional<std::uint64_t> previous;
    for (const auto& [sequence, pcm] : frames) {
        if (previous == sequence) continue;
        previous = sequence;
        digest.update(pcm);
        ++count;
    }
    socket.sendText(compact({{"type", "audio_complete"}, {"socket_generation", generation}, {"frame_count", count},
                             {"pcm_sha256", digest.finalize().toHex().toStdString()}}));
    socket.sendText(compact({{"type", "final"}, {"request_id", "req-1"},
                             {"formatted_text", m_script.transcript.toStdString()},
                             {"raw_transcript", m_script.transcript.toStdString()}, {"route", "loopback"}}));
}

// MARK: Raw responder

RawStreamResponder::RawStreamResponder(std::optional<int> refuseStatus, QObject* parent)
    : QObject(parent), m_refuseStatus(refuseStatus) {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            auto upgraded = std::make_shared<bool>(false);
            auto readySent = std::make_shared<bool>(false);
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, upgraded, readySent, buffer] {
                if (m_stallAfterReady && *readySent) return;
                buffer->append(socket->readAll());
                auto textFrame = [](const QByteArray& text) {
                    QByteArray frame;
                    frame.append(char(0x81));
                    frame.append(char(text.size())); // short texts only
                    frame.append(text);
                    return frame;
                };
                if (!*upgraded) {
                    const auto end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    m_lastRequest = buffer->left(end);
                    buffer->clear();
                    if (m_refuseStatus) {
                        socket->write(QStringLiteral("HTTP/1.1 %1 Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                                          .arg(*m_refuseStatus)
                                          .toLatin1());
                        socket->disconnectFromHost();
                        return;
                    }
                    QByteArray key;
                    for (const auto& line : m_lastRequest.split('\n'))
                        if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
                    const QByteArray accept =
                        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                            .toBase64();
                    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
                    socket->write(textFrame(R"({"type":"ack","session_id":"raw-1"})"));
                    *upgraded = true;
                    return;
                }
                // The first client message is the context; pings and the rest go unanswered.
                buffer->clear();
                if (!std::exchange(*readySent, true)) socket->write(textFrame(R"({"type":"ready","session_id":"raw-1"})"));
                if (m_stallAfterReady) {
                    // Small buffers, so the link fills after a little audio.
                    socket->setReadBufferSize(1024);
                    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 16384);
                }
            });
        }
    });
}

} // namespace vesk::devservice
