/*
 * Turns one e-way bill request into a posted JSON exchange and reads whatever comes back into an
 * EwayBillApiResult. generateEwayBill checks the endpoint and token, sends through the
 * HttpTransport, and maps each transport failure and other exception into a failure message.
 * readReply works on its own, without a transport. It decodes the body by its charset, parses JSON
 * under size and depth limits, then judges the status code and the reply's success flags.
 * Server-written text is passed through cloud::withoutSecrets with the request's secrets before it
 * is returned.
 */
#include "services/eway_bill/eway_bill_api_service.h"

#include <QStringDecoder>
#include <QUrl>
#include <limits>

#include "cloud/http_transport.h"
#include "services/eway_bill/eway_bill_request.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/value_text.h"

namespace quorvane::eway {

using nestra::Value;

namespace {

constexpr const char* kInvalidJson = "Invalid JSON response from E-Way Bill server.";
constexpr const char* kInvalidResponse = "Invalid response received from E-Way Bill server.";
constexpr const char* kGenerationFailed = "E-Way Bill generation failed.";
constexpr const char* kConnectPrefix = "Unable to connect to E-Way Bill server: ";
constexpr const char* kRequestFailedPrefix = "E-Way Bill request failed: ";

// A value of the reply, as text; a JSON null counts as absent.
std::optional<std::string> textOf(const Value::Map& map, std::string_view key) {
    // A missing key also reaches the null test here, so absent and null read alike.
    const Value& v = map.get(key);
    if (v.isNull()) return std::nullopt;
    return textForm(v);
}

std::optional<std::string> firstOf(const Value::Map& map, std::string_view a, std::string_view b) {
    // The first key wins when both are present, even if the second holds a different value.
    if (auto v = textOf(map, a)) return v;
    return textOf(map, b);
}

constexpr qsizetype kMaxReasonChars = 500;

// The failure text of the reply, with the request's secrets hidden.
// A blank text says nothing, so the next key (or the caller's own text) is used instead.
std::optional<std::string> reason(const Value::Map& map, const QList<QString>& secrets) {
    // "message" is tried before "error"; each is cut to 500 characters by the secret filter and
    // trimmed.
    for (const std::string_view key : {"message", "error"}) {
        const auto text = textOf(map, key);
        if (!text) continue;
        const QString shown = cloud::withoutSecrets(QString::fromStdString(*text), secrets, kMaxReasonChars).trimmed();
        if (!shown.isEmpty()) return shown.toStdString();
    }
    return std::nullopt;
}

// A status of 1, 1.0 or "1" all count; "01", true or 2 do not.
bool isStatusOne(const Value& status) {
    if (status.isInt()) return status.asInt() == 1;
    if (status.isDouble()) return status.asDouble() == 1.0;
    return status.isString() && status.asString() == "1";
}

// The body as text by the charset its content type names: application/json without one is UTF-8,
// anything else without a known one Latin-1. Bytes that are not valid in it are a FormatError.
QString decodeBody(const QByteArray& contentType, const QByteArray& body) {
    // For "application/json; charset=\"UTF-8\"" the mime is "application/json" and the charset
    // "utf-8" once lowered and unquoted; with several charset parameters the last one wins.
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mime = parts.value(0).trimmed().toLower();
    QByteArray charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        if (param.toLower().startsWith("charset=")) {
            charset = param.mid(8).trimmed().toLower();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"')) charset = charset.mid(1, charset.size() - 2);
        }
    }
    // ASCII is checked byte by byte, since any byte below 0x80 reads the same in Latin-1.
    if (charset == "us-ascii" || charset == "ascii") {
        for (const char c : body)
            if (static_cast<unsigned char>(c) >= 0x80) throw FormatError("reply is not ASCII");
        return QString::fromLatin1(body);
    }
    std::optional<QStringConverter::Encoding> encoding;
    if (!charset.isEmpty()) encoding = QStringConverter::encodingForName(charset.constData());
    // A charset that is named but not recognised falls back to Latin-1, even for application/json.
    if (!encoding) encoding = (charset.isEmpty() && mime == "application/json") ? QStringConverter::Utf8 : QStringConverter::Latin1;
    // Stateless decoding makes the whole body one complete input, so a truncated multi-byte
    // sequence at its end shows up as an error.
    QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError()) throw FormatError("reply is not valid in its charset");
    return text;
}

}  // namespace

EwayBillApiResult EwayBillApiResult::success(std::optional<std::string> number, std::optional<std::string> date,
                                             std::optional<std::string> validUpto) {
    EwayBillApiResult r;
    r.isSuccess = true;
    r.ewayBillNo = std::move(number);
    r.ewayBillDate = std::move(date);
    r.validUpto = std::move(validUpto);
    return r;
}

EwayBillApiResult EwayBillApiResult::failure(std::string message) {
    EwayBillApiResult r;
    r.message = std::move(message);
    return r;
}

EwayBillApiService::EwayBillApiService(QString endpoint, int timeLimitMs)
    : _endpoint(std::move(endpoint)),
      _http(std::make_unique<cloud::HttpTransport>(cloud::HttpLimits{timeLimitMs}, kMaxReplyBytes)) {}

EwayBillApiService::~EwayBillApiService() = default;

