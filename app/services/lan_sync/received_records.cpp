/*
 * Keeps the records of a received list either as spans of the messages they arrived in or as
 * values already decoded, and turns them into values when a merge needs them. A ReceivedList holds
 * its records in order, split into runs: each run starts at a record index and names one message,
 * or kDecoded, in which case a record's offset indexes the list's values instead of a message's
 * text. receivedTexts and receivedValues each make a list of one run, append joins lists page by
 * page, and decodeRecords parses chosen records, on workers when they are large. ReceivedPayload
 * keeps a request's other fields with each collection's member emptied and its records beside it.
 */
#include "services/lan_sync/received_records.h"

#include <algorithm>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "models/sync_payload.h"
#include "util/errors.h"
#include "util/loop_turns.h"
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
    // places[k] is the slot of decodeRecords' output that the value of texts[k] fills.
    std::vector<size_t> places;
    size_t bytes = 0;
};

// decodeRecords pairs the i-th value returned here with places[i].
std::vector<Value> runJob(const DecodeJob& job) { return json::parseEach(job.texts, job.limits); }

// Made outside the coroutine (GCC 12 mishandles lambdas made inside one).
QFuture<std::vector<Value>> startJob(DecodeJob job) {
    // The job is moved into the task, so the worker holds its own copies of the messages its views
    // point into.
    return onWorker([job = std::move(job)] { return runJob(job); });
}

}  // namespace

// Finds the run holding record i: the last run whose first index is at most i. Example: with runs
// starting at 0, 10 and 25, record 12 takes the second run's message. A single run skips the
// search.
uint32_t ReceivedList::_messageOf(size_t i) const {
    if (_runs.size() == 1) return _runs.front().message;
    const auto after = std::upper_bound(_runs.begin(), _runs.end(), i, [](size_t at, const Run& run) { return at < run.first; });
    return std::prev(after)->message;
}

std::string_view ReceivedList::text(size_t i) const {
    const uint32_t message = _messageOf(i);
    // A record decoded in place has no text: an empty view.
    if (message == kDecoded) return {};
    return {_messages[message].text.constData() + _records[i].offset, _records[i].length};
}

const json::Limits& ReceivedList::limits(size_t i) const {
    static const json::Limits none;
    const uint32_t message = _messageOf(i);
    return message == kDecoded ? none : _messages[message].limits;
}

const QByteArray& ReceivedList::message(size_t i) const {
    static const QByteArray none;
    const uint32_t message = _messageOf(i);
    return message == kDecoded ? none : _messages[message].text;
}

const Value& ReceivedList::value(size_t i) const {
    // A text record has no value here, only Value::null(); isText tells which applies.
    return _messageOf(i) == kDecoded ? _values[_records[i].offset] : Value::null();
}

void ReceivedList::append(ReceivedList other) {
    if (_records.empty()) {
        *this = std::move(other);
        return;
    }
    // The counts before appending are the shifts for the other list: its run starts move by
    // `records`, its message indexes by `messages`, and its decoded offsets by `values`.
    const size_t records = _records.size(), values = _values.size();
    const auto messages = static_cast<uint32_t>(_messages.size());
    // Grown by half at least: a list appended page by page must not be copied whole per page.
    if (_records.capacity() < records + other._records.size())
        _records.reserve(std::max(records + other._records.size(), records + records / 2));
    for (size_t r = 0; r < other._runs.size(); ++r) {
        const Run& run = other._runs[r];
        const bool decoded = run.message == kDecoded;
        const size_t end = r + 1 < other._runs.size() ? other._runs[r + 1].first : other._records.size();
        for (size_t i = run.first; i < end; ++i) {
            json::ElementText element = other._records[i];
            // Example: with 3 values here, the other list's decoded record at offset 2 points at
            // value 5 afterwards.
            if (decoded) element.offset += values;
            _records.push_back(element);
        }
        // Example: with 10 records and 2 messages here, the other list's run {0, message 1}
        // becomes {10, message 3}.
        _runs.push_back(Run{run.first + records, decoded ? kDecoded : run.message + messages});
    }
    // Messages and values keep their order when appended, so the shifted indexes land on them.
    _messages.insert(_messages.end(), std::make_move_iterator(other._messages.begin()),
                     std::make_move_iterator(other._messages.end()));
    _values.insert(_values.end(), std::make_move_iterator(other._values.begin()), std::make_move_iterator(other._values.end()));
}

ReceivedList receivedValues(const Value& list) {
    ReceivedList records;
    // Anything but a list gives an empty list with no runs.
    if (!list.isAnyList()) return records;
    records._values = list.toList();
    records._records.resize(records._values.size());
    // Each record's offset is its value's index, and all records share one kDecoded run.
    for (size_t i = 0; i < records._records.size(); ++i) records._records[i].offset = i;
    records._runs.push_back(ReceivedList::Run{0, ReceivedList::kDecoded});
    return records;
}

