#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace vesk {

// The stream client's own failures.
class ClientError : public std::runtime_error {
public:
    enum class Kind {
        transportClosed,
        serverError,
        unauthorizedUpgrade,
        alreadyOpen,
        notOpen,
        connectTimeout,
        ackTimeout,
        readyTimeout,
        authRefreshRejected,
    };

    static ClientError transportClosed(std::optional<int> code) {
        ClientError e(Kind::transportClosed);
        e.m_closeCode = code;
        return e;
    }
    static ClientError serverError(QString code, std::optional<QString> message = std::nullopt) {
        ClientError e(Kind::serverError);
        e.m_code = std::move(code);
        e.m_message = std::move(message);
        return e;
    }
    static ClientError unauthorizedUpgrade(int httpStatus) {
        ClientError e(Kind::unauthorizedUpgrade);
        e.m_httpStatus = httpStatus;
        return e;
    }
    explicit ClientError(Kind kind) : std::runtime_error("stream client error"), m_kind(kind) {}

    Kind kind() const { return m_kind; }
    std::optional<int> closeCode() const { return m_closeCode; }
    const QString& code() const { return m_code; }
    const std::optional<QString>& message() const { return m_message; }
    int httpStatus() const { return m_httpStatus; }

    bool operator==(const ClientError& other) const {
        return m_kind == other.m_kind && m_closeCode == other.m_closeCode && m_code == other.m_code &&
               m_message == other.m_message && m_httpStatus == other.m_httpStatus;
    }

private:
    Kind m_kind;
    std::optional<int> m_closeCode;
    QString m_code;
    std::optional<QString> m_message;
    int m_httpStatus = 0;
};

} // namespace vesk
