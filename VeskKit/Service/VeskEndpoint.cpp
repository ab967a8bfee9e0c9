#include "VeskKit/Service/VeskEndpoint.h"

namespace vesk {

namespace {
constexpr QLatin1String kCustomPrefix("custom:");
}

std::optional<VeskEndpoint> VeskEndpoint::fromStorageValue(QStringView storageValue) {
    if (storageValue == u"qa" || storageValue == u"production") return qa();
    if (storageValue == u"staging") return staging();
    if (storageValue == u"prod") return prod();
    if (storageValue == u"local") return local();
    if (storageValue.startsWith(kCustomPrefix)) {
        const QStringView rest = storageValue.mid(kCustomPrefix.size());
        if (rest.isEmpty()) return std::nullopt;
        QUrl url(rest.toString(), QUrl::StrictMode);
        if (!url.isValid()) return std::nullopt;
        return custom(std::move(url));
    }
    return std::nullopt;
}

QString VeskEndpoint::storageValue() const {
    switch (m_kind) {
    case Kind::custom:
        return kCustomPrefix + QString::fromUtf8(m_url.toEncoded());
    case Kind::qa:
        return QStringLiteral("qa");
    case Kind::staging:
        return QStringLiteral("staging");
    case Kind::prod:
        return QStringLiteral("prod");
    case Kind::local:
        return QStringLiteral("local");
    }
    return {};
}

} // namespace vesk
