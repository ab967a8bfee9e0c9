#include "App/Environment/ProgramBundle.h"

#include "App/Environment/ProgramBundleValues.h"
#include "VeskKit/Auth/AuthToken.h"
#include "VeskKit/Auth/OrgServiceConfig.h"
#include "VeskKit/Auth/SupabaseConfig.h"

namespace vesk::app {

platform::BundleInfo withBundleValues(const platform::BundleInfo& base, const QHash<QString, QString>& values) {
    QHash<QString, QString> info = base.infoDictionary();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (it.value().trimmed().isEmpty()) {
            info.remove(it.key());
        } else {
            info.insert(it.key(), it.value());
        }
    }
    return platform::BundleInfo(std::move(info));
}

platform::BundleInfo programBundle() {
    using namespace bundleValues;
    return withBundleValues(platform::BundleInfo::forProgram(),
                            {
                                {OrgServiceConfig::kratosURLKey, QString::fromUtf8(kratosURL)},
                                {OrgServiceConfig::orgServiceURLKey, QString::fromUtf8(orgServiceURL)},
                                {SupabaseConfig::urlKey, QString::fromUtf8(supabaseURL)},
                                {SupabaseConfig::anonKeyKey, QString::fromUtf8(supabaseAnonKey)},
                                {platform::BundleInfo::googleClientIDKey, QString::fromUtf8(googleClientID)},
                                {LocalDevIdentity::bundleKey, QString::fromUtf8(localUserID)},
                                {LocalDevIdentity::orgBundleKey, QString::fromUtf8(localOrgID)},
                                {LocalDevIdentity::workspaceBundleKey, QString::fromUtf8(localWorkspaceID)},
                            });
}

} // namespace vesk::app
