// Claims read out of bearer and ID tokens, which are never verified here.
#include "FuzzSupport.h"
#include "VeskKit/Auth/GoogleSignIn.h"
#include "VeskKit/OrgService/OrgJWTClaims.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString token = QString::fromUtf8(vesk::fuzz::bytes(data, size));
    (void)vesk::OrgJWTClaims::extract(token);
    (void)vesk::GoogleOAuthIDTokenProvider::claim(QStringLiteral("nonce"), token);
    return 0;
}
