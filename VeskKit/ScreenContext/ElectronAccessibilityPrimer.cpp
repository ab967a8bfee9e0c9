#include "VeskKit/ScreenContext/ElectronAccessibilityPrimer.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Flags/SlackAccessibilityPolicy.h"

namespace vesk {

VESK_LOGGING_CATEGORY(lcElectronPrimer, "ElectronAccessibilityPrimer")

namespace {

const QSet<QString>& activeCaptureBundleIDs() {
    static const QSet<QString> ids{
        QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("com.todesktop.230313mzl4w4u92"),
        QStringLiteral("com.microsoft.VSCode"),      QStringLiteral("com.anthropic.claudefordesktop"),
        QStringLiteral("com.openai.codex"),          QStringLiteral("com.hnc.Discord"),
    };
    return ids;
}

} // namespace

QString rawValue(ElectronAccessibilityPrimer::Purpose purpose) {
    switch (purpose) {
    case ElectronAccessibilityPrimer::Purpose::passiveObservation: return QStringLiteral("passive_observation");
    case ElectronAccessibilityPrimer::Purpose::activeCapture: return QStringLiteral("active_capture");
    case ElectronAccessibilityPrimer::Purpose::dictationTargeting: return QStringLiteral("dictation_targeting");
    }
    return {};
}

QStringList ElectronAccessibilityPrimer::attributesToEnable(const QString& bundleID, Purpose purpose,
                                                            const QSet<QString>& disabledBundleIDs) {
    if (purpose == Purpose::passiveObservation) return {};
    if (!activeCaptureBundleIDs().contains(bundleID) || disabledBundleIDs.contains(bundleID)) return {};
    if (bundleID == SlackAccessibilityPolicy::slackBundleID && SlackAccessibilityPolicy::noWritesEnabled()) return {};
    return {QString::fromLatin1(platform::ax::manualAccessibility)};
}

void ElectronAccessibilityPrimer::prime(platform::Accessibility& accessibility, const platform::AXElement& application,
                                        const QString& bundleID, Purpose purpose) {
    const QStringList attributes = attributesToEnable(bundleID, purpose);
    if (attributes.isEmpty()) return;
    for (const QString& attribute : attributes) {
        const auto error = accessibility.setAttributeValue(application, attribute, platform::AXValue(true));
        if (error != platform::AXError::success) {
            qCDebug(lcElectronPrimer).noquote() << "priming" << attribute << "failed:" << platform::code(error)
                                                << rawValue(purpose);
        }
    }
    accessibility.copyAttributeValue(application, QString::fromLatin1(platform::ax::role)); // warms the tree
}

} // namespace vesk
