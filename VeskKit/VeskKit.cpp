#include "VeskKit/VeskKit.h"

namespace vesk {

QString VeskKitInfo::version() {
    return QStringLiteral("0.1.0");
}

} // namespace vesk
