// An ordered map whose links carry widths, so that an entry is found by key and by position in
// logarithmic expected time. Every open box keeps its live records in one.
//
// Compare is a callable int(const K&, const K&) returning negative, zero or positive. With a
// Hash (a hash of K whose equal keys are the ones Compare calls equal), a hash table beside the
// links finds an entry by key in constant expected time; the links still serve order and
// positions.
//
// A hashed list told to defer linking (a box's load) and holding no linked entry yet defers it:
// new keys wait, found by key through the hash table, until something asks for order or
// positions or the deferring ends, and are then sorted and linked in one pass. Loading a box
// inserts every record into an empty list in file order, which is not key order; one sort and a
// linear build replace a random-order walk per record. Otherwise every insertion is linked at
// once: a write of thousands of records into an empty box costs each its own walk, instead of a
// sort of all of them at the next ordered read (that read would hold the event loop).
//
// The keys() and values() views are live: they walk the level-0 chain as it is when they are
// iterated. Inserting or replacing while iterating is safe; removing the entry an iterator
// stands on frees that entry and invalidates the iterator.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "object/value.h"

namespace nestra {

// The key order of every box (defaultKeyComparator): integer keys ascending, then text keys by
// UTF-16 code units.
inline int defaultKeyComparator(const StoreKey& a, const StoreKey& b) { return compare(a, b); }
struct DefaultKeyComparator {
    int operator()(const StoreKey& a, const StoreKey& b) const { return compare(a, b); }
};

template <class K, class V, class Compare, class Hash = void>
class IndexableSkipList {
    struct Node;
    struct Link {
        Node* next = nullptr;
        size_t width = 0;  // level-0 steps from the predecessor at this level to the node
    };
    // A node and its links in one allocation: the (top + 1) links follow the node.
    struct Node {
        alignas(Link) alignas(K) K key;  // the links that follow need Link's alignment
        V value;
        int top;  // highest level the node stands on
        bool linked = false;  // false while its linking is deferred
        Node(K k, V v, int t) : key(std::move(k)), value(std::move(v)), top(t) {}
        Link* links() { return reinterpret_cast<Link*>(this + 1); }
    };
    static_assert(sizeof(Node) % alignof(Link) == 0);

public:
    static constexpr int kMaxHeight = 12;

    explicit IndexableSkipList(Compare compare = Compare())
        : _compare(std::move(compare)), _random(std::random_device{}()) {}
    ~IndexableSkipList() { freeNodes(); }
    IndexableSkipList(const IndexableSkipList&) = delete;
    IndexableSkipList& operator=(const IndexableSkipList&) = delete;
    IndexableSkipList(IndexableSkipList&& other) noexcept
        : _compare(std::move(other._compare)), _random(other._random), _head(other._head),
          _height(other._height), _length(other._length), _linked(other._linked), _deferring(other._deferring),
          _byKey(std::move(other._byKey)), _deferred(std::move(other._deferred)) {
        other.forget();
    }
    IndexableSkipList& operator=(IndexableSkipList&& other) noexcept {
        if (this != &other) {
            freeNodes();
            _compare = std::move(other._compare);
            _random = other._random;
            _head = other._head;
            _height = other._height;
            _length = other._length;
            _linked = other._linked;
            _deferring = other._deferring;
            _byKey = std::move(other._byKey);
            _deferred = std::move(other._deferred);
            other.forget();
        }
        return *this;
    }

    // While on, a list that holds no linked entry defers linking its new keys (see above); turning
    // it off links what waits.
    void deferLinking(bool on) {
        if (!on) settle();
        _deferring = on;
    }

    size_t length() const { return _length; }
    size_t height() const {
        settle();
        return static_cast<size_t>(_height);
    }

    V* get(const K& key) {
        Node* n = getNode(key);
        return n ? &n->value : nullptr;
    }
    const V* get(const K& key) const { return const_cast<IndexableSkipList*>(this)->get(key); }

    // std::out_of_range unless position < length().
    V& getAt(size_t position) { return getNodeAt(position)->value; }
    const V& getAt(size_t position) const { return const_cast<IndexableSkipList*>(this)->getAt(position); }
    const K& keyAt(size_t position) const { return const_cast<IndexableSkipList*>(this)->getNodeAt(position)->key; }

