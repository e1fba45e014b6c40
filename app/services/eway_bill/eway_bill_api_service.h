// Posts one e-way bill request to the configured backend with the user's identity token and turns
// whatever comes back, every failure included, into an EwayBillApiResult. Never raises.
//
// The token goes to the configured endpoint only: the endpoint must be https (http only to this
// computer), redirects are not followed, and a token or endpoint holding a line break is refused
// before any request. Nothing here is logged. The exchange is limited to 60 seconds, after which
// the request is aborted; the reply is read up to 1 MiB and its JSON to a bounded depth.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "object/value.h"

namespace quorvane::cloud {
class HttpTransport;
}

namespace quorvane::eway {

struct EwayBillApiResult {
    bool isSuccess = false;
    std::optional<std::string> ewayBillNo;
    std::optional<std::string> ewayBillDate;
    std::optional<std::string> validUpto;
    std::optional<std::string> message;  // the reason of a failure

    static EwayBillApiResult success(std::optional<std::string> number, std::optional<std::string> date,
                                     std::optional<std::string> validUpto);
    static EwayBillApiResult failure(std::string message);
    friend bool operator==(const EwayBillApiResult&, const EwayBillApiResult&) = default;
};

// The fixed messages.
inline constexpr const char* kNotConnectedMessage =
    "E-Way Bill backend connected nahi hai. Firebase Function deploy hone ke baad URL add hoga.";
inline constexpr const char* kTokenMissingMessage = "Firebase authentication token missing hai.";

class EwayBillApiService {
public:
    static constexpr int kTimeLimitMs = 60'000;
    static constexpr qint64 kMaxReplyBytes = qint64{1} << 20;
    static constexpr size_t kMaxReplyDepth = 32;

    // `endpoint` is the setting ewayBillEndpoint; empty or blank means no backend is connected.
    explicit EwayBillApiService(QString endpoint, int timeLimitMs = kTimeLimitMs);
    ~EwayBillApiService();
    EwayBillApiService(const EwayBillApiService&) = delete;
    EwayBillApiService& operator=(const EwayBillApiService&) = delete;

    QCoro::Task<EwayBillApiResult> generateEwayBill(QString idToken, nestra::Value::Map payload);

    // The result of a reply that came: its status, its Content-Type header and its body. A reason
    // the server wrote is shown with the request's secrets (the token) hidden, should it echo them.
    static EwayBillApiResult readReply(int status, const QByteArray& contentType, const QByteArray& body,
                                       const QList<QString>& secrets = {});

private:
    QString _endpoint;
    std::unique_ptr<cloud::HttpTransport> _http;
};

}  // namespace quorvane::eway
