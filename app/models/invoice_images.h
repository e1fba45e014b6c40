// The company logo and signature as an invoice carries them: an image text (Base64 of the file's
// bytes, the same behind a "data:image…," header, in the URL-safe alphabet or without padding, or
// a file path) and the decoded bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "object/value.h"

namespace quorvane {

// The image bytes an image text stands for, or none (empty text, text that is neither Base64 nor
// the path of an existing non-empty file). Never throws: a failure is logged and gives none.
std::optional<nestra::Value::Bytes> readImageBytes(std::string_view text);

// Stored image bytes: a byte list as it is, or a list of whole numbers 0..255 (what a JSON round
// trip through sync or backup leaves) copied into bytes. Null gives none. Any other value raises a
// FormatError.
std::optional<nestra::Value::Bytes> storedImageBytes(const nestra::Value& value);

// An image value as a record or company holds it, read off the stored value for the document's
// image loader: a byte array as it is; any list with each element's text form read as a whole
// number (unreadable ones 0) and kept to its low eight bits; any other value as its text form
// (null as the empty text), which may be Base64, a data URL, an http(s) address or a file path.
struct StoredImage {
    enum class Form { Text, Bytes, ByteList };

    Form form = Form::Text;
    std::vector<uint8_t> bytes;  // Bytes and ByteList
    std::string text;            // Text
    std::string error;           // why the value could not be read; empty when it could

    static StoredImage of(const nestra::Value& value);
};

}  // namespace quorvane
