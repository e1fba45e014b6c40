// libFuzzer target for the reader of the e-way bill backend's replies
// (EwayBillApiService::readReply). The first byte chooses the status (a table of typical ones),
// the bytes up to the first line break are the Content-Type header, the rest the body.
// readReply never raises; a success carries no message and a failure one that is not empty; and
// the request's secret (the identity token), echoed anywhere in a reply, never shows in it.

#include <array>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "services/eway_bill/eway_bill_api_service.h"

namespace {

using quorvane::fuzz::fail;

constexpr std::array<int, 8> kStatuses{200, 201, 204, 299, 302, 400, 500, 0};
const QString kToken = QStringLiteral("eyJhbGciOi.tokenTOKENtoken");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int status = kStatuses[data[0] % kStatuses.size()];
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const qsizetype lineEnd = rest.indexOf('\n');
    const QByteArray contentType = lineEnd < 0 ? QByteArray() : rest.left(lineEnd);
    const QByteArray body = lineEnd < 0 ? rest : rest.mid(lineEnd + 1);

    quorvane::eway::EwayBillApiResult result;
    try {
        result = quorvane::eway::EwayBillApiService::readReply(status, contentType, body, {kToken});
    } catch (const std::exception& e) {
        fail(std::string("readReply raised: ") + e.what());
    }
    if (result.isSuccess == result.message.has_value()) fail("a success with a message, or a failure without one");
    if (result.message && result.message->empty()) fail("a failure with an empty message");
    const std::string token = kToken.toStdString();
    for (const auto& text : {result.message, result.ewayBillNo, result.ewayBillDate, result.validUpto})
        if (text && text->find(token) != std::string::npos) fail("the token shows in the result: " + *text);
    return 0;
}
