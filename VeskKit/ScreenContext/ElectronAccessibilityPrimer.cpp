#include "VeskKit/ScreenContext/ElectronAccessibilityPrimer.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Flags/SlackAccessibilityPolicy.h"
#include "VeskKit/ScreenContext/ElectronBundleIDs.h"

#include <mutex>

namespace vesk {

VESK_LOGGING_CATEGORY(lcElectronPrimer, "ElectronAccessibilityPrimer")

namespace {

std::mutex& defaultsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<platform::UserDefaults>& installedDefaults() {
    static std::shared_ptr<platform::UserDefaults> defaults;
    return defaults;
}

QSet<QString> userDisabledBundleIDs() {
    std::shared_ptr<platform::UserDefaults> defaults;
    {
        std::lock_guard lock(defaultsMutex());
        defaults = installedDefaults();
    }
    if (!defaults) return {};
    const QStringList list = defaults->stringArray(ElectronAccessibilityPrimer::disabledBundleIDsKey).value_or(QStringList{});
    return QSet<QString>(list.begin(), list.end());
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

const QSet<QString>& ElectronAccessibilityPrimer::activeCaptureBundleIDs() {
    static const QSet<QString> ids{
        QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("com.todesktop.230313mzl4w4u92"),
        QStringLiteral("com.microsoft.VSCode"),      QStringLiteral("com.anthropic.claudefordesktop"),
        QStringLiteral("com.openai.codex"),          QStringLiteral("com.hnc.Discord"),
        QStringLiteral("com.discordapp.Discord"),
    };
    return ids;
}

const QSet<QString>& ElectronAccessibilityPrimer::dictationTargetBundleIDs() {
    static const QSet<QString> ids = [] {
        QSet<QString> set = electronBundleIDs();
        set += activeCaptureBundleIDs();
        set << QStringLiteral("com.google.Chrome") << QStringLiteral("company.thebrowser.Browser")
            << QStringLiteral("company.thebrowser.dia") << QStringLiteral("com.microsoft.edgemac")
            << QStringLiteral("com.brave.Browser");
        return set;
    }();
    return ids;
}

void ElectronAccessibilityPrimer::setUserDefaults(std::shared_ptr<platform::UserDefaults> defaults) {
    std::lock_guard lock(defaultsMutex());
    installedDefaults() = std::move(defaults);
}

QStringList ElectronAccessibilityPrimer::attributesToEnable(const QString& bundleID, Purpose purpose,
                                                            const std::optional<QSet<QString>>& disabledBundleIDs) {
    if (purpose == Purpose::passiveObservation) return {};
    const auto& eligible = purpose == Purpose::activeCapture ? activeCaptureBundleIDs() : dictationTargetBundleIDs();
    if (!eligible.contains(bundleID)) return {};
    const QSet<QString> disabled = disabledBundleIDs ? *disabledBundleIDs : userDisabledBundleIDs();
    if (disabled.contains(bundleID)) return {};
    if (SlackAccessibilityPolicy::blocksWrites(bundleID, SlackAccessibilityPolicy::noWritesEnabled())) return {};
    return {QString::fromLatin1(platform::ax::manualAccessibility)};
}

void ElectronAccessibilityPrimer::prime(platform::Accessibility& accessibility, const platform::AXElement& application,
                                        const QString& bundleID, Purpose purpose) {
    const QStringList attributes = attributesToEnable(bundleID, purpose);
    if (attributes.isEmpty()) return;
    bool written = false;
    for (const QString& attribute : attributes)
        written = accessibility.setAttributeValue(application, attribute, platform::AXValue(true)) ==
                      platform::AXError::success ||
                  written;
    const auto warm = accessibility.copyAttributeValue(application, QString::fromLatin1(platform::ax::role));
    qCInfo(lcElectronPrimer).noquote() << QStringLiteral("electron explicit capture prime app=%1 write=%2 warm_read=%3")
                                              .arg(bundleID)
                                              .arg(written ? 1 : 0)
                                              .arg(platform::code(warm.error));
}

void ElectronAccessibilityPrimer::primeApplication(platform::Accessibility& accessibility, std::int32_t pid,
                                                   const QString& bundleID) {
    if (pid <= 0 || bundleID.isEmpty()) return;
    const platform::AXElement application = accessibility.applicationElement(pid);
    accessibility.setMessagingTimeout(application, applicationMessagingTimeout);
    prime(accessibility, application, bundleID, Purpose::dictationTargeting);
}

void ElectronAccessibilityPrimer::primeApplication(platform::Accessibility& accessibility,
                                                   platform::Workspace& workspace, const QString& bundleID) {
    const QString trimmed = bundleID.trimmed();
    if (trimmed.isEmpty()) return;
    for (const auto& running : workspace.applications(trimmed)) {
        if (running.terminated) continue;
        primeApplication(accessibility, running.pid, trimmed);
        return;
    }
}

std::optional<ElectronAccessibilityPrimer::DictationPrimeTarget>
ElectronAccessibilityPrimer::dictationPrimeTarget(bool mainVeskAppIsFrontmost,
                                                  const std::optional<QString>& externalBundleID,
                                                  std::optional<std::int32_t> externalPID,
                                                  const std::optional<QSet<QString>>& disabledBundleIDs) {
    if (mainVeskAppIsFrontmost || !externalBundleID || !externalPID || *externalPID <= 0) return std::nullopt;
    const QString trimmed = externalBundleID->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    if (attributesToEnable(trimmed, Purpose::dictationTargeting, disabledBundleIDs).isEmpty()) return std::nullopt;
    return DictationPrimeTarget{*externalPID, trimmed};
}

bool ElectronAccessibilityPrimer::isActiveCaptureHost(const QString& bundleID) {
    return activeCaptureBundleIDs().contains(bundleID);
}

} // namespace vesk
