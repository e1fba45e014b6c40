// A box: a named, persistent map from StoreKey to Value, kept in key order (integer keys
// ascending, then text keys by UTF-16 code units).
//
// Reads answer from memory at once. A write checks its keys and values, changes memory and raises
// its events at the call, and returns a Future that completes once its frames are on disk:
// appended to the box file and synced to the storage device (and once any compaction it started
// has finished). The writes made in one turn of the event loop share one sync, and the small ones
// among them reach the file in one gathered write, so code that writes many records issues them
// together (putAll, or several writes before awaiting); each write still lands or fails on its
// own, and the loop never waits for a sync. A failed write is undone in memory, with events that
// restore the old values, and its error reaches the caller. Events reach the listeners attached
// at the call asynchronously, before the writer's co_await resumes.
//
// A write that succeeds completes only once every write made before it on the box has been
// synced or has failed, so the success of the last of several writes says that the earlier ones
// that did not fail are on disk. That holds for a write that changes nothing too (a deletion of
// absent keys): it completes after the writes before it that are still pending, sharing their
// sync and its outcome, and at once when none is.
//
// A large write (its frames take more than the engine's workerEncodingThreshold, 64 KiB unless
// set) has only its keys checked at the call; its values are checked and encoded on the engine's
// worker, so a value of it that the format cannot hold fails the write the way a failed append
// does: memory is rolled back with events, the error reaches the caller, nothing reaches the file.
//
// A box whose file is read-only on disk opens for reading; its writes fail at the call.
//
// Boxes are made by the engine (Nestra::openBox) and stay valid for the engine's life, also
// after close(); a closed box answers every operation but name() and isOpen() with the
// NestraError "Box has already been closed.".
//
// What the box file holds, how writes reach it and how a damaged one is repaired: docs/STORE.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "async/future.h"
#include "async/subscription.h"
#include "box/box_event.h"
#include "object/frame.h"
#include "object/value.h"
#include "util/nestra_error.h"

namespace nestra {

class BoxImpl;
class Keystore;

class Box {
    // An entry of the box's index as the views read it: the key (keys) or the slot of the key's
    // frame (values), which a later write of the key fills with its new frame.
    template <bool Keys>
    using IndexSlot = std::conditional_t<Keys, StoreKey, std::shared_ptr<Frame>>;
    template <bool Keys>
    struct IndexStep {
        const void* entry;  // nullptr past the last entry
        const IndexSlot<Keys>* slot;
    };
    // The first entry of the index in key order, and the entry after `entry`.
    template <bool Keys>
    static IndexStep<Keys> firstEntry(const Keystore& keystore);
    template <bool Keys>
    static IndexStep<Keys> nextEntry(const void* entry);
    static const uint64_t& removalsOf(const Keystore& keystore);

public:
    // Live views in key order for range-for: obtained once, they show the box as it is when
    // they are iterated, and records put while iterating appear when the walk reaches them.
    // Removing a record while iterating (delete, clear, a rolled-back write) makes the next step
    // of the iterator throw a NestraError instead of walking freed memory: collect the keys
    // first, then delete.
    template <bool Keys>
    class View {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = std::conditional_t<Keys, StoreKey, Value>;
            using difference_type = std::ptrdiff_t;
            using pointer = const value_type*;
            using reference = const value_type&;
            iterator() = default;
            reference operator*() const {
                check();
                if constexpr (Keys) {
                    return *_at.slot;
                } else {
                    return (*_at.slot)->value;
                }
            }
            pointer operator->() const { return &**this; }
            iterator& operator++() {
                check();
                _at = nextEntry<Keys>(_at.entry);
                return *this;
            }
            iterator operator++(int) {
                iterator copy = *this;
                ++*this;
                return copy;
            }
            friend bool operator==(const iterator& a, const iterator& b) { return a._at.entry == b._at.entry; }

        private:
            friend class View;
            iterator(IndexStep<Keys> at, const uint64_t* removals)
                : _at(at), _removals(removals), _seen(removals ? *removals : 0) {}
            void check() const {
                if (_removals && *_removals != _seen)
                    throw NestraError("A record was removed from the box while it was being iterated.");
            }
            IndexStep<Keys> _at{nullptr, nullptr};
            const uint64_t* _removals = nullptr;
            uint64_t _seen = 0;
        };

        iterator begin() const { return iterator(firstEntry<Keys>(*_keystore), &removalsOf(*_keystore)); }
        iterator end() const { return iterator(); }

    private:
        friend class BoxImpl;
        explicit View(const Keystore& keystore) : _keystore(&keystore) {}
        const Keystore* _keystore;
    };
    using KeysView = View<true>;
    using ValuesView = View<false>;

    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    // The lower-cased name.
    const std::string& name() const;
    bool isOpen() const;

    size_t length() const;
    bool containsKey(const StoreKey& key) const;
    KeysView keys() const;
    ValuesView values() const;
    // The value, or null when the key is absent (a stored null reads the same).
    Value get(const StoreKey& key) const;
    // std::out_of_range outside 0..length-1.
    Value getAt(size_t position) const;
    StoreKey keyAt(size_t position) const;

    Future<void> put(StoreKey key, Value value);
    Future<void> putAt(size_t position, Value value);
    // One write. A key given twice keeps its first position and its last value.
    Future<void> putAll(std::vector<std::pair<StoreKey, Value>> entries);
    // Stores the value under the next integer key (chosen at the call) and returns that key.
    Future<uint32_t> add(Value value);
    Future<void> deleteKey(const StoreKey& key);  // `delete` is a C++ keyword
    Future<void> deleteAt(size_t position);
    // Deletes the keys that are present; writes nothing when none is.
    Future<void> deleteAll(std::vector<StoreKey> keys);
    // Removes every record once earlier writes reached the file; writes made after this call
    // survive it. Returns how many records were removed.
    Future<size_t> clear();
    // Rewrites the box file without superseded frames.
    Future<void> compact();

    // Delivers every later change of this box until the subscription ends.
    Subscription watch(std::function<void(const BoxEvent&)> listener);

    // Releases the box's files once earlier file work is done; does nothing when closed already.
    Future<void> close();

    // How many frames in the box file a later frame superseded (what compaction removes).
    size_t deletedEntries() const;

private:
    // Every box is a BoxImpl (box_impl.h), which holds its state; the calls above hand over to it.
    friend class BoxImpl;
    Box() = default;
    ~Box() = default;
};

}  // namespace nestra
