#include "VeskKit/Auth/WebAuth.h"

#include "VeskKit/Core/Crypto.h"

namespace vesk {

QString GoogleIDTokenProviding::randomURLSafe(int bytes) {
    return QString::fromLatin1(base64UrlEncode(randomBytes(bytes)));
}

} // namespace vesk
