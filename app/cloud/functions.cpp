#include "cloud/functions.h"

#include <QRegularExpression>
#include <QUrl>
#include <cmath>

#include "cloud/auth.h"
#include "cloud/http_transport.h"
#include "cloud/json_support.h"
#include "cloud/service_support.h"

namespace quorvane::cloud {

namespace {

using nestra::Value;

constexpr const char* kInt64Type = "type.googleapis.com/google.protobuf.Int64Value";
constexpr const char* kUInt64Type = "type.googleapis.com/google.protobuf.UInt64Value";
// Integers beyond this lose precision as JSON numbers, so they travel as typed texts.
constexpr int64_t kMaxSafeInteger = (int64_t{1} << 53) - 1;

std::unique_ptr<Functions>& instanceSlot() {
    static std::unique_ptr<Functions> functions;
    return functions;
}

[[noreturn]] void unsupported(const std::string& why) {
    throw ArgumentError("This value cannot be sent to a cloud function: " + why + ".");
}

Json encodeInteger(int64_t i) {
    if (i > kMaxSafeInteger || i < -kMaxSafeInteger) return Json{{"@type", kInt64Type}, {"value", std::to_string(i)}};
    return i;
}

Json encode(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return value.asBool();
    case Value::Kind::Int: return encodeInteger(value.asInt());
    case Value::Kind::Double:
        if (!std::isfinite(value.asDouble())) unsupported("numbers must be finite");
        return value.asDouble();
    case Value::Kind::String:
        if (!nestra::isValidUtf8(value.asString())) unsupported("a text is not valid UTF-8");
        return value.asString();
    case Value::Kind::IntList:
    case Value::Kind::DoubleList:
    case Value::Kind::BoolList:
    case Value::Kind::StringList:
    case Value::Kind::List: {
        Json list = Json::array();
        for (const Value& element : value.toList()) list.push_back(encode(element));
        return list;
    }
    case Value::Kind::Map: {
        Json object = Json::object();
        for (const auto& [key, element] : value.asMap()) {
            if (!key.isString()) unsupported("map keys must be texts");
            if (!nestra::isValidUtf8(key.asString())) unsupported("a text is not valid UTF-8");
            object[key.asString()] = encode(element);
        }
        return object;
    }
    default: unsupported(value.typeName() + " has no JSON form");
    }
}

Value decode(const Json& json) {
    switch (json.type()) {
    case Json::value_t::null: return Value();
    case Json::value_t::boolean: return Value(json.get<bool>());
    case Json::value_t::number_integer: return Value(static_cast<long long>(json.get<int64_t>()));
    case Json::value_t::number_unsigned: {
        const uint64_t u = json.get<uint64_t>();
        if (u <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<long long>(u));
        return Value(static_cast<double>(u));
    }
    case Json::value_t::number_float: return Value(json.get<double>());
    case Json::value_t::string: return Value(json.get<std::string>());
    case Json::value_t::array: {
        Value::List list;
        list.reserve(json.size());
        for (const auto& element : json) list.push_back(decode(element));
        return Value(std::move(list));
    }
    case Json::value_t::object: {
        const auto type = stringAt(json, "@type");
        if (type && (*type == kInt64Type || *type == kUInt64Type)) {
            const QString text = qstr(stringAt(json, "value").value_or(std::string()));
            bool ok = false;
            const qlonglong i = text.toLongLong(&ok);
            if (ok) return Value(static_cast<long long>(i));
            const double d = text.toDouble(&ok);
            if (ok && std::isfinite(d)) return Value(d);
            throw FunctionsError(QString::fromUtf8("internal"), QString::fromUtf8("A cloud function sent an unreadable number."));
        }
        Value::Map map;
        for (const auto& [key, element] : json.items()) map.set(key, decode(element));
        return Value(std::move(map));
    }
    default: throw FunctionsError(QString::fromUtf8("internal"), QString::fromUtf8("A cloud function sent an unreadable value."));
    }
}

}  // namespace

Functions& Functions::instance() {
    auto& slot = instanceSlot();
    if (!slot) slot = std::make_unique<Functions>(Config::current(), &Auth::instance());
    return *slot;
}

void Functions::install(std::unique_ptr<Functions> functions) { instanceSlot() = std::move(functions); }

Functions::Functions(Config config, Auth* auth)
    : _config(std::move(config)), _auth(auth), _http(std::make_unique<HttpTransport>(_config.requestTimeoutMs)) {}

Functions::~Functions() = default;

void Functions::requireConfigured() const {
    if (_config.endpoints.functions.isEmpty() &&
        (_config.project.projectId.isEmpty() || _config.functionsRegion.isEmpty())) {
        throw FunctionsError(kNotConfigured, QString::fromUtf8("The cloud project is not configured (no project id in "
                                                            "the config file), so cloud functions cannot be called."));
    }
}

QCoro::Task<Value> Functions::call(QString name, Value::Map data) {
    requireConfigured();
    static const QRegularExpression validName(QString::fromUtf8("^[A-Za-z][A-Za-z0-9_-]{0,62}$"));
    if (!validName.match(name).hasMatch()) {
        throw ArgumentError("\"" + name.toStdString() + "\" is not a cloud function name.");
    }
    Json body = Json::object();
    body["data"] = encode(Value(std::move(data)));

    HttpHeaders headers;
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    std::optional<QByteArray> authorization;
    try {
        authorization = co_await bearerToken(_auth);
    } catch (const AuthError& e) {
        throw FunctionsError(QString::fromUtf8("unauthenticated"), e.message());
    }
    if (authorization) headers.append(qMakePair(QByteArray("Authorization"), *authorization));

    HttpResponse response;
    try {
        response = co_await _http->send("POST", QUrl(_config.functionsUrl() + "/" + name), headers, toBytes(body));
    } catch (const TransportError& e) {
        throw FunctionsError(e.kind() == TransportError::Kind::Timeout ? QString::fromUtf8("deadline-exceeded")
                                                                       : QString::fromUtf8("unavailable"),
                             "The cloud function could not be reached: " + QString::fromStdString(e.what()));
    }

    Json reply;
    bool readable = true;
    try {
        reply = parseJson(response.body, "The cloud function's reply");
    } catch (const FormatError&) {
        readable = false;
    }
    const Json* error = nullptr;
    if (readable && reply.is_object()) {
        const auto it = reply.find("error");
        if (it != reply.end() && it->is_object()) error = &*it;
    }
    if (response.status != 200 || error) {
        // The function's own error names its status and, possibly, a message; without one the
        // HTTP status decides the code and the message stays empty.
        QString code = codeFromHttpStatus(response.status);
        QString message;
        if (error) {
            if (auto status = stringAt(*error, "status"); status && !status->empty()) code = codeFromStatus(qstr(*status));
            if (auto text = stringAt(*error, "message")) message = qstr(*text).left(2000);
        }
        if (code == QLatin1String("ok") || code == QLatin1String("unknown")) code = QString::fromUtf8("internal");
        throw FunctionsError(code, message);
    }
    if (!readable || !reply.is_object()) {
        throw FunctionsError(QString::fromUtf8("internal"), QString::fromUtf8("The cloud function sent an unreadable reply."));
    }
    auto result = reply.find("result");
    if (result == reply.end()) result = reply.find("data");
    if (result == reply.end()) {
        throw FunctionsError(QString::fromUtf8("internal"), QString::fromUtf8("The cloud function's reply holds no result."));
    }
    co_return decode(*result);
}

}  // namespace quorvane::cloud
