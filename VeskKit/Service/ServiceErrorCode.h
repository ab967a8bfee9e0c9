#pragma once

#include <QString>

namespace vesk {

// An error code of the dictation stream. Codes travel as upper-case words
// joined by underscores; a code this client does not know is kept, unchanged,
// as `other`, so no code is ever refused.
class ServiceErrorCode {
public:
    enum class Kind {
        serviceBusy,
        protocolError,
        parseError,
        contextTimeout,
        usageLimitExceeded,
        usagePreflightUnavailable,
        sttConnectFailed,
        sttError,
        sttNoResult,
        sttUpstreamFailed,
        emptyTranscript,
        memoryBuilderUnavailable,
        memoryBuildFailed,
        unauthorized,
        idleTimeout,
        other,
    };

    explicit ServiceErrorCode(Kind kind) : m_kind(kind) {}
    static ServiceErrorCode other(QString code) { return ServiceErrorCode(Kind::other, std::move(code)); }
    // Always succeeds.
    static ServiceErrorCode fromWire(const QString& wire);

    Kind kind() const { return m_kind; }
    QString wireValue() const;

    bool operator==(const ServiceErrorCode&) const = default;

private:
    ServiceErrorCode(Kind kind, QString other) : m_kind(kind), m_other(std::move(other)) {}

    Kind m_kind;
    QString m_other; // only for `other`
};

} // namespace vesk