    // Stores or replaces; returns the replaced value, or nothing when the key was new.
    //
    // One walk from the top level down finds, per level, the last node before the key and its
    // position; the new node's width at a level is its distance from that node, and the next
    // node's width shrinks by what the new node took over. A level above the new node's top
    // only gains one step under its link.
    std::optional<V> insert(K key, V value) {
        if constexpr (kHashed) {
            const size_t hash = _byKey.hashOf(key);
            if (Node* existing = _byKey.find(key, hash, _compare)) {
                std::optional<V> old(std::move(existing->value));
                existing->value = std::move(value);
                return old;
            }
            if (_deferring && _linked == 0) {
                // Room first, so that nothing needs undoing once the node is in the table.
                if (_deferred.size() == _deferred.capacity()) _deferred.reserve(std::max<size_t>(64, 2 * _deferred.size()));
                Node* node = makeNode(std::move(key), std::move(value), randomLevel());
                try {
                    _byKey.add(node, hash);
                } catch (...) {
                    freeNode(node);
                    throw;
                }
                _deferred.push_back(node);
                ++_length;
                return std::nullopt;
            }
        }
        std::array<Link*, kMaxHeight> before;
        std::array<size_t, kMaxHeight> position;  // level-0 steps from the head to before[l]
        Link* current = _head.data();
        size_t steps = 0;
        for (int l = _height - 1; l >= 0; --l) {
            for (Node* next = current[l].next; next && _compare(next->key, key) < 0; next = current[l].next) {
                steps += next->links()[l].width;
                current = next->links();
            }
            before[static_cast<size_t>(l)] = current;
            position[static_cast<size_t>(l)] = steps;
        }
        if (Node* existing = current[0].next; existing && _compare(existing->key, key) == 0) {
            std::optional<V> old(std::move(existing->value));
            existing->value = std::move(value);
            return old;
        }
        int level = randomLevel();
        if (level >= _height) {
            // Levels at and above the height have no links yet.
            level = _height;
            before[static_cast<size_t>(level)] = _head.data();
            position[static_cast<size_t>(level)] = 0;
            ++_height;
        }
        Node* node = makeNode(std::move(key), std::move(value), level);
        if constexpr (kHashed) {
            try {
                _byKey.add(node, _byKey.hashOf(node->key));
            } catch (...) {
                freeNode(node);
                throw;
            }
        }
        node->linked = true;
        Link* links = node->links();
        const size_t nodePosition = position[0] + 1;
        for (int l = 0; l < _height; ++l) {
            Link& link = before[static_cast<size_t>(l)][l];
            if (l > level) {
                if (link.next) link.next->links()[l].width += 1;
                continue;
            }
            links[l].next = link.next;
            links[l].width = nodePosition - position[static_cast<size_t>(l)];
            link.next = node;
            if (Node* next = links[l].next) next->links()[l].width -= links[l].width - 1;
        }
        ++_length;
        ++_linked;
        return std::nullopt;
    }

    // Removes; returns the removed value, or nothing when the key was absent.
    std::optional<V> remove(const K& key) {
        if constexpr (kHashed) {
            Node* node = _byKey.find(key, _byKey.hashOf(key), _compare);
            if (!node) return std::nullopt;
            if (!node->linked) {
                // Waiting to be linked: it leaves the table now and its memory at the next settle.
                _byKey.erase(node, _byKey.hashOf(node->key));
                --_length;
                std::optional<V> removed(std::move(node->value));
                node->top = kRemoved;
                return removed;
            }
        }
        std::array<Link*, kMaxHeight> before;
        Link* current = _head.data();
        for (int l = _height - 1; l >= 0; --l) {
            for (Node* next = current[l].next; next && _compare(next->key, key) < 0; next = current[l].next)
                current = next->links();
            before[static_cast<size_t>(l)] = current;
        }
        Node* node = current[0].next;
        if (!node || _compare(node->key, key) != 0) return std::nullopt;
        Link* links = node->links();
        for (int l = 0; l < _height; ++l) {
            Link& link = before[static_cast<size_t>(l)][l];
            if (l > node->top) {
                if (link.next) link.next->links()[l].width -= 1;
            } else {
                link.next = links[l].next;
                if (Node* next = link.next) next->links()[l].width += links[l].width - 1;
            }
        }
        if (node->top == _height - 1 && _height > 1 && !_head[static_cast<size_t>(_height - 1)].next) --_height;
        --_length;
        --_linked;
        if constexpr (kHashed) _byKey.erase(node, _byKey.hashOf(node->key));
        std::optional<V> removed(std::move(node->value));
        freeNode(node);
        return removed;
    }

    void clear() {
        freeNodes();
        forget();
    }

