// The pools behind valuepool::allocate (object/value_pool.h), as a class: the process has one,
// and tests make their own, which work the same in every build (under AddressSanitizer the
// process's values do not use theirs).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "object/value_pool.h"

namespace nestra::valuepool {

// One size class per multiple of 8 bytes up to kMaxPooledBytes, carved one after the other from
// a stretch of address space of its own, reserved at the first block.
class Pools {
public:
    static constexpr size_t kGrain = 8;

    explicit Pools(size_t reservedBytes);
    // Gives the stretch back (the process's pools are never destroyed).
    ~Pools();
    Pools(const Pools&) = delete;
    Pools& operator=(const Pools&) = delete;

    // A block, or null when the pools have no room left.
    void* take(size_t bytes);
    // A block that take() gave, of the same byte count, back for reuse.
    void give(void* block, size_t bytes) noexcept;
    // Whether the block lies in the pools' stretch (came from take()).
    bool owns(const void* block) const;
    Usage usage();

private:
    static size_t roundUp(size_t bytes) { return (bytes + kGrain - 1) / kGrain * kGrain; }
    bool more();

    struct FreeBlock {
        FreeBlock* next;
    };

    const size_t _reservedBytes;
    std::mutex _mutex;
    std::array<FreeBlock*, kMaxPooledBytes / kGrain + 1> _free{};
    std::byte* _begin = nullptr;
    std::byte* _top = nullptr;        // the next block not handed out yet
    std::byte* _committed = nullptr;  // the end of the usable part
    std::byte* _end = nullptr;        // the end of the stretch
    bool _failed = false;
    size_t _liveBytes = 0;  // handed out and not given back
    // The stretch, set once under the lock before the first block is handed out, read without it.
    std::atomic<uintptr_t> _regionBegin{0};
    std::atomic<uintptr_t> _regionEnd{0};
};

// A block for `bytes` from these pools, unless they cannot serve it (too large, aligned beyond
// 8 bytes, no room left) or a GeneralAllocation lives on the calling thread: then from the
// general allocator.
void* allocateFrom(Pools& pools, size_t bytes, size_t alignment);
// Gives a block that allocateFrom made back to where it came from, told by its address.
void deallocateTo(Pools& pools, void* block, size_t bytes, size_t alignment) noexcept;

}  // namespace nestra::valuepool
