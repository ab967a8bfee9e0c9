#include "devservice/ServiceRoutes.h"

#include <nlohmann/json.hpp>

namespace vesk::devservice {

namespace {
// Routes are given as the client names them, relative to the REST base.
QString absolute(const QString& path) {
    return path.startsWith(u'/') ? path : QStringLiteral("/") + path;
}
} // namespace

ServiceRoutes::ServiceRoutes(DevService& service) : m_service(service) {
    setFlags(FeatureFlagSet{QStringLiteral("0"), {}});
}

void ServiceRoutes::setFlags(const FeatureFlagSet& flags) {
    m_service.respond("GET", QStringLiteral("/v1/flags"), Response::json(200, flags.toJson()));
}

void ServiceRoutes::setFlagsBody(int status, QByteArray body) {
    m_service.respond("GET", QStringLiteral("/v1/flags"),
                      Response::text(status, std::move(body), "application/json"));
}

void ServiceRoutes::script(QByteArray method, QString path, std::vector<Response> answers) {
    m_service.respondSequence(std::move(method), absolute(path), std::move(answers));
}

Response ServiceRoutes::stylesNotSplit(int status) {
    return Response::error(status, QStringLiteral("styles_not_split"),
                           QStringLiteral("styles are not split per platform for this account"));
}

QList<RecordedRequest> ServiceRoutes::requests(QByteArrayView method, const QString& path) const {
    return m_service.requests(method, absolute(path));
}

} // namespace vesk::devservice
