// JSON of the services' replies and requests. Replies are outside input: nesting is limited and
// every parse error becomes a FormatError with a clear message.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::cloud {

using Json = nlohmann::ordered_json;

// Deeper nesting than this in a reply is refused.
constexpr int kMaxJsonDepth = 64;

// Parses a reply; throws FormatError("<what> could not be read: ...").
Json parseJson(const QByteArray& bytes, const char* what);

// Serialises a request body (texts must be valid UTF-8; the callers check).
QByteArray toBytes(const Json& json);

inline QString qstr(const std::string& s) { return QString::fromStdString(s); }
inline std::string sstr(const QString& s) { return s.toStdString(); }

// The text under key when it is a string, else none.
std::optional<std::string> stringAt(const Json& object, const char* key);

// RFC 3339 time stamps ("2025-03-05T03:37:00.123456Z", offsets allowed, fractions up to
// nanoseconds, truncated to microseconds) to and from microseconds since the epoch.
std::optional<int64_t> parseRfc3339(std::string_view text);
std::string formatRfc3339(int64_t microsSinceEpoch);

}  // namespace quorvane::cloud
