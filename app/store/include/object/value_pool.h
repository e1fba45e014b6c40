// Memory for the shared payloads of values (the texts, lists and maps behind a Value).
//
// A loaded box holds millions of these small blocks, most of them 40 or 48 bytes. The general
// allocator adds a header to each and rounds it up to 16 bytes, a quarter more memory for a
// 48-byte block; these pools hand out blocks of the exact size, 8-byte aligned, one after the
// other from a stretch of address space of their own, and reuse freed blocks of the same size.
// Memory they took is kept for reuse, not returned. Blocks above kMaxPooledBytes, or aligned
// beyond 8 bytes, come from the general allocator, and so does every block made on a thread
// inside a GeneralAllocation; a block goes back to where it came from, told by its address.
//
// Values may be released on another thread than the one that made them (a copy handed to a
// worker), so the pools take a lock. Under AddressSanitizer every block comes from the general
// allocator, so that the sanitizer still sees each block's bounds.
#pragma once

#include <cstddef>

namespace nestra::valuepool {

inline constexpr size_t kMaxPooledBytes = 128;

void* allocate(size_t bytes, size_t alignment);
void deallocate(void* block, size_t bytes, size_t alignment) noexcept;

// The pools' memory: `carved` bytes taken from the system so far, `live` of them handed out.
struct Usage {
    size_t carved = 0;
    size_t live = 0;
};
Usage usage();

// While one lives, the values that its thread makes take the general allocator: for work off the
// event loop that makes many values that live only a short while, so that their memory, once let
// go, goes back to that allocator rather than staying in the pools for ever.
class GeneralAllocation {
public:
    GeneralAllocation();
    ~GeneralAllocation();
    GeneralAllocation(const GeneralAllocation&) = delete;
    GeneralAllocation& operator=(const GeneralAllocation&) = delete;
};

// A stateless allocator over the pools, for std::allocate_shared.
template <class T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(valuepool::allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, size_t n) noexcept { valuepool::deallocate(p, n * sizeof(T), alignof(T)); }
    template <class U>
    friend bool operator==(const Allocator&, const Allocator<U>&) noexcept { return true; }
};

}  // namespace nestra::valuepool
