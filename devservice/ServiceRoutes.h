#pragma once

#include "devservice/DevService.h"
#include "VeskKit/Flags/FeatureFlag.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

namespace vesk::devservice {

// The service's REST routes on the loopback service: the flag set at
// "v1/flags" and scripted answers for any other route. Every request stays
// recorded on the service, so tests assert on headers and bodies.
class ServiceRoutes {
public:
    explicit ServiceRoutes(DevService& service);

    // GET "v1/flags" answers this set from now on (an empty set at first).
    void setFlags(const FeatureFlagSet& flags);
    // ... or this exact body, for malformed answers.
    void setFlagsBody(int status, QByteArray body);

    // Paths may be given with or without the leading "/".
    // Each request to `method` `path` takes the next answer; the last repeats.
    void script(QByteArray method, QString path, std::vector<Response> answers);

    // The answer of a service that has not split styles per platform yet.
    static Response stylesNotSplit(int status = 409);

    QList<RecordedRequest> requests(QByteArrayView method, const QString& path) const;

private:
    DevService& m_service;
};

} // namespace vesk::devservice
