#pragma once

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vesk {

// What the sign-in facade asks of either sign-in back end. Main thread only.
class AuthService {
public:
    virtual ~AuthService() = default;

    virtual QCoro::Task<std::optional<QString>> currentAccessToken() = 0;
    virtual QCoro::Task<std::optional<QUuid>> currentUserID() = 0;
    // The back end's browser sign-in; `scheme` is the program's URL scheme.
    virtual QCoro::Task<void> signIn(QString scheme) = 0;
    // Local sign-out; never throws.
    virtual QCoro::Task<void> signOut() = 0;
    // Renews the session when it is about to expire; never throws.
    virtual QCoro::Task<void> refreshIfNeeded() = 0;
};

} // namespace vesk
