#pragma once

#include <QSet>
#include <QString>

namespace vesk {

// Bundle identifiers of the applications built on Electron or another
// Chromium shell; membership is exact.
const QSet<QString>& electronBundleIDs();

} // namespace vesk
