#include "object/value_pool.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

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

constexpr size_t kGrain = 8;
// Address space set aside for the pools at their first block, made usable this much at a time.
// Reserving costs no memory; should it run out, further blocks come from the general allocator.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kReservedBytes = size_t{1} << 30;  // the thread checker shadows what is mapped
#else
constexpr size_t kReservedBytes = size_t{16} << 30;
#endif
constexpr size_t kCommitBytes = 64 * 1024;

// Values made on this thread take the general allocator while above zero (GeneralAllocation).
thread_local int tGeneral = 0;

// The pools' stretch of address space: a block lies in it exactly when it came from the pools.
// Set once, under the pools' lock, before the first block is handed out.
std::atomic<uintptr_t> gRegionBegin{0};
std::atomic<uintptr_t> gRegionEnd{0};

struct FreeBlock {
    FreeBlock* next;
};

std::byte* reserve(size_t bytes) {
#if defined(_WIN32)
    return static_cast<std::byte*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS));
#else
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

// One size class per multiple of 8 bytes up to kMaxPooledBytes, carved one after the other from
// the reserved stretch.
class Pools {
public:
    // A block, or null when the pools have no room left.
    void* take(size_t bytes) {
        const size_t size = roundUp(bytes);
        std::lock_guard lock(_mutex);
        FreeBlock*& head = _free[size / kGrain];
        void* block = head;
        if (head) {
            head = head->next;
        } else {
            if (static_cast<size_t>(_committed - _top) < size && !more()) return nullptr;
            block = _top;
            _top += size;
        }
        _liveBytes += size;
        return block;
    }

    void give(void* block, size_t bytes) noexcept {
        const size_t size = roundUp(bytes);
        std::lock_guard lock(_mutex);
        _liveBytes -= size;
        FreeBlock*& head = _free[size / kGrain];
        head = ::new (block) FreeBlock{head};
    }

    Usage usage() {
        std::lock_guard lock(_mutex);
        return Usage{static_cast<size_t>(_top - _begin), _liveBytes};
    }

private:
    static size_t roundUp(size_t bytes) { return (bytes + kGrain - 1) / kGrain * kGrain; }

    // Makes the next piece of the stretch usable (reserving it first); false when none is left.
    bool more() {
        if (_failed) return false;
        if (!_top) {
            std::byte* begin = reserve(kReservedBytes);
            if (!begin) {
                _failed = true;
                return false;
            }
            _begin = _top = _committed = begin;
            _end = begin + kReservedBytes;
            gRegionBegin.store(reinterpret_cast<uintptr_t>(begin), std::memory_order_release);
            gRegionEnd.store(reinterpret_cast<uintptr_t>(_end), std::memory_order_release);
        }
        if (_end - _committed < static_cast<std::ptrdiff_t>(kCommitBytes) || !commit(_committed, kCommitBytes)) {
            _failed = true;
            return false;
        }
        _committed += kCommitBytes;
        return true;
    }

    std::mutex _mutex;
    std::array<FreeBlock*, kMaxPooledBytes / kGrain + 1> _free{};
    std::byte* _begin = nullptr;
    std::byte* _top = nullptr;        // the next block not handed out yet
    std::byte* _committed = nullptr;  // the end of the usable part
    std::byte* _end = nullptr;        // the end of the stretch
    bool _failed = false;
    size_t _liveBytes = 0;  // handed out and not given back
};

// Never destroyed: values in static storage may be released after it would have been.
Pools& pools() {
    static Pools* instance = new Pools();
    return *instance;
}

bool poolable(size_t bytes, size_t alignment) {
    return kPooled && bytes > 0 && bytes <= kMaxPooledBytes && alignment <= kGrain;
}

bool fromPools(const void* block) {
    const auto at = reinterpret_cast<uintptr_t>(block);
    return at >= gRegionBegin.load(std::memory_order_acquire) && at < gRegionEnd.load(std::memory_order_acquire);
}

}  // namespace

void* allocate(size_t bytes, size_t alignment) {
    if (poolable(bytes, alignment) && tGeneral == 0)
        if (void* block = pools().take(bytes)) return block;
    return ::operator new(bytes, std::align_val_t(alignment));
}

void deallocate(void* block, size_t bytes, size_t alignment) noexcept {
    if (fromPools(block)) return pools().give(block, bytes);
    ::operator delete(block, std::align_val_t(alignment));
}

Usage usage() { return pools().usage(); }

GeneralAllocation::GeneralAllocation() { ++tGeneral; }
GeneralAllocation::~GeneralAllocation() { --tGeneral; }

}  // namespace nestra::valuepool
