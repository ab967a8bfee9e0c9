#pragma once

// Switches on the accessibility tree of Electron hosts that build it only
// when asked ("AXManualAccessibility").

#include "Platform/Accessibility.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace vesk {

class ElectronAccessibilityPrimer {
public:
    ElectronAccessibilityPrimer() = delete;

    enum class Purpose { passiveObservation, activeCapture, dictationTargeting };

    // The attributes to write as true; empty for passive observation, for
    // hosts outside the purpose's set, for disabled hosts and for Slack
    // while the Slack accessibility policy is on.
    static QStringList attributesToEnable(const QString& bundleID, Purpose purpose,
                                          const QSet<QString>& disabledBundleIDs = {});
    // Failures are only logged; callers rely on no result.
    static void prime(platform::Accessibility& accessibility, const platform::AXElement& application,
                      const QString& bundleID, Purpose purpose);
};

QString rawValue(ElectronAccessibilityPrimer::Purpose purpose);

} // namespace vesk
