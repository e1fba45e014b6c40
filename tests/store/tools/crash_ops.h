// The deterministic sequence of writes that the crash writer performs and the trial runner
// replays to know what the box must hold after the writer was killed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "binary/binary_writer.h"
#include "crypto/crc32.h"

namespace crash {

// The bytes of a frame that puts the text `value` under the text `key`, built from the file
// format field by field (not by the engine's writer).
inline std::string frameBytes(const std::string& key, const std::string& value) {
    std::string body;
    body += '\x01';  // a text key
    body += static_cast<char>(key.size());
    body += key;
    body += '\x04';  // a text value: its byte count, then its bytes
    for (int b = 0; b < 4; ++b) body += static_cast<char>(value.size() >> (8 * b));
    body += value;
    const uint32_t length = static_cast<uint32_t>(4 + body.size() + 4);
    std::string frame;
    for (int b = 0; b < 4; ++b) frame += static_cast<char>(length >> (8 * b));
    frame += body;
    const uint32_t crc = nestra::Crc32::compute(reinterpret_cast<const uint8_t*>(frame.data()), 0, frame.size());
    for (int b = 0; b < 4; ++b) frame += static_cast<char>(crc >> (8 * b));
    return frame;
}

// A whole frame that puts a text beginning with "forged" under the key, every byte of it below
// 0x80 so that a text can carry it.
inline std::string forgedFrame(const std::string& key, uint64_t tag) {
    for (int nonce = 0;; ++nonce) {
        std::string frame = frameBytes(key, "forged-" + std::to_string(tag) + "-" + std::to_string(nonce));
        if (std::all_of(frame.begin(), frame.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return frame;
    }
}

// A text of `size` bytes to be put under `ownKey` that carries forged frames of other keys: one
// near its start and one ending at each boundary of the pieces in which a large write reaches
// the file (counted from the start of its frame), where a kill leaves the file cut.
inline std::string carryingText(uint64_t i, const std::string& ownKey, size_t size, std::mt19937_64& rng) {
    std::string text = std::to_string(i) + ":";
    const size_t free = text.size();  // the bytes before stay, so that every value differs
    text.resize(size, static_cast<char>('a' + i % 26));
    // A forged frame at the position that `where` gives for its length.
    auto carry = [&](auto where) {
        const std::string frame = forgedFrame("k" + std::to_string(rng() % 64), i);
        const size_t at = where(frame.size());
        if (at >= free && at + frame.size() <= text.size()) text.replace(at, frame.size(), frame);
    };
    carry([&](size_t) { return free; });
    const size_t textStart = 4 + 1 + 1 + ownKey.size() + 1 + 4;
    const size_t piece = nestra::BinaryWriterImpl::kStreamChunk;
    for (size_t boundary = piece; boundary < textStart + size; boundary += piece)
        carry([&](size_t length) { return boundary - textStart - length; });
    return text;
}

struct Op {
    enum Kind { Put, Delete, PutAll, Add } kind = Put;
    std::vector<std::string> keys;    // Put, Delete, PutAll
    std::vector<std::string> values;  // Put, PutAll, Add (one)
};

// The i-th write of the run with this seed. With `forging`, half the writes put a text of 0.3 to
// 3 MB that carries forged frames of other keys (see carryingText).
inline Op opAt(uint64_t seed, uint64_t i, bool forging = false) {
    std::mt19937_64 rng(seed * 1000003u + i);
    Op op;
    auto key = [&] { return "k" + std::to_string(rng() % 64); };
    auto value = [&] {
        std::string v = std::to_string(i) + ":";
        v.append(rng() % 3000, static_cast<char>('a' + i % 26));
        return v;
    };
    if (forging && rng() % 2 == 0) {
        op.kind = Op::Put;
        op.keys = {key()};
        op.values = {carryingText(i, op.keys[0], 300'000 + rng() % 2'700'000, rng)};
        return op;
    }
    const auto pick = rng() % 10;
    if (pick < 6) {
        op.kind = Op::Put;
        op.keys = {key()};
        op.values = {value()};
    } else if (pick < 7) {
        op.kind = Op::Delete;
        op.keys = {key(), key()};
    } else if (pick < 9) {
        op.kind = Op::PutAll;
        for (int n = 0; n < 5; ++n) {
            op.keys.push_back(key());
            op.values.push_back(value());
        }
    } else {
        op.kind = Op::Add;
        op.values = {value()};
    }
    return op;
}

// The box content after the first `count` writes: key text to value.
struct Model {
    std::map<std::string, std::string> records;
    uint64_t nextAddKey = 0;

    void apply(const Op& op) {
        switch (op.kind) {
            case Op::Put:
            case Op::PutAll:
                for (size_t n = 0; n < op.keys.size(); ++n) records[op.keys[n]] = op.values[n];
                break;
            case Op::Delete:
                for (const auto& k : op.keys) records.erase(k);
                break;
            case Op::Add:
                records[std::to_string(nextAddKey++)] = op.values[0];
                break;
        }
    }
};

// The writer issues its writes in turns of one to three, drawn from this sequence, so that the
// small writes of a turn share one gathered append; a turn starts once every write of the turn
// before has completed.
inline uint64_t nextTurnSize(std::mt19937_64& turns) { return 1 + turns() % 3; }

// One past the last write of the turn that holds write `index`, for the writer run with `seed`:
// when the writer is killed after acknowledging `index` writes, the writes from `index` up to
// this one may have been in flight.
inline uint64_t turnEnd(uint64_t seed, uint64_t index) {
    std::mt19937_64 turns(seed);
    uint64_t end = 0;
    while (end <= index) end += nextTurnSize(turns);
    return end;
}

}  // namespace crash
