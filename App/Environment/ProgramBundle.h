#pragma once

#include "Platform/BundleInfo.h"

#include <QHash>
#include <QString>

namespace vesk::app {

// The program's information dictionary with what the build stamped in: the
// identity server and organisation service, the legacy token service and its
// key, the Google client id and the local development identity. Values the
// build left empty are absent.
platform::BundleInfo programBundle();

// `base` with `values` added; an empty value removes the key.
platform::BundleInfo withBundleValues(const platform::BundleInfo& base, const QHash<QString, QString>& values);

} // namespace vesk::app
