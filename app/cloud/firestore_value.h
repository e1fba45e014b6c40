// Store values to and from the document service's typed JSON values
// ({"stringValue": "a"}, {"integerValue": "5"}, {"timestampValue": "..."}, {"mapValue": ...}).
#pragma once

#include "cloud/json_support.h"
#include "object/value.h"

namespace quorvane::cloud {

// Throws ArgumentError for what the service cannot hold: non-finite numbers, map keys that are
// not texts, texts that are not UTF-8, integers beyond 64 bits, reference lists.
Json toFirestoreValue(const nestra::Value& value);
Json toFirestoreFields(const nestra::Value::Map& fields);  // {"name": {typed value}, ...}

// Throws FormatError for a malformed value. Time stamps become local date-times (microsecond
// precision); references become their path texts; geo points maps {latitude, longitude}.
nestra::Value fromFirestoreValue(const Json& value);
nestra::Value::Map fromFirestoreFields(const Json& fields);

}  // namespace quorvane::cloud
