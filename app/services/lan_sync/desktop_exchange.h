// What the LAN server hands every exchange to (POST /sync/exchange): one object that reads the
// exchange's body, answers it, and may give the answer's text. The server calls it in the
// exchange's turn, one exchange at a time, with the pairing of the device that sent it (named by
// a digest of its token, never the token). The application's is LocalDesktopExchange.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFuture>

#include <qcoro/qcorotask.h>

#include "object/value.h"
#include "services/lan_sync/lan_peer.h"
#include "util/json.h"
#include "util/json_split.h"

namespace quorvane {

// An exchange's request as read: the JSON object, and, where the reader kept them, per
// collection the digests of the texts that the records of its list came in (none for a record
// that came decoded), in the list's order.
struct ExchangeRequest {
    nestra::Value value;
    std::map<std::string, std::vector<std::optional<json::TextDigest>>> digests;
};

class DesktopExchange {
public:
    virtual ~DesktopExchange() = default;

    // Reads the body (not empty) of `peer`'s exchange within `limits`; what it reads must be a
    // JSON object. A FormatError answers 400, as a malformed body does. By default the body is
    // parsed whole (startParsingObject).
    virtual QCoro::Task<ExchangeRequest> read(LanPeer peer, QByteArray body, json::Limits limits);
    // The answer to `peer`'s exchange: the `data` of the server's reply. Its errors answer as the
    // server maps them.
    virtual QCoro::Task<nestra::Value> answer(LanPeer peer, ExchangeRequest request) = 0;
    // The compact JSON text of `result` when it is at hand (a snapshot page's records encoded
    // before), or nothing: the server encodes the result itself then. By default nothing.
    virtual std::optional<std::string> resultText(const nestra::Value& result) const;
};

// What a FormatError says of an exchange's body that is JSON but not an object.
inline constexpr char kNotAnObject[] = "JSON object अपेक्षित है।";

// A request body's JSON object (an empty body reads as an empty one), parsed on a worker from
// 256 KiB on; any other JSON value is a FormatError kNotAnObject.
QFuture<nestra::Value> startParsingObject(QByteArray body, json::Limits limits);

}  // namespace quorvane
