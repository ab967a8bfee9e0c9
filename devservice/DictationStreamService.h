#pragma once

#include "Platform/Clock.h"
#include "VeskKit/Service/AudioSequenceRange.h"
#include "devservice/DevService.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace vesk::devservice {

// The service's side of the dictation stream on the loopback service:
// "ack" on open, "ready" after the context, addressed audio checked frame by
// frame, and "eos_ack", "audio_complete" and "final" after end of speech.
// Each behaviour can be changed per test through the script, for every
// connection or for the n-th one.
class DictationStreamService {
public:
    struct Interim {
        std::int64_t index = 0;
        QString text;
        bool isFinal = true;
    };
    // What "ack" confirms of the account's privacy settings.
    struct Privacy {
        bool privacyMode = false;
        bool dataRetentionEnabled = true;
        bool incognito = false;
    };

    struct Script {
        QString sessionID = QStringLiteral("svc-session-1");
        QString requestID = QStringLiteral("req-1");
        QStringList audioProtocols{QStringLiteral("addressed_pcm_v1")};
        bool sendAck = true;
        bool sendReady = true;
        // Overrides the ready's generation (a value that fails negotiation).
        std::optional<std::uint32_t> readyGenerationOverride;
        QString transcript = QStringLiteral("hello world");
        // Segments sent when end of speech arrives, before "eos_ack".
        QList<Interim> interims;
        // The answer to end of speech waits this long on the service's clock.
        std::chrono::milliseconds finalDelay{0};
        // An "error" with this code instead of the manifest and the final.
        std::optional<QString> errorCode;
        // A mid-session "screen_context_request" after "ready": (id, max nodes).
        std::optional<std::pair<QString, std::int64_t>> screenContextRequest;
        std::optional<Privacy> privacy;
        // Frames of these sequences are dropped on their first arrival and
        // reported missing at end of speech until they arrive again.
        std::optional<QList<AudioSequenceRange>> reportMissing;
        // Closes with this code once the given number of frames arrived.
        std::optional<std::pair<int, int>> closeAfterFrames; // (frames, code)
        // Text frames sent right after the ack, before the context.
        QStringList extraAfterAck;
        // The "ok" of the answer to a token refresh; none: no answer at all.
        std::optional<bool> authRefreshAnswer = true;
    };

    struct Connection {
        QPointer<WebSocketConnection> socket;
        int index = 0;
        QSet<std::uint64_t> droppedOnce; // frames dropped on purpose, not yet resent
        QList<std::uint64_t> sequences;
        QByteArray pcm; // every addressed PCM byte, in arrival order
        std::optional<std::uint32_t> generation;
        QStringList texts;
        int invalidFrames = 0;
    };

    explicit DictationStreamService(DevService& service, Clock& clock = Clock::system());

    // The script of every connection without one of its own.
    Script& script() { return m_script; }
    // The script of the connection opened `index`-th (from 0).
    void scriptConnection(int index, Script script) { m_connectionScripts.insert(index, std::move(script)); }
    const QList<Connection>& connections() const { return m_connections; }
    Connection* last() { return m_connections.isEmpty() ? nullptr : &m_connections.last(); }

private:
    void onText(WebSocketConnection& socket, const QString& text);
    void onBinary(WebSocketConnection& socket, const QByteArray& data);
    Connection* find(WebSocketConnection& socket);
    void finish(WebSocketConnection& socket, Connection& connection);
    void answer(QPointer<WebSocketConnection> socket, int index);
    const Script& scriptOf(const Connection& connection) const;

    DevService& m_service;
    Clock& m_clock;
    Script m_script;
    QMap<int, Script> m_connectionScripts;
    QList<Connection> m_connections;
};

// A bare TCP peer for what QtWebSockets will not do: refuse the upgrade with
// any status, or accept it and then never answer a ping. After the upgrade
// it sends an "ack", a "ready" when the client first writes, and nothing else.
class RawStreamResponder : public QObject {
    Q_OBJECT
public:
    explicit RawStreamResponder(std::optional<int> refuseStatus, QObject* parent = nullptr);
    quint16 port() const { return m_server.serverPort(); }
    // A peer that stops reading once it sent "ready": what the client writes
    // then piles up in the socket buffers until they are full.
    void stopReadingAfterReady() { m_stallAfterReady = true; }
    QByteArray lastRequest() const { return m_lastRequest; }

private:
    QTcpServer m_server;
    std::optional<int> m_refuseStatus;
    bool m_stallAfterReady = false;
    QByteArray m_lastRequest;
};

} // namespace vesk::devservice
