#pragma once

// Switches on the accessibility tree of Electron hosts and a few Chromium
// browsers that build it only when asked ("AXManualAccessibility"), before
// they are read or written. Keeps no state between calls; never throws.

#include "Platform/Accessibility.h"
#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace vesk {

class ElectronAccessibilityPrimer {
public:
    ElectronAccessibilityPrimer() = delete;

    enum class Purpose { passiveObservation, activeCapture, dictationTargeting };

    struct DictationPrimeTarget {
        std::int32_t pid = 0;
        QString bundleID;
        bool operator==(const DictationPrimeTarget&) const = default;
    };

    static inline const QString disabledBundleIDsKey =
        QStringLiteral("vesk.electronAccessibilityPrimer.disabledBundleIDs.v1");
    static constexpr Duration applicationMessagingTimeout = std::chrono::milliseconds(250);

    static const QSet<QString>& activeCaptureBundleIDs();
    // Every Electron bundle and five Chromium browsers.
    static const QSet<QString>& dictationTargetBundleIDs();

    // The user defaults whose switch-off list is read afresh on every
    // decision without an explicit disabled set; none reads as an empty list.
    static void setUserDefaults(std::shared_ptr<platform::UserDefaults> defaults);

    // The attributes to write as true; empty for passive observation, for
    // hosts outside the purpose's set, for disabled hosts and for Slack
    // while the Slack accessibility policy is on. Without a disabled set the
    // user's switch-off list applies.
    static QStringList attributesToEnable(const QString& bundleID, Purpose purpose,
                                          const std::optional<QSet<QString>>& disabledBundleIDs = std::nullopt);
    // Failures are only logged; callers rely on no result.
    static void prime(platform::Accessibility& accessibility, const platform::AXElement& application,
                      const QString& bundleID, Purpose purpose);
    // For dictation targeting, through the application's own element.
    static void primeApplication(platform::Accessibility& accessibility, std::int32_t pid, const QString& bundleID);
    // The first running instance of the (trimmed) bundle.
    static void primeApplication(platform::Accessibility& accessibility, platform::Workspace& workspace,
                                 const QString& bundleID);
    static std::optional<DictationPrimeTarget>
    dictationPrimeTarget(bool mainVeskAppIsFrontmost, const std::optional<QString>& externalBundleID,
                         std::optional<std::int32_t> externalPID,
                         const std::optional<QSet<QString>>& disabledBundleIDs = std::nullopt);
    static bool isActiveCaptureHost(const QString& bundleID);
};

QString rawValue(ElectronAccessibilityPrimer::Purpose purpose);

} // namespace vesk
