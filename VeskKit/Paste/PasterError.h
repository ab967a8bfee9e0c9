#pragma once

#include "VeskKit/Paste/PasteTransaction.h"

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace vesk {

// Why paste delivery refused or failed. Callers report each case under its
// snake_case code.
class PasterError : public std::exception {
public:
    enum class Kind {
        guardedTargetRefused,
        transactionRejected,
        targetAppGone,
        clipboardPublicationUnverified,
        payloadWouldBecomeAttachment,
        eventSourceUnavailable,
        permissionDenied,
        targetAppNotFocused,
        targetFieldNotFocused,
    };

    static PasterError guardedTargetRefused(const QString& reason);
    static PasterError transactionRejected(PasteTransactionRejection::Reason rejection);
    static PasterError targetAppGone(const QString& bundleID);
    explicit PasterError(Kind kind);

    Kind kind() const { return m_kind; }
    // The refusal reason, or the bundle identifier of a target that is gone.
    const QString& value() const { return m_value; }
    std::optional<PasteTransactionRejection::Reason> rejection() const { return m_rejection; }
    // "guarded_<reason>", "transaction_rejected", "target_app_gone", ...
    QString code() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    PasterError(Kind kind, QString value, std::optional<PasteTransactionRejection::Reason> rejection);

    Kind m_kind;
    QString m_value;
    std::optional<PasteTransactionRejection::Reason> m_rejection;
    std::string m_what;
};

} // namespace vesk
