#include "Platform/Keychain.h"

namespace vesk::platform {

QString describe(KeychainStatus status) {
    const char* name = nullptr;
    switch (status) {
    case KeychainStatus::success: name = "success"; break;
    case KeychainStatus::unimplemented: name = "unimplemented"; break;
    case KeychainStatus::param: name = "param"; break;
    case KeychainStatus::allocate: name = "allocate"; break;
    case KeychainStatus::notAvailable: name = "notAvailable"; break;
    case KeychainStatus::readOnly: name = "readOnly"; break;
    case KeychainStatus::authFailed: name = "authFailed"; break;
    case KeychainStatus::noSuchKeychain: name = "noSuchKeychain"; break;
    case KeychainStatus::duplicateItem: name = "duplicateItem"; break;
    case KeychainStatus::itemNotFound: name = "itemNotFound"; break;
    case KeychainStatus::interactionNotAllowed: name = "interactionNotAllowed"; break;
    case KeychainStatus::decode: name = "decode"; break;
    case KeychainStatus::missingEntitlement: name = "missingEntitlement"; break;
    }
    return QStringLiteral("%1 (%2)").arg(QString::fromLatin1(name ? name : "status")).arg(code(status));
}

} // namespace vesk::platform
