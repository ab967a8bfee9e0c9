#include "VeskKit/ScreenContext/BrowserDocumentIdentity.h"

#include <QUrl>

namespace vesk {

const QSet<QString>& BrowserDocumentIdentity::browserBundleIDs() {
    static const QSet<QString> ids{
        QStringLiteral("com.google.Chrome"),       QStringLiteral("com.apple.Safari"),
        QStringLiteral("company.thebrowser.Browser"), QStringLiteral("company.thebrowser.dia"),
        QStringLiteral("com.microsoft.edgemac"),   QStringLiteral("com.brave.Browser"),
        QStringLiteral("com.vivaldi.Vivaldi"),     QStringLiteral("com.operasoftware.Opera"),
        QStringLiteral("com.kagi.kagimacOS"),      QStringLiteral("app.zen-browser.zen"),
        QStringLiteral("org.mozilla.firefox"),
    };
    return ids;
}

bool BrowserDocumentIdentity::endsWalk(const QString& role) {
    return role == QLatin1String(platform::ax::roleWebArea) || role == QLatin1String(platform::ax::roleWindow) ||
           role == QLatin1String(platform::ax::roleApplication);
}

std::optional<BrowserDocumentIdentity> BrowserDocumentIdentity::sanitized(const std::optional<QString>& url) {
    if (!url) return std::nullopt;
    const QUrl parsed(*url, QUrl::StrictMode);
    if (!parsed.isValid()) return std::nullopt;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    const QString host = parsed.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty()) return std::nullopt;
    return BrowserDocumentIdentity{host, parsed.path(QUrl::FullyEncoded)};
}

std::optional<BrowserDocumentIdentity> BrowserDocumentIdentity::capture(platform::Accessibility& accessibility,
                                                                        const Clock& clock,
                                                                        const platform::AXElement& focused) {
    using platform::AXElement;
    const QDateTime deadline = clock.now().addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(walkBudget).count());
    Walk<AXElement> walk;
    walk.identity = [](const AXElement& element) { return element.hash(); };
    walk.read = [&](const AXElement& element) {
        std::optional<QString> url;
        const auto urlValue = accessibility.copyAttributeValue(element, QString::fromLatin1(platform::ax::url));
        if (urlValue.ok()) {
            if (const auto* asUrl = urlValue.value.get<QUrl>()) url = asUrl->toString(QUrl::FullyEncoded);
            else if (const auto* asText = urlValue.value.get<QString>()) url = *asText;
        }
        const auto roleValue = accessibility.copyAttributeValue(element, QString::fromLatin1(platform::ax::role));
        const auto* role = roleValue.ok() ? roleValue.value.get<QString>() : nullptr;
        return std::pair<QString, std::optional<QString>>(role ? *role : QString(), url);
    };
    walk.parent = [&](const AXElement& element) -> std::optional<AXElement> {
        const auto parent = accessibility.copyAttributeValue(element, QString::fromLatin1(platform::ax::parent));
        if (!parent.ok()) return std::nullopt;
        const auto* found = parent.value.get<AXElement>();
        if (!found || found->isNull()) return std::nullopt;
        return *found;
    };
    walk.shouldContinue = [&] { return clock.now() <= deadline; };
    return resolveAncestorChain(focused, walk);
}

} // namespace vesk
