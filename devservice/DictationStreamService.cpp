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

DictationStreamService::DictationStreamService(DevService& service, Clock& clock) : m_service(service), m_clock(clock) {
    m_service.webSocketRoute(QStringLiteral("/v1/dictate/stream"), [this](WebSocketConnection& socket) {
        Connection connection;
        connection.socket = &socket;
        connection.index = int(m_connections.size());
        m_connections.push_back(connection);
        WebSocketHandlers handlers;
        handlers.onOpen = [this](WebSocketConnection& s) {
            const Connection* connection = find(s);
            if (!connection) return;
            const Script& script = scriptOf(*connection);
            if (!script.sendAck) return;
            nlohmann::json protocols = nlohmann::json::array();
            for (const auto& p : script.audioProtocols) protocols.push_back(p.toStdString());
            nlohmann::json ack = {{"type", "ack"}, {"session_id", script.sessionID.toStdString()},
                                  {"audio_protocols", protocols}};
            if (script.privacy) {
                ack["privacy_mode"] = script.privacy->privacyMode;
                ack["data_retention_enabled"] = script.privacy->dataRetentionEnabled;
                ack["incognito"] = script.privacy->incognito;
            }
            s.sendText(compact(ack));
            for (const auto& extra : script.extraAfterAck) s.sendText(extra);
        };
        handlers.onText = [this](WebSocketConnection& s, const QString& text) { onText(s, text); };
        handlers.onBinary = [this](WebSocketConnection& s, const QByteArray& data) { onBinary(s, data); };
        return handlers;
    });
}

const DictationStreamService::Script& DictationStreamService::scriptOf(const Connection& connection) const {
    const auto own = m_connectionScripts.constFind(connection.index);
    return own == m_connectionScripts.constEnd() ? m_script : *own;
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
    const Script& script = scriptOf(*connection);
    // What is not an object with a string type is no message: ignored.
    const auto typeValue = message.is_object() ? message.find("type") : message.end();
    if (typeValue == message.end() || !typeValue->is_string()) return;
    const std::string& type = typeValue->get_ref<const std::string&>();
    if (type == "context" && script.sendReady) {
        nlohmann::json ready = {{"type", "ready"}, {"session_id", script.sessionID.toStdString()}};
        if (message.contains("audio_protocol")) {
            const auto generation = socketGeneration(message);
            if (!generation) return socket.close(1008, QStringLiteral("malformed context"));
            connection->generation = *generation;
            ready["audio_protocol"] = message["audio_protocol"];
            ready["socket_generation"] = script.readyGenerationOverride.value_or(*generation);
            ready["replay_from_sequence"] = 0;
        }
        socket.sendText(compact(ready));
        if (script.screenContextRequest)
            socket.sendText(compact({{"type", "screen_context_request"},
                                     {"request_id", script.screenContextRequest->first.toStdString()},
                                     {"max_nodes", script.screenContextRequest->second}}));
    } else if (type == "end_of_speech") {
        for (const Interim& interim : script.interims)
            socket.sendText(compact({{"type", "interim"}, {"segment_idx", interim.index},
                                     {"text", interim.text.toStdString()}, {"is_final", interim.isFinal}}));
        socket.sendText(compact({{"type", "eos_ack"}, {"raw_words", 2}}));
        if (script.finalDelay.count() > 0) {
            const QPointer<WebSocketConnection> target(&socket);
            const int index = connection->index;
            m_clock.schedule(script.finalDelay, [this, target, index] { answer(target, index); });
        } else {
            finish(socket, *connection);
        }
    } else if (type == "auth_refresh" && script.authRefreshAnswer) {
        socket.sendText(compact({{"type", "auth_refresh_ack"}, {"ok", *script.authRefreshAnswer}}));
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
    const Script& script = scriptOf(*connection);
    const auto sequence = qFromBigEndian<quint64>(data.constData() + 24);
    // A frame scripted as missing is lost on its first arrival only.
    if (script.reportMissing && !connection->sequences.contains(sequence) &&
        !connection->droppedOnce.contains(sequence)) {
        for (const auto& range : *script.reportMissing) {
            if (sequence >= range.first && sequence <= range.last) {
                connection->droppedOnce.insert(sequence);
                return;
            }
        }
    }
    connection->droppedOnce.remove(sequence);
    connection->sequences.push_back(sequence);
    connection->pcm.append(data.mid(34));
    if (script.closeAfterFrames && connection->sequences.size() == script.closeAfterFrames->first)
        socket.close(script.closeAfterFrames->second);
}

void DictationStreamService::answer(QPointer<WebSocketConnection> socket, int index) {
    if (!socket) return;
    for (auto& connection : m_connections)
        if (connection.index == index && connection.socket == socket) finish(*socket, connection);
}

void DictationStreamService::finish(WebSocketConnection& socket, Connection& connection) {
    const std::uint32_t generation = connection.generation.value_or(0);
    const Script& script = scriptOf(connection);
    if (!connection.droppedOnce.isEmpty()) {
        // Report what is still missing, in ascending runs.
        QList<std::uint64_t> missing(connection.droppedOnce.begin(), connection.droppedOnce.end());
        std::sort(missing.begin(), missing.end());
        nlohmann::json ranges = nlohmann::json::array();
        for (qsizetype i = 0; i < missing.size();) {
            qsizetype j = i;
            while (j + 1 < missing.size() && missing[j + 1] == missing[j] + 1) ++j;
            ranges.push_back(AudioSequenceRange{missing[i], missing[j]}.toJson());
            i = j + 1;
        }
        socket.sendText(compact({{"type", "audio_incomplete"}, {"socket_generation", generation},
                                 {"missing_ranges", ranges}}));
        return;
    }
    if (script.errorCode) {
        socket.sendText(compact({{"type", "error"}, {"code", script.errorCode->toStdString()},
                                 {"message", "scripted failure"}}));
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
    socket.sendText(compact({{"type", "final"}, {"request_id", script.requestID.toStdString()},
                             {"formatted_text", script.transcript.toStdString()},
                             {"raw_transcript", script.transcript.toStdString()}, {"route", "loopback"}}));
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
