#include "VeskKit/ScreenContext/HostAppIdentity.h"

#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Flags/PastePolicy.h"

namespace vesk {

std::optional<QString> hostAppIdentity(const platform::RunningApplication& application) {
    if (application.bundleIdentifier && !application.bundleIdentifier->isEmpty()) {
        return application.bundleIdentifier;
    }
    // Only the path is hashed: the executable itself is never read.
    if (PastePolicy::v2Enabled() && !application.executablePath.isEmpty()) {
        const QByteArray digest = sha256(application.executablePath.toUtf8()).toHex();
        return QStringLiteral("nobundle:") + QString::fromLatin1(digest.left(12));
    }
    return std::nullopt;
}

} // namespace vesk
