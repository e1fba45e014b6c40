#include "services/lan_sync/desktop_exchange.h"

#include <qcoro/qcorofuture.h>

#include "util/errors.h"
#include "util/worker.h"

namespace quorvane {

using nestra::Value;

namespace {

// From this size on, a body is parsed on a worker (a few milliseconds of work).
constexpr qsizetype kLargeBody = 256 * 1024;

// A plain function, so that a worker can run it: bodies are up to 10 MB of JSON.
Value parseObject(const QByteArray& body, const json::Limits& limits) {
    if (body.isEmpty()) return Value(Value::Map{});
    Value value = json::parse(std::string_view(body.constData(), static_cast<size_t>(body.size())), limits);
    if (!value.isMap()) throw FormatError(kNotAnObject);
    return value;
}

}  // namespace

QFuture<Value> startParsingObject(QByteArray body, json::Limits limits) {
    return onWorkerIf(body.size() >= kLargeBody, [body, limits] { return parseObject(body, limits); });
}

QCoro::Task<ExchangeRequest> DesktopExchange::read(LanPeer, QByteArray body, json::Limits limits) {
    QFuture<Value> parsing = startParsingObject(std::move(body), limits);
    // Named: g++ 12 destroys a temporary that lives across the suspension of a co_await twice.
    Value value = co_await parsing;
    co_return ExchangeRequest{std::move(value), {}};
}

std::optional<std::string> DesktopExchange::resultText(const Value&) const { return std::nullopt; }

}  // namespace quorvane
