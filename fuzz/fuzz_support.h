// Helpers shared by the fuzz targets: a strict comparison of values and a way to stop with a
// message that libFuzzer shows next to the input that caused it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "object/value.h"

namespace quorvane::fuzz {

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "\n*** %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Equal kinds and contents, doubles bit for bit (so 0.0 and -0.0 differ), map keys in order.
inline bool sameValue(const nestra::Value& a, const nestra::Value& b) {
    using Kind = nestra::Value::Kind;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Kind::Double: return std::bit_cast<uint64_t>(a.asDouble()) == std::bit_cast<uint64_t>(b.asDouble());
    case Kind::List: {
        const auto& x = a.asList();
        const auto& y = b.asList();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!sameValue(x[i], y[i])) return false;
        return true;
    }
    case Kind::Map: {
        const auto& x = a.asMap();
        const auto& y = b.asMap();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!sameValue(x.entryAt(i).first, y.entryAt(i).first) || !sameValue(x.entryAt(i).second, y.entryAt(i).second))
                return false;
        return true;
    }
    default: return a == b;
    }
}

}  // namespace quorvane::fuzz