ReceivedList receivedTexts(const QByteArray& text, std::vector<json::ElementText> elements, const json::Limits& limits) {
    const auto size = static_cast<size_t>(text.size());
    // Checked before the elements are taken: text() later reads a message at offset and length
    // with no bounds check. The length is compared with size - offset, which cannot wrap since
    // offset ≤ size is tested first.
    for (const json::ElementText& element : elements)
        if (element.offset > size || element.length > size - element.offset)
            throw FormatError("Invalid JSON: a record lies outside its message");
    ReceivedList records;
    records._messages.push_back(ReceivedList::Message{text, limits});
    records._records = std::move(elements);
    records._runs.push_back(ReceivedList::Run{0, 0});
    return records;
}

std::vector<size_t> everyPosition(size_t count) {
    std::vector<size_t> positions(count);
    for (size_t i = 0; i < count; ++i) positions[i] = i;
    return positions;
}

// Returns the values of the records at `positions`, in that order; a position past the list throws
// FormatError. Decoded records are copied; text records are gathered into jobs and parsed here or
// on workers, depending on their total size.
QCoro::Task<std::vector<Value>> decodeRecords(const ReceivedList& records, std::vector<size_t> positions) {
    std::vector<Value> out(positions.size());
    std::vector<DecodeJob> jobs;
    size_t total = 0;
    LoopTurns turns;
    for (size_t slot = 0; slot < positions.size(); ++slot) {
        if (turns.due()) co_await turns.yield();
        const size_t at = positions[slot];
        if (at >= records.size()) throw FormatError("Invalid JSON: no record at that place");
        if (!records.isText(at)) {
            out[slot] = records.value(at);
            continue;
        }
        const std::string_view text = records.text(at);
        const json::Limits& limits = records.limits(at);
        // A new job starts when there is none, when the last one has already reached kJobBytes (so
        // a job may pass it by one record), or when the limits differ, since each job parses all
        // its texts under one set of limits.
        if (jobs.empty() || jobs.back().bytes >= kJobBytes || jobs.back().limits.maxDepth != limits.maxDepth ||
            jobs.back().limits.maxBytes != limits.maxBytes)
            jobs.push_back(DecodeJob{{}, {}, limits, {}, 0});
        DecodeJob& job = jobs.back();
        const QByteArray& message = records.message(at);
        // A message is added only when it differs from the job's last one, so consecutive records
        // of one message share a single copy.
        if (job.messages.empty() || job.messages.back().constData() != message.constData()) job.messages.push_back(message);
        job.texts.push_back(text);
        job.places.push_back(slot);
        job.bytes += text.size();
        total += text.size();
    }
    // Below kOnWorkerBytes in all, every job runs here at once, without yielding.
    if (total < kOnWorkerBytes) {
        for (const DecodeJob& job : jobs) {
            std::vector<Value> values = runJob(job);
            for (size_t i = 0; i < values.size(); ++i) out[job.places[i]] = std::move(values[i]);
        }
        co_return out;
    }
    // The caller's list and positions are not needed on the workers; a job's texts lie within the
    // messages it holds.
    // All started before any is awaited, so that they run side by side.
    std::vector<QFuture<std::vector<Value>>> running;
    running.reserve(jobs.size());
    for (const DecodeJob& job : jobs) running.push_back(startJob(job));
    // Every job is awaited even after another has failed; the first failure is rethrown once all
    // have finished.
    std::exception_ptr failure;
    for (size_t j = 0; j < jobs.size(); ++j) {
        try {
            std::vector<Value> values = co_await running[j];
            for (size_t i = 0; i < values.size(); ++i) {
                if (turns.due()) co_await turns.yield();
                out[jobs[j].places[i]] = std::move(values[i]);
            }
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    co_return out;
}

// A payload that is not a map is kept whole as the fields. For a map, each collection member that
// is a list moves into _lists as decoded values, and its member becomes an empty list that keeps
// its place.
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
    // Fields that are not a map are replaced by a map holding only this field.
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

// Both lookups are linear over the collections set; an absent one gives a shared empty vector.
const std::vector<SentRecord>& ReceivedPayload::sent(std::string_view collection) const {
    static const std::vector<SentRecord> none;
    for (const auto& [name, records] : _sent)
        if (name == collection) return records;
    return none;
}

void ReceivedPayload::setSent(std::string_view collection, std::vector<SentRecord> records) {
    for (auto& [name, list] : _sent) {
        if (name != collection) continue;
        list = std::move(records);
        return;
    }
    _sent.emplace_back(std::string(collection), std::move(records));
}

// Rebuilds the whole payload: each kept list fills its emptied member, its text records parsed
// under their own limits and its decoded ones copied.
Value ReceivedPayload::toValue() const {
    if (!_fields.isMap()) return _fields;
    Value::Map whole = _fields.asMap();
    for (const auto& [name, records] : _lists) {
        Value::List values;
        values.reserve(records.size());
        for (size_t i = 0; i < records.size(); ++i)
            values.push_back(records.isText(i) ? json::parse(records.text(i), records.limits(i)) : records.value(i));
        whole.set(name, Value(std::move(values)));
    }
    return Value(std::move(whole));
}

}  // namespace quorvane
