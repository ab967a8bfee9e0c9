#pragma once

#include "Platform/Clock.h"
#include "Platform/URLSchemeEvents.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <sys/types.h>

class QLocalServer;
class QLocalSocket;

namespace vesk::platform {

// The desktop starts the program again with the URL as its argument; that
// second process forward()s it over a per-user local socket to the running
// instance, whose relay hands it to the handler.
//
// Wire: the client sends one UTF-8 URL ending in '\n' (at most
// maxLineLength bytes before it); the relay answers the single byte ackByte
// when a handler took it, or closes without a reply.
//
// Create, listen and destroy on the main thread; the handler runs there.
class LocalURLRelay final : public URLSchemeEvents {
public:
    static constexpr qsizetype maxLineLength = 8 * 1024;
    static constexpr char ackByte = '\x06';

    explicit LocalURLRelay(QString socketPath = defaultSocketPath());
    ~LocalURLRelay() override;
    LocalURLRelay(const LocalURLRelay&) = delete;
    LocalURLRelay& operator=(const LocalURLRelay&) = delete;

    void setHandler(Handler handler) override;

    // Starts accepting URLs. False when another live instance holds the
    // socket (it keeps it) or the socket cannot be created. A socket file
    // left by a crashed instance is replaced.
    bool listen();
    bool isListening() const;
    const QString& socketPath() const { return m_socketPath; }

    // For the short-lived second process, before any event loop: blocks
    // until the running instance acknowledged `url` or `timeout` passed.
    // True only when a handler took it.
    static bool forward(const QUrl& url, Duration timeout, const QString& socketPath = defaultSocketPath(),
                        Clock& clock = Clock::system());

    // The socket in $XDG_RUNTIME_DIR when that is ours and private, else in
    // a 0700 folder of ours under the user's cache folder. Empty when no
    // private place could be had.
    static QString defaultSocketPath();

    // Only our own user may hand us URLs; an unknown peer is refused.
    static bool acceptsPeer(std::optional<uid_t> peerUid, uid_t ownUid);
    // The URL a received line (without its '\n') carries: valid UTF-8, a
    // valid absolute URL in strict parsing, else nothing.
    static std::optional<QUrl> parseLine(const QByteArray& line);

private:
    void acceptPending();
    void readFrom(QLocalSocket* socket, const std::shared_ptr<QByteArray>& buffer);

    QString m_socketPath;
    std::unique_ptr<QLocalServer> m_server;
    Handler m_handler;
};

} // namespace vesk::platform
