#pragma once

#include <QFont>
#include <QString>

#include <optional>

namespace vesk::app {

// The one table from the design's font names ("Matter-Regular") to the Qt
// fonts the overlay draws and measures with. While the bundled typefaces are
// not registered, every name falls back to one substitute family, so fits
// and drawing still agree.
struct OrbFonts {
    static const QString substituteFamily;
    static const QString substituteMonoFamily;

    // The font for a design name at a size in points, or nothing for a name
    // the table does not know.
    static std::optional<QFont> font(const QString& name, double size);
    // A known name, or the system font of that size.
    static QFont fontOrSystem(const QString& name, double size);
    // A known name, or the fixed-pitch system font of that size.
    static QFont fontOrFixed(const QString& name, double size);
};

} // namespace vesk::app
