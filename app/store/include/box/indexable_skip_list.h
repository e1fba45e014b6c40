// An ordered map whose links carry widths, so that an entry is found by key and by position in
// logarithmic expected time. Every open box keeps its live records in one.
//
// Compare is a callable int(const K&, const K&) returning negative, zero or positive. With a
// Hash (a hash of K whose equal keys are the ones Compare calls equal), a hash table beside the
// links finds an entry by key in constant expected time; the links still serve order and
// positions.
//
// The keys() and values() views are live: they walk the level-0 chain as it is when they are
// iterated. Inserting or replacing while iterating is safe; removing the entry an iterator
// stands on frees that entry and invalidates the iterator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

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
          _height(other._height), _length(other._length), _byKey(std::move(other._byKey)) {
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
            _byKey = std::move(other._byKey);
            other.forget();
        }
        return *this;
    }

    size_t length() const { return _length; }
    size_t height() const { return static_cast<size_t>(_height); }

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
            if (auto found = _byKey.find(key); found != _byKey.end()) {
                Node* existing = found->second;
                std::optional<V> old(std::move(existing->value));
                existing->value = std::move(value);
                return old;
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
                _byKey.emplace(node->key, node);
            } catch (...) {
                freeNode(node);
                throw;
            }
        }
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
        return std::nullopt;
    }

    // Removes; returns the removed value, or nothing when the key was absent.
    std::optional<V> remove(const K& key) {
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
        if constexpr (kHashed) _byKey.erase(node->key);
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
        Iterator<Keys> begin() const { return Iterator<Keys>(_list->_head[0].next); }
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
        if constexpr (kHashed) {
            auto found = _byKey.find(key);
            return found == _byKey.end() ? nullptr : found->second;
        }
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
    }

    void forget() {
        if constexpr (kHashed) _byKey.clear();
        _head.fill(Link{});
        _height = 1;
        _length = 0;
    }

    static constexpr bool kHashed = !std::is_void_v<Hash>;
    struct NoIndex {
        void clear() {}
    };
    using ByKey = std::conditional_t<kHashed, std::unordered_map<K, Node*, std::conditional_t<kHashed, Hash, std::hash<int>>>,
                                     NoIndex>;

    Compare _compare;
    std::mt19937 _random;
    std::array<Link, kMaxHeight> _head{};
    int _height = 1;
    size_t _length = 0;
    ByKey _byKey;  // every node by its key, when hashed
};

}  // namespace nestra