    // ---- live views ----
    template <bool Keys>
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::conditional_t<Keys, K, V>;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;
        Iterator() = default;
        explicit Iterator(Node* node) : _node(node) {}
        reference operator*() const {
            if constexpr (Keys) return _node->key;
            else return _node->value;
        }
        pointer operator->() const { return &**this; }
        Iterator& operator++() {
            _node = _node->links()[0].next;
            return *this;
        }
        Iterator operator++(int) {
            Iterator copy = *this;
            ++*this;
            return copy;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a._node == b._node; }

    private:
        Node* _node = nullptr;
    };

    template <bool Keys>
    class Range {
    public:
        using iterator = Iterator<Keys>;
        using const_iterator = Iterator<Keys>;
        explicit Range(const IndexableSkipList* list) : _list(list) {}
        Iterator<Keys> begin() const {
            _list->settle();
            return Iterator<Keys>(_list->_head[0].next);
        }
        Iterator<Keys> end() const { return Iterator<Keys>(); }

    private:
        const IndexableSkipList* _list;
    };

    using KeyIterator = Iterator<true>;
    using ValueIterator = Iterator<false>;
    using KeyRange = Range<true>;
    using ValueRange = Range<false>;
    KeyRange keys() const { return KeyRange(this); }
    ValueRange values() const { return ValueRange(this); }

private:
    Node* getNode(const K& key) {
        if constexpr (kHashed) return _byKey.find(key, _byKey.hashOf(key), _compare);
        Link* current = _head.data();
        for (int l = _height - 1; l >= 0; --l)
            while (current[l].next && _compare(current[l].next->key, key) < 0) current = current[l].next->links();
        Node* candidate = current[0].next;
        return candidate && _compare(candidate->key, key) == 0 ? candidate : nullptr;
    }

    Node* getNodeAt(size_t position) {
        if (position >= _length)
            throw std::out_of_range("Position " + std::to_string(position) + " is not in 0.." +
                                    std::to_string(_length) + " (exclusive).");
        settle();
        size_t p = position;
        Link* current = _head.data();
        for (int l = _height - 1; l >= 0; --l) {
            Node* next = current[l].next;
            while (next && p >= next->links()[l].width) {
                p -= next->links()[l].width;
                current = next->links();
                next = current[l].next;
            }
        }
        return current[0].next;
    }

    // Level 0 with probability 1/2, 1 with 1/4, ..., at most kMaxHeight - 1.
    int randomLevel() {
        int level = 0;
        while (level < kMaxHeight - 1 && (_random() & 1) == 0) ++level;
        return level;
    }

    static Node* makeNode(K key, V value, int top) {
        const size_t bytes = sizeof(Node) + static_cast<size_t>(top + 1) * sizeof(Link);
        void* memory = ::operator new(bytes, std::align_val_t(alignof(Node)));
        Node* node;
        try {
            node = new (memory) Node(std::move(key), std::move(value), top);
        } catch (...) {
            ::operator delete(memory, std::align_val_t(alignof(Node)));
            throw;
        }
        Link* links = reinterpret_cast<Link*>(node + 1);
        for (int l = 0; l <= top; ++l) new (links + l) Link();
        return node;
    }

    // Links the deferred nodes: sorts them by key and builds every level in one walk, each node
    // keeping the level drawn for it. Only ever runs with no node linked.
    void settle() const { const_cast<IndexableSkipList*>(this)->settleDeferred(); }
    void settleDeferred() {
        if constexpr (kHashed) {
            if (_deferred.empty()) return;
            std::vector<Node*> nodes = std::move(_deferred);
            _deferred.clear();
            size_t live = 0;
            for (Node* node : nodes) {
                if (node->top == kRemoved) freeNode(node);
                else nodes[live++] = node;
            }
            nodes.resize(live);
            std::sort(nodes.begin(), nodes.end(),
                      [this](const Node* a, const Node* b) { return _compare(a->key, b->key) < 0; });
            std::array<Link*, kMaxHeight> last;
            std::array<size_t, kMaxHeight> lastPosition{};
            last.fill(_head.data());
            int height = 1;
            size_t position = 0;
            for (Node* node : nodes) {
                ++position;
                Link* links = node->links();
                for (int l = 0; l <= node->top; ++l) {
                    const auto level = static_cast<size_t>(l);
                    last[level][l].next = node;
                    links[l].width = position - lastPosition[level];
                    last[level] = links;
                    lastPosition[level] = position;
                }
                node->linked = true;
                height = std::max(height, node->top + 1);
            }
            for (int l = 0; l < kMaxHeight; ++l) last[static_cast<size_t>(l)][l].next = nullptr;
            _height = height;
            _linked = nodes.size();
        }
    }

