// Records as LAN sync receives them: the text each came in and the digest of that text, decoded
// only when a merge asks for them. The desktop receives a push batch this way, a device the
// pages of the desktop's snapshot; records passed in as values (tests, a one-shot payload) come
// decoded and carry no digest.
#pragma once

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

struct ReceivedRecord {
    // The message the record came in (shared by its records); null for a record that came decoded.
    QByteArray text;
    json::ElementText element;
    json::Limits limits;  // for decoding it within its message
    nestra::Value value;  // the record, when it came decoded

    bool isText() const { return !text.isNull(); }
    std::optional<json::TextDigest> digest() const {
        return isText() ? std::optional<json::TextDigest>(element.digest) : std::nullopt;
    }
};

using ReceivedList = std::vector<ReceivedRecord>;

// The elements of `list` (any list kind) as records that came decoded.
ReceivedList receivedValues(const nestra::Value& list);
// The elements of a split list of `text`.
ReceivedList receivedTexts(const QByteArray& text, const std::vector<json::ElementText>& elements,
                           const json::Limits& limits);

// 0, 1, ... count - 1: every position of a list of `count` records.
std::vector<size_t> everyPosition(size_t count);

// The records at `positions` of `records`, decoded, in that order. Records that came as text
// are parsed, large amounts on workers in parallel; a malformed one raises a FormatError.
QCoro::Task<std::vector<nestra::Value>> decodeRecords(const ReceivedList& records, std::vector<size_t> positions);

// A SyncPayload as received: its members (`version`, `uid`, ...) and, for each of the four
// collections that came as a list, its records.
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

private:
    nestra::Value _fields = nestra::Value::Map{};
    std::vector<std::pair<std::string, ReceivedList>> _lists;
};

}  // namespace quorvane
