#pragma once

#include <QUrl>

namespace vesk {

// Where the identity server and the organisation service live; every
// identity-server path is appended to kratosURL, the token mint's to
// orgServiceURL.
struct OrgServiceConfig {
    QUrl kratosURL;
    QUrl orgServiceURL;

    bool operator==(const OrgServiceConfig&) const = default;
};

} // namespace vesk
