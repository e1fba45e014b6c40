#include "services/lan_sync/received_records.h"

#include <algorithm>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "models/sync_payload.h"
#include "util/errors.h"
#include "util/worker.h"

namespace quorvane {

using nestra::Value;

namespace {

// Texts decoded by one worker job; a few of them run at once. Below kOnWorkerBytes in all, the
// records are decoded at once on the caller's thread (a trip to a worker would cost more).
constexpr size_t kJobBytes = size_t{1} << 20;
constexpr size_t kOnWorkerBytes = 256 * 1024;

// Records of one decoding job: their texts (kept alive with the messages that hold them), the
// limits they share, and where each value goes.
struct DecodeJob {
    std::vector<QByteArray> messages;
    std::vector<std::string_view> texts;
    json::Limits limits;
    std::vector<size_t> places;
    size_t bytes = 0;
};

std::vector<Value> runJob(const DecodeJob& job) { return json::parseEach(job.texts, job.limits); }

// Made outside the coroutine (GCC 12 mishandles lambdas made inside one).
QFuture<std::vector<Value>> startJob(DecodeJob job) {
    return onWorker([job = std::move(job)] { return runJob(job); });
}

}  // namespace

ReceivedList receivedValues(const Value& list) {
    ReceivedList records;
    if (!list.isAnyList()) return records;
    const Value::List values = list.toList();
    records.reserve(values.size());
    for (const Value& value : values) records.push_back(ReceivedRecord{QByteArray(), {}, {}, value});
    return records;
}

ReceivedList receivedTexts(const QByteArray& text, const std::vector<json::ElementText>& elements,
                           const json::Limits& limits) {
    ReceivedList records;
    records.reserve(elements.size());
    for (const json::ElementText& element : elements) records.push_back(ReceivedRecord{text, element, limits, Value()});
    return records;
}

std::vector<size_t> everyPosition(size_t count) {
    std::vector<size_t> positions(count);
    for (size_t i = 0; i < count; ++i) positions[i] = i;
    return positions;
}

QCoro::Task<std::vector<Value>> decodeRecords(const ReceivedList& records, std::vector<size_t> positions) {
    std::vector<Value> out(positions.size());
    std::vector<DecodeJob> jobs;
    size_t total = 0;
    for (size_t slot = 0; slot < positions.size(); ++slot) {
        const ReceivedRecord& record = records.at(positions[slot]);
        if (!record.isText()) {
            out[slot] = record.value;
            continue;
        }
        const size_t length = record.element.length;
        if (jobs.empty() || jobs.back().bytes >= kJobBytes || jobs.back().limits.maxDepth != record.limits.maxDepth ||
            jobs.back().limits.maxBytes != record.limits.maxBytes)
            jobs.push_back(DecodeJob{{}, {}, record.limits, {}, 0});
        DecodeJob& job = jobs.back();
        if (job.messages.empty() || job.messages.back().constData() != record.text.constData())
            job.messages.push_back(record.text);
        if (record.element.offset > static_cast<size_t>(record.text.size()) ||
            length > static_cast<size_t>(record.text.size()) - record.element.offset)
            throw FormatError("Invalid JSON: a record lies outside its message");
        job.texts.emplace_back(record.text.constData() + record.element.offset, length);
        job.places.push_back(slot);
        job.bytes += length;
        total += length;
    }
    if (total < kOnWorkerBytes) {
        for (const DecodeJob& job : jobs) {
            std::vector<Value> values = runJob(job);
            for (size_t i = 0; i < values.size(); ++i) out[job.places[i]] = std::move(values[i]);
        }
        co_return out;
    }
    // All started before any is awaited, so that they run side by side.
    std::vector<QFuture<std::vector<Value>>> running;
    running.reserve(jobs.size());
    for (const DecodeJob& job : jobs) running.push_back(startJob(job));
    std::exception_ptr failure;
    for (size_t j = 0; j < jobs.size(); ++j) {
        try {
            std::vector<Value> values = co_await running[j];
            for (size_t i = 0; i < values.size(); ++i) out[jobs[j].places[i]] = std::move(values[i]);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    co_return out;
}

ReceivedPayload::ReceivedPayload(const Value& payload) {
    if (!payload.isMap()) {
        _fields = payload;
        return;
    }
    Value::Map fields = payload.asMap();
    for (std::string_view name : SyncPayload::kCollections) {
        const Value& list = payload[name];
        if (!list.isAnyList()) continue;
        _lists.emplace_back(std::string(name), receivedValues(list));
        fields.set(name, Value(Value::List{}));
    }
    _fields = Value(std::move(fields));
}

void ReceivedPayload::setField(std::string_view name, Value value) {
    Value::Map fields = _fields.isMap() ? _fields.asMap() : Value::Map{};
    fields.set(name, std::move(value));
    _fields = Value(std::move(fields));
}

const ReceivedList* ReceivedPayload::list(std::string_view collection) const {
    for (const auto& [name, records] : _lists)
        if (name == collection) return &records;
    return nullptr;
}

void ReceivedPayload::setList(std::string_view collection, ReceivedList records) {
    // The member holds its place among the fields; the records are kept beside them.
    if (!_fields.isMap() || !_fields.asMap().contains(collection)) setField(collection, Value(Value::List{}));
    for (auto& [name, list] : _lists) {
        if (name != collection) continue;
        list = std::move(records);
        return;
    }
    _lists.emplace_back(std::string(collection), std::move(records));
}

Value ReceivedPayload::toValue() const {
    if (!_fields.isMap()) return _fields;
    Value::Map whole = _fields.asMap();
    for (const auto& [name, records] : _lists) {
        Value::List values;
        values.reserve(records.size());
        for (const ReceivedRecord& record : records) {
            if (!record.isText()) {
                values.push_back(record.value);
                continue;
            }
            const std::string_view text(record.text.constData() + record.element.offset, record.element.length);
            values.push_back(json::parse(text, record.limits));
        }
        whole.set(name, Value(std::move(values)));
    }
    return Value(std::move(whole));
}

}  // namespace quorvane
