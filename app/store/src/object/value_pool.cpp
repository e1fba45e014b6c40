/*
 * Hands out small Value allocations from a process-wide pool. The pool reserves one large address
 * range on first use, makes it usable in 64 KiB steps, and carves blocks from it in order. Freed
 * blocks go onto per-size free lists under a mutex and are reused, never returned to the system.
 * allocate sends small requests with modest alignment to the pool and everything else to operator
 * new. deallocate tells the two apart by address range, so a block returns to wherever it came
 * from. Pooling is off under the address sanitizer, and GeneralAllocation scopes force the general
 * allocator on their own thread.
 */
#include "object/value_pool.h"

#include <new>

#include "object/value_pools.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace nestra::valuepool {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// With the address sanitizer, every value goes through operator new, so the checker sees each
// block on its own.
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
#else
constexpr bool kPooled = true;
#endif

// Address space set aside for the process's pools at their first block, made usable this much at
// a time. Reserving costs no memory; should it run out, further blocks come from the general
// allocator.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kReservedBytes = size_t{1} << 30;  // the thread checker shadows what is mapped
#else
// 16 GiB of address space.
constexpr size_t kReservedBytes = size_t{16} << 30;
#endif
constexpr size_t kCommitBytes = 64 * 1024;

// Values made on this thread take the general allocator while above zero (GeneralAllocation).
thread_local int tGeneral = 0;

std::byte* reserve(size_t bytes) {
#if defined(_WIN32)
    return static_cast<std::byte*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS));
#else
    // PROT_NONE with MAP_NORESERVE only claims addresses; pages become usable when commit changes
    // their protection.
    void* at = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return at == MAP_FAILED ? nullptr : static_cast<std::byte*>(at);
#endif
}

bool commit(std::byte* at, size_t bytes) {
#if defined(_WIN32)
    return VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
#else
    return mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0;
#endif
}

void unreserve(std::byte* at, size_t bytes) {
#if defined(_WIN32)
    (void)bytes;
    // MEM_RELEASE frees the whole reservation from its base address and requires a size of 0.
    VirtualFree(at, 0, MEM_RELEASE);
#else
    munmap(at, bytes);
#endif
}

// Never destroyed: values in static storage may be released after it would have been.
Pools& processPools() {
    // Allocated and never freed, so the pools outlive every static that might still release values
    // into them.
    static Pools* instance = new Pools(kReservedBytes);
    return *instance;
}

}  // namespace

Pools::Pools(size_t reservedBytes) : _reservedBytes(reservedBytes) {}

Pools::~Pools() {
    if (_begin) unreserve(_begin, _reservedBytes);
}

void* Pools::take(size_t bytes) {
    // Sizes round up to the grain, and size / kGrain selects the free list for that size class.
    const size_t size = roundUp(bytes);
    std::lock_guard lock(_mutex);
    FreeBlock*& head = _free[size / kGrain];
    void* block = head;
    if (head) {
        head = head->next;
    } else {
        // With no freed block of this size, the block is taken from the committed stretch. nullptr
        // tells the caller to use the general allocator instead.
        if (static_cast<size_t>(_committed - _top) < size && !more()) return nullptr;
        block = _top;
        _top += size;
    }
    // Counts rounded sizes, so live bytes include rounding waste.
    _liveBytes += size;
    return block;
}

void Pools::give(void* block, size_t bytes) noexcept {
    const size_t size = roundUp(bytes);
    std::lock_guard lock(_mutex);
    _liveBytes -= size;
    FreeBlock*& head = _free[size / kGrain];
    // The freed block's own memory holds the link to the next free block.
    head = ::new (block) FreeBlock{head};
}

bool Pools::owns(const void* block) const {
    const auto at = reinterpret_cast<uintptr_t>(block);
    // Reads without the lock; more() publishes the range with release stores. Both bounds are 0
    // before the first reservation, so no block counts as owned.
    return at >= _regionBegin.load(std::memory_order_acquire) && at < _regionEnd.load(std::memory_order_acquire);
}

Usage Pools::usage() {
    std::lock_guard lock(_mutex);
    // Reports the bytes carved from the range so far and the bytes currently in use.
    return Usage{static_cast<size_t>(_top - _begin), _liveBytes};
}

// Makes the next piece of the stretch usable (reserving it first); false when none is left.
bool Pools::more() {
    // Failure is sticky: once reserving or committing fails, the pools stop growing and only free
    // lists serve requests.
    if (_failed) return false;
    if (!_top) {
        std::byte* begin = reserve(_reservedBytes);
        if (!begin) {
            _failed = true;
            return false;
        }
        _begin = _top = _committed = begin;
        _end = begin + _reservedBytes;
        _regionBegin.store(reinterpret_cast<uintptr_t>(begin), std::memory_order_release);
        _regionEnd.store(reinterpret_cast<uintptr_t>(_end), std::memory_order_release);
    }
    // Fails once less than a full commit step is left in the reservation.
    if (_end - _committed < static_cast<std::ptrdiff_t>(kCommitBytes) || !commit(_committed, kCommitBytes)) {
        _failed = true;
        return false;
    }
    _committed += kCommitBytes;
    return true;
}

void* allocateFrom(Pools& pools, size_t bytes, size_t alignment) {
    // Pooling requires a non-zero size no larger than kMaxPooledBytes, an alignment within the
    // grain, and no GeneralAllocation scope on this thread.
    if (bytes > 0 && bytes <= kMaxPooledBytes && alignment <= Pools::kGrain && tGeneral == 0)
        if (void* block = pools.take(bytes)) return block;
    return ::operator new(bytes, std::align_val_t(alignment));
}

void deallocateTo(Pools& pools, void* block, size_t bytes, size_t alignment) noexcept {
    // The caller must pass the size it allocated so that rounding selects the same free list.
    if (pools.owns(block)) return pools.give(block, bytes);
    ::operator delete(block, std::align_val_t(alignment));
}

void* allocate(size_t bytes, size_t alignment) {
    if constexpr (kPooled) return allocateFrom(processPools(), bytes, alignment);
    return ::operator new(bytes, std::align_val_t(alignment));
}

void deallocate(void* block, size_t bytes, size_t alignment) noexcept {
    if constexpr (kPooled) return deallocateTo(processPools(), block, bytes, alignment);
    ::operator delete(block, std::align_val_t(alignment));
}

Usage usage() { return processPools().usage(); }

// Counts nested scopes, so the thread returns to pooling only after the outermost scope ends.
GeneralAllocation::GeneralAllocation() { ++tGeneral; }
GeneralAllocation::~GeneralAllocation() { --tGeneral; }

}  // namespace nestra::valuepool
