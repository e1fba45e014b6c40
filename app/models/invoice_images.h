// The company logo and signature as an invoice carries them: an image text (Base64 of the file's
// bytes, the same behind a "data:image…," header, in the URL-safe alphabet or without padding, or
// a file path) and the decoded bytes.
#pragma once

#include <optional>
#include <string_view>

#include "object/value.h"

namespace quorvane {

// The image bytes an image text stands for, or none (empty text, text that is neither Base64 nor
// the path of an existing non-empty file). Never throws: a failure is logged and gives none.
std::optional<nestra::Value::Bytes> readImageBytes(std::string_view text);

// Stored image bytes: a byte list as it is, or a list of whole numbers 0..255 (what a JSON round
// trip through sync or backup leaves) copied into bytes. Null gives none. Any other value raises a
// FormatError.
std::optional<nestra::Value::Bytes> storedImageBytes(const nestra::Value& value);

}  // namespace quorvane
