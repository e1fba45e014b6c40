/*
 * Turns an image as an invoice or company holds it into bytes. readImageBytes tries an image text
 * as Base64 first and then as a file path, and logs rather than throws. storedImageBytes reads a
 * stored byte value strictly and throws on anything else. StoredImage::of reads any stored value
 * leniently, records an error instead of throwing, and notes which form the value had.
 */
#include "models/invoice_images.h"

#include <exception>
#include <string>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "util/errors.h"
#include "util/log.h"
#include "util/number_text.h"
#include "util/text.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

namespace {

// Only the text is lower-cased, so the prefix must be given in lower case; "Data:Image/png"
// matches "data:image".
bool startsWithLowerCased(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<Value::Bytes> readImageBytes(std::string_view text) {
    try {
        std::string source = trimText(text);
        if (source.empty()) return std::nullopt;
        if (startsWithLowerCased(source, "data:image")) {
            const size_t comma = source.find(',');
            if (comma != std::string::npos) source = source.substr(comma + 1);
        }
        std::string candidate;
        // The extra room is for the up to three '=' that padding may add below.
        candidate.reserve(source.size() + 3);
        for (char c : source) {
            if (isAsciiSpace(c)) continue;
            // Maps the URL-safe alphabet onto the standard one and drops whitespace, so
            // line-wrapped Base64 decodes too.
            candidate += c == '-' ? '+' : c == '_' ? '/' : c;
        }
        if (!candidate.empty()) {
            while (candidate.size() % 4 != 0) candidate += '=';
            const auto decoded = QByteArray::fromBase64Encoding(
                QByteArray::fromRawData(candidate.data(), static_cast<qsizetype>(candidate.size())),
                QByteArray::AbortOnBase64DecodingErrors);
            // A path such as "/tmp/logo.png" holds '.', which is outside the Base64 alphabet, so
            // the strict decode fails and the text is tried as a file below; a text that decodes
            // to nothing also falls through.
            if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
                log::line("Base64 decode failed, trying file path: the text is not Base64");
            } else if (!decoded.decoded.isEmpty()) {
                log::line("IMAGE BASE64 SUCCESS: " + std::to_string(decoded.decoded.size()) + " bytes");
                return Value::Bytes(decoded.decoded.begin(), decoded.decoded.end());
            }
        }
        std::string path = source;
        if (path.rfind("file://", 0) == 0) path = path.substr(7);
        const QString filePath = QString::fromStdString(path);
        const QFileInfo info(filePath);
        // Missing files, empty files and directories give none.
        if (info.isFile() && info.size() > 0) {
            QFile file(filePath);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = file.readAll();
                if (!bytes.isEmpty()) {
                    log::line("IMAGE FILE SUCCESS: " + std::to_string(bytes.size()) + " bytes");
                    return Value::Bytes(bytes.begin(), bytes.end());
                }
            }
        }
    } catch (const std::exception& e) {
        log::line(std::string("Image read error: ") + e.what());
    }
    return std::nullopt;
}

// This reader is strict, where StoredImage::of is lenient: a single element that is not an int in
// 0..255 fails the whole value.
std::optional<Value::Bytes> storedImageBytes(const Value& value) {
    if (value.isNull()) return std::nullopt;
    if (value.isBytes()) return value.asBytes();
    if (!value.isAnyList()) throw FormatError("Image bytes are not a byte list: " + value.typeName());
    const Value::List entries = value.toList();
    Value::Bytes bytes;
    bytes.reserve(entries.size());
    for (const Value& e : entries) {
        if (!e.isInt() || e.asInt() < 0 || e.asInt() > 255) {
            throw FormatError("Image bytes hold a value that is not a byte.");
        }
        bytes.push_back(static_cast<uint8_t>(e.asInt()));
    }
    return bytes;
}

StoredImage StoredImage::of(const Value& value) {
    StoredImage image;
    try {
        if (value.isBytes()) {
            image.form = Form::Bytes;
            image.bytes = value.asBytes();
        } else if (value.isAnyList()) {
            image.form = Form::ByteList;
            for (const Value& element : value.toList()) {
                // Unlike storedImageBytes, this accepts a text element such as "12". An unreadable
                // element becomes 0, and 300 keeps only its low eight bits, 44.
                const auto n = parseWholeNumber(textForm(element)).value_or(0);
                image.bytes.push_back(static_cast<uint8_t>(n & 0xFF));
            }
        } else {
            image.text = textOrEmpty(value);
        }
    } catch (const std::exception& e) {
        image.bytes.clear();
        image.error = e.what();
    }
    return image;
}

}  // namespace quorvane