// The result is built in order: a decode or parse failure, then a non-2xx status, then a missing
// object, then a false success flag; only past all of these is the bill read.
EwayBillApiResult EwayBillApiService::readReply(int status, const QByteArray& contentType, const QByteArray& body,
                                                const QList<QString>& secrets) {
    // The body is read before the status is looked at: an unreadable body is a format error
    // whatever the status.
    std::optional<Value::Map> reply;
    try {
        const QString text = decodeBody(contentType, body);
        // A blank body leaves reply empty instead of failing as JSON.
        if (!text.trimmed().isEmpty()) {
            const QByteArray utf8 = text.toUtf8();
            const Value parsed = json::parse(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())),
                                             json::Limits{static_cast<size_t>(4 * kMaxReplyBytes), kMaxReplyDepth});
            // A JSON array or scalar is treated like no reply at all.
            if (parsed.isMap()) reply = parsed.asMap();
        }
    } catch (const FormatError&) {
        return EwayBillApiResult::failure(kInvalidJson);
    }

    if (status < 200 || status > 299) {
        if (reply)
            if (auto text = reason(*reply, secrets)) return EwayBillApiResult::failure(*text);
        // For example, a 503 with no readable reason gives "E-Way Bill server error (503).".
        return EwayBillApiResult::failure("E-Way Bill server error (" + std::to_string(status) + ").");
    }
    if (!reply) return EwayBillApiResult::failure(kInvalidResponse);

    const Value& successFlag = reply->get("success");
    // Either a true "success" or a "status" of 1 is enough; a reply with neither fails with the
    // server's reason or the fixed generation message.
    const bool succeeded = (successFlag.isBool() && successFlag.asBool()) || isStatusOne(reply->get("status"));
    if (!succeeded) return EwayBillApiResult::failure(reason(*reply, secrets).value_or(kGenerationFailed));

    std::optional<std::string> number, date, validUpto;
    const Value& data = reply->get("data");
    // Values under "data" take priority; each one still missing is then looked for at the top
    // level of the reply.
    if (data.isMap()) {
        number = firstOf(data.asMap(), "ewayBillNo", "ewayBillNumber");
        date = textOf(data.asMap(), "ewayBillDate");
        validUpto = textOf(data.asMap(), "validUpto");
    }
    if (!number) number = firstOf(*reply, "ewayBillNo", "ewayBillNumber");
    if (!date) date = textOf(*reply, "ewayBillDate");
    if (!validUpto) validUpto = textOf(*reply, "validUpto");
    // These are shown and stored with the bill: a server that echoes the token there must not put it on record.
    for (std::optional<std::string>* text : {&number, &date, &validUpto})
        if (*text) {
            // The cap here is the largest qsizetype, so these values are not shortened, only
            // cleaned of secrets.
            const QString shown = QString::fromStdString(**text);
            **text = cloud::withoutSecrets(shown, secrets, std::numeric_limits<qsizetype>::max()).toStdString();
        }
    return EwayBillApiResult::success(std::move(number), std::move(date), std::move(validUpto));
}

QCoro::Task<EwayBillApiResult> EwayBillApiService::generateEwayBill(QString idToken, Value::Map payload) {
    // Both checks run before any network activity, so an unset backend or a signed-out user never
    // sends a request.
    if (_endpoint.trimmed().isEmpty()) co_return EwayBillApiResult::failure(kNotConnectedMessage);
    if (idToken.trimmed().isEmpty()) co_return EwayBillApiResult::failure(kTokenMissingMessage);

    // A CR or LF in either text could break the request's header lines, so both are refused
    // outright.
    auto hasLineBreak = [](const QString& s) { return s.contains(QChar('\r')) || s.contains(QChar('\n')); };
    // Neither text is quoted in a message: the token is a secret, and the endpoint may carry a key.
    if (hasLineBreak(idToken))
        co_return EwayBillApiResult::failure(std::string(kRequestFailedPrefix) + "the authentication token is malformed.");
    if (hasLineBreak(_endpoint))
        co_return EwayBillApiResult::failure(std::string(kRequestFailedPrefix) +
                                             "the E-Way Bill endpoint setting is malformed.");
    // StrictMode rejects malformed input, and a URL without scheme or host is refused before
    // sending.
    const QUrl url(_endpoint.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) co_return EwayBillApiResult::failure(kInvalidJson);

    // Serialising the payload sits inside the try, so its failures become results too.
    try {
        const std::string body = requestJson(payload);
        const cloud::HttpHeaders headers{
            {"Content-Type", "application/json"},
            {"Accept", "application/json"},
            {"Authorization", "Bearer " + idToken.toUtf8()},
        };
        const cloud::HttpResponse response =
            co_await _http->send("POST", url, headers, QByteArray::fromStdString(body));
        // The transport's secrets go to readReply so that any echoed token is hidden in messages
        // and bill fields.
        co_return readReply(response.status, response.header("Content-Type"), response.body, response.secrets);
    } catch (const cloud::TransportError& e) {
        // An unreachable host and a refused redirect both read as a connection failure; every
        // other transport kind reads as a failed request.
        if (e.kind() == cloud::TransportError::Kind::Unreachable || e.kind() == cloud::TransportError::Kind::Redirect)
            co_return EwayBillApiResult::failure(kConnectPrefix + std::string(e.what()));
        co_return EwayBillApiResult::failure(kRequestFailedPrefix + std::string(e.what()));
    } catch (const std::exception& e) {
        co_return EwayBillApiResult::failure(kRequestFailedPrefix + std::string(e.what()));
    }
}

}  // namespace quorvane::eway
