#include "object/value_pool.h"

#include <array>
#include <mutex>
#include <new>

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
constexpr size_t kSlabBytes = 64 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

// One size class per multiple of 8 bytes up to kMaxPooledBytes.
class Pools {
public:
    void* take(size_t bytes) {
        const size_t size = roundUp(bytes);
        std::lock_guard lock(_mutex);
        FreeBlock*& head = _free[size / kGrain];
        if (head) {
            FreeBlock* block = head;
            head = block->next;
            return block;
        }
        if (_slabLeft < size) {
            // The rest of the old slab stays unused: less than one largest block.
            _slab = static_cast<std::byte*>(::operator new(kSlabBytes));
            _slabLeft = kSlabBytes;
        }
        void* block = _slab;
        _slab += size;
        _slabLeft -= size;
        return block;
    }

    void give(void* block, size_t bytes) noexcept {
        const size_t size = roundUp(bytes);
        std::lock_guard lock(_mutex);
        FreeBlock*& head = _free[size / kGrain];
        head = ::new (block) FreeBlock{head};
    }

private:
    static size_t roundUp(size_t bytes) { return (bytes + kGrain - 1) / kGrain * kGrain; }

    std::mutex _mutex;
    std::array<FreeBlock*, kMaxPooledBytes / kGrain + 1> _free{};
    std::byte* _slab = nullptr;
    size_t _slabLeft = 0;
};

// Never destroyed: values in static storage may be released after it would have been.
Pools& pools() {
    static Pools* instance = new Pools();
    return *instance;
}

bool pooled(size_t bytes, size_t alignment) {
    return kPooled && bytes > 0 && bytes <= kMaxPooledBytes && alignment <= kGrain;
}

}  // namespace

void* allocate(size_t bytes, size_t alignment) {
    if (pooled(bytes, alignment)) return pools().take(bytes);
    return ::operator new(bytes, std::align_val_t(alignment));
}

void deallocate(void* block, size_t bytes, size_t alignment) noexcept {
    if (pooled(bytes, alignment)) return pools().give(block, bytes);
    ::operator delete(block, std::align_val_t(alignment));
}

}  // namespace nestra::valuepool
