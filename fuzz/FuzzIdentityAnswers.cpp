// Identity-server answers: the object reader, refusals and their messages,
// edge blocks, CSRF tokens and e-mail addresses inside a flow.
#include "FuzzSupport.h"
#include "VeskKit/Auth/KratosAuthError.h"

namespace answers = vesk::KratosAnswers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = vesk::fuzz::bytes(data, size);
    for (const int status : {400, 403, 429}) {
        vesk::HTTPResponse response;
        response.statusCode = status;
        response.headers = {{"Retry-After", body.left(16)}};
        (void)answers::parseKratosError(body, status, QStringLiteral("failed"));
        (void)answers::edgeBlock(body, response);
        (void)answers::retryAfterSeconds(response);
    }
    (void)answers::isGeoBlocked(body);
    (void)answers::isEmailNotVerified(body);
    (void)answers::isDuplicateResourceConflict(QString::fromUtf8(body));
    (void)answers::parseTimestamp(QString::fromUtf8(body));
    if (const auto object = answers::jsonObject(body)) {
        (void)answers::extractEmailFromMessages(*object);
        if (const auto ui = object->find("ui"); ui != object->end()) (void)answers::extractCSRFToken(*ui);
    }
    return 0;
}
