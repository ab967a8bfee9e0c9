#pragma once

#include "Platform/Appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace vesk::platform {

// The colour scheme from the desktop portal's "org.freedesktop.appearance"
// setting; light until the portal answers, and for good without a session
// bus or a portal. Asks without blocking and follows SettingChanged.
class PortalAppearance final : public Appearance {
    Q_OBJECT
public:
    explicit PortalAppearance(QDBusConnection sessionBus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    ColorScheme colorScheme() const override { return m_scheme; }
    bool reduceMotion() const override { return false; }

    // The portal's values: 1 prefers dark; 0 (no preference), 2 and anything
    // else read as light.
    static ColorScheme schemeFromPortalValue(const QVariant& value);

private slots:
    void settingChanged(const QDBusMessage& message);

private:
    void apply(ColorScheme scheme);

    ColorScheme m_scheme = ColorScheme::light;
};

} // namespace vesk::platform
