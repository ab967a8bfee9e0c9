#pragma once

#include "Platform/BundleInfo.h"
#include "Platform/UserDefaults.h"

#include <QString>

namespace vesk {

// Which client is calling: the REST pipeline sends platform, version and
// time zone as headers; the installation id goes only to clients that
// identify the installation.
struct ClientIdentity {
    QString platform;
    QString version;
    QString timeZoneIdentifier;
    QString installationID;

    bool operator==(const ClientIdentity&) const = default;

    static inline const QString installationIDKey = QStringLiteral("veskInstallationID");
    static inline const QString sharedSuiteName = QStringLiteral("dev.tarnel.vesk.shared");
    static inline const QString fallbackVersion = QStringLiteral("0.0.0-dev");

    // This process's identity, computed once on first use and then fixed.
    static const ClientIdentity& current();

    // The steps behind current(), for tests and for callers with their own
    // bundle or store.
    static ClientIdentity make(const platform::BundleInfo& bundle, platform::UserDefaults& sharedSuite);
    // The stored identifier when it is UUID text (either case, returned as
    // stored); otherwise a new upper-case one, written over whatever was there.
    static QString resolveInstallationID(platform::UserDefaults& store);
};

} // namespace vesk