    static void freeNode(Node* node) {
        node->~Node();
        ::operator delete(static_cast<void*>(node), std::align_val_t(alignof(Node)));
    }

    void freeNodes() {
        Node* n = _head[0].next;
        while (n) {
            Node* next = n->links()[0].next;
            freeNode(n);
            n = next;
        }
        for (Node* node : _deferred) freeNode(node);
        _deferred.clear();
    }

    void forget() {
        _byKey.clear();
        _deferred.clear();
        _head.fill(Link{});
        _height = 1;
        _length = 0;
        _linked = 0;
    }

    static constexpr bool kHashed = !std::is_void_v<Hash>;
    static constexpr int kRemoved = -1;  // the top of a deferred node that was removed

    // Nodes by key: open addressing with linear probing over (hash, node) slots, at most half
    // full; removal shifts the following run back, so no slot is ever a tombstone. The nodes hold
    // the keys, so an entry costs no allocation and no copy of its key. A table that removals left
    // less than an eighth full is rebuilt at a quarter full: a box that held many records for a
    // while (a long push's marks) does not keep their table.
    class NodeTable {
    public:
        size_t hashOf(const K& key) const {
            if constexpr (kHashed) return static_cast<size_t>(Hash{}(key));
            else return 0;
        }
        template <class Cmp>
        Node* find(const K& key, size_t hash, Cmp& compare) const {
            if (_slots.empty()) return nullptr;
            for (size_t i = home(hash);; i = (i + 1) & mask()) {
                const Slot& slot = _slots[i];
                if (!slot.node) return nullptr;
                if (slot.hash == hash && compare(slot.node->key, key) == 0) return slot.node;
            }
        }
        void add(Node* node, size_t hash) {
            if ((_used + 1) * 2 > _slots.size()) grow();
            place(Slot{hash, node});
            ++_used;
        }
        void erase(const Node* node, size_t hash) {
            size_t i = home(hash);
            while (_slots[i].node != node) i = (i + 1) & mask();
            // Backward shift: move up each later entry of the run that may live at the hole.
            for (size_t j = (i + 1) & mask(); _slots[j].node; j = (j + 1) & mask()) {
                const size_t want = home(_slots[j].hash);
                const bool between = i <= j ? (i < want && want <= j) : (i < want || want <= j);
                if (!between) {
                    _slots[i] = _slots[j];
                    i = j;
                }
            }
            _slots[i] = Slot{};
            --_used;
            if (_slots.size() > kMinSlots && _used * 8 < _slots.size()) {
                try {
                    rebuild(std::max(kMinSlots, std::bit_ceil(_used * 4)));
                } catch (const std::bad_alloc&) {
                    // Kept as it is: the removal is done, and a large table still works.
                }
            }
        }
        void clear() {
            std::vector<Slot>().swap(_slots);
            _used = 0;
        }

    private:
        struct Slot {
            size_t hash = 0;
            Node* node = nullptr;
        };
        size_t mask() const { return _slots.size() - 1; }
        // Fibonacci hashing spreads weak hashes (an integer's own value) over the table.
        size_t home(size_t hash) const {
            return static_cast<size_t>((static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> 32) & mask();
        }
        void place(Slot slot) {
            size_t i = home(slot.hash);
            while (_slots[i].node) i = (i + 1) & mask();
            _slots[i] = slot;
        }
        static constexpr size_t kMinSlots = 16;
        void grow() { rebuild(std::max(kMinSlots, _slots.size() * 2)); }
        void rebuild(size_t count) {
            std::vector<Slot> old(count);
            old.swap(_slots);
            for (const Slot& slot : old)
                if (slot.node) place(slot);
        }
        std::vector<Slot> _slots;
        size_t _used = 0;
    };

    Compare _compare;
    std::mt19937 _random;
    std::array<Link, kMaxHeight> _head{};
    int _height = 1;
    size_t _length = 0;              // linked and deferred
    size_t _linked = 0;              // nodes in the links
    bool _deferring = false;         // new nodes of an unlinked list wait (hashed only)
    NodeTable _byKey;                // every node by its key, when hashed
    std::vector<Node*> _deferred;    // new nodes not linked yet, in insertion order (hashed only)
};

}  // namespace nestra
