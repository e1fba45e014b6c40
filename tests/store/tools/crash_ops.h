// The deterministic sequence of writes that the crash writer performs and the trial runner
// replays to know what the box must hold after the writer was killed.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace crash {

struct Op {
    enum Kind { Put, Delete, PutAll, Add } kind = Put;
    std::vector<std::string> keys;    // Put, Delete, PutAll
    std::vector<std::string> values;  // Put, PutAll, Add (one)
};

// The i-th write of the run with this seed.
inline Op opAt(uint64_t seed, uint64_t i) {
    std::mt19937_64 rng(seed * 1000003u + i);
    Op op;
    auto key = [&] { return "k" + std::to_string(rng() % 64); };
    auto value = [&] {
        std::string v = std::to_string(i) + ":";
        v.append(rng() % 3000, static_cast<char>('a' + i % 26));
        return v;
    };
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
