#include "VeskKit/ScreenContext/HostAppIdentity.h"

#include <QFileInfo>

namespace vesk {

std::optional<QString> hostAppIdentity(const platform::RunningApplication& application) {
    if (application.bundleIdentifier && !application.bundleIdentifier->trimmed().isEmpty()) {
        return application.bundleIdentifier;
    }
    const QString executable = QFileInfo(application.executablePath).fileName();
    if (!executable.isEmpty()) return QStringLiteral("executable:") + executable;
    return std::nullopt;
}

} // namespace vesk
