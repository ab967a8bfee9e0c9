#include "VeskKit/Service/ClientIdentity.h"

#include "Platform/Linux/SettingsUserDefaults.h"
#include "VeskKit/Core/Text.h"

#include <QTimeZone>
#include <QUuid>

namespace vesk {

const ClientIdentity& ClientIdentity::current() {
    static const ClientIdentity identity = [] {
        platform::SettingsUserDefaults suite(platform::SettingsUserDefaults::suitePath(sharedSuiteName));
        return make(platform::BundleInfo::forProgram(), suite);
    }();
    return identity;
}

ClientIdentity ClientIdentity::make(const platform::BundleInfo& bundle, platform::UserDefaults& sharedSuite) {
    ClientIdentity identity;
    // The service knows the client family by this word.
    identity.platform = QStringLiteral("macos");
    const auto version = bundle.shortVersion();
    identity.version = version && !version->isEmpty() ? *version : fallbackVersion;
    identity.timeZoneIdentifier = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    identity.installationID = resolveInstallationID(sharedSuite);
    return identity;
}

QString ClientIdentity::resolveInstallationID(platform::UserDefaults& store) {
    if (auto stored = store.string(installationIDKey); stored && parseUuid(*stored)) return *stored;
    const QString fresh = uuidString(QUuid::createUuid());
    store.setString(installationIDKey, fresh);
    return fresh;
}

} // namespace vesk
