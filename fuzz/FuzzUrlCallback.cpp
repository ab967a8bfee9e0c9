// URLs handed to the program by the desktop: the browser sign-in callback
// and the authorization code inside it.
#include "FuzzSupport.h"
#include "VeskKit/Auth/GoogleSignIn.h"
#include "VeskKit/Auth/WebAuth.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text = vesk::fuzz::bytes(data, size);
    for (const QUrl& url : {QUrl::fromEncoded(text), QUrl(QString::fromUtf8(text))}) {
        try {
            (void)vesk::GoogleOAuthIDTokenProvider::code(url, QStringLiteral("state-1"));
        } catch (const vesk::NativeGoogleError&) {
        }
        vesk::BrowserDeepLinkWebAuth webAuth([](const QUrl&) { return true; });
        (void)webAuth.handleCallback(url);
    }
    return 0;
}
