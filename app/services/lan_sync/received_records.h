// Records as LAN sync receives them: the text each came in and the digest of that text, decoded
// only when a merge asks for them. The desktop receives a push batch this way, a device the
// pages of the desktop's snapshot; records passed in as values (tests, a one-shot payload) come
// decoded and carry no digest.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include "object/value.h"
#include "util/json_split.h"

namespace quorvane {

// A list of received records. The records that came as text are kept as the split found them
// (where each stands in its message, and its digest), the message shared by all of them; a list
// appended from several pages holds several messages. So a record costs a few dozen bytes however
// small it is, and the split's list is taken over without a copy.
class ReceivedList {
public:
    ReceivedList() = default;

    size_t size() const { return _records.size(); }
    bool empty() const { return _records.empty(); }
    // Whether record `i` came as text (else it came decoded, see value()).
    bool isText(size_t i) const { return _messageOf(i) != kDecoded; }
    // The digest of record `i`'s text; none for a record that came decoded.
    std::optional<json::TextDigest> digest(size_t i) const {
        return isText(i) ? std::optional<json::TextDigest>(_records[i].digest) : std::nullopt;
    }
    // The text of record `i` (empty for one that came decoded), the limits for decoding it, and
    // the message that holds it (null for a decoded one).
    std::string_view text(size_t i) const;
    const json::Limits& limits(size_t i) const;
    const QByteArray& message(size_t i) const;
    // Record `i` when it came decoded, else null.
    const nestra::Value& value(size_t i) const;

    // The records of `other` after these.
    void append(ReceivedList other);

private:
    friend ReceivedList receivedValues(const nestra::Value& list);
    friend ReceivedList receivedTexts(const QByteArray& text, std::vector<json::ElementText> elements,
                                      const json::Limits& limits);
    static constexpr uint32_t kDecoded = UINT32_MAX;
    struct Message {
        QByteArray text;
        json::Limits limits;
    };
    // The records from `first` up to the next run's first came in message `message`; those of a
    // run marked kDecoded came decoded, each element's offset the place of its value in _values.
    struct Run {
        size_t first;
        uint32_t message;
    };
    uint32_t _messageOf(size_t i) const;

    std::vector<Message> _messages;
    std::vector<json::ElementText> _records;
    std::vector<Run> _runs;
    std::vector<nestra::Value> _values;
};

// The elements of `list` (any list kind) as records that came decoded.
ReceivedList receivedValues(const nestra::Value& list);
// The elements of a split list of `text` (which they must lie within: a FormatError otherwise).
ReceivedList receivedTexts(const QByteArray& text, std::vector<json::ElementText> elements, const json::Limits& limits);

// 0, 1, ... count - 1: every position of a list of `count` records.
std::vector<size_t> everyPosition(size_t count);

// The records at `positions` of `records`, decoded, in that order. Records that came as text
// are parsed, large amounts on workers in parallel; a malformed one raises a FormatError.
QCoro::Task<std::vector<nestra::Value>> decodeRecords(const ReceivedList& records, std::vector<size_t> positions);

// A record that a device pushed, with the digest of the text it went as.
struct SentRecord {
    json::TextDigest digest;
    nestra::Value record;
};

// A SyncPayload as received: its members (`version`, `uid`, ...) and, for each of the four
// collections that came as a list, its records. A device's snapshot also carries what the device
// pushed in the same run (sent()), so that its apply can pass by what comes back as it went.
class ReceivedPayload {
public:
    ReceivedPayload() = default;
    // Every record decoded: a payload that came as a value. A member that is not a list stays a
    // member (as a payload's check of its lists wants it).
    ReceivedPayload(const nestra::Value& payload);  // NOLINT: a value is a received payload

    // The members other than the collections' lists.
    const nestra::Value& fields() const { return _fields; }
    void setField(std::string_view name, nestra::Value value);
    // The collection's records, or null when the payload has no list under its name.
    const ReceivedList* list(std::string_view collection) const;
    void setList(std::string_view collection, ReceivedList records);

    // The payload as a value, every record decoded (on the loop: for tests and small payloads).
    nestra::Value toValue() const;

    // The records of `collection` pushed in the same run (none unless set).
    const std::vector<SentRecord>& sent(std::string_view collection) const;
    void setSent(std::string_view collection, std::vector<SentRecord> records);

private:
    nestra::Value _fields = nestra::Value::Map{};
    std::vector<std::pair<std::string, ReceivedList>> _lists;
    std::vector<std::pair<std::string, std::vector<SentRecord>>> _sent;
};

}  // namespace quorvane
