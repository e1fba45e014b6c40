#include "util/json_split.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include <xxhash.h>

#include "util/errors.h"

namespace quorvane::json {

using nestra::Value;

TextDigest digestOf(std::string_view text) {
    const XXH128_hash_t hash = XXH3_128bits(text.data(), text.size());
    return TextDigest{hash.low64, hash.high64};
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Finds where members, values and list elements begin and end in JSON text. It follows strings
// and nesting only; the grammar within a value is the parser's to check. Every step stays
// within the text and answers false when the text ends too early or a byte is out of place.
class Scanner {
public:
    explicit Scanner(std::string_view text) : _text(text) {}

    size_t pos() const { return _pos; }
    void seek(size_t pos) { _pos = pos; }
    bool atEnd() const { return _pos >= _text.size(); }
    bool at(char c) const { return _pos < _text.size() && _text[_pos] == c; }
    void step() { ++_pos; }
    void skipSpace() {
        while (_pos < _text.size() && isSpace(_text[_pos])) ++_pos;
    }

    // At a '"': moves past the closing quote. `raw` gets the bytes between the quotes, `escaped`
    // whether any of them is a backslash.
    bool string(std::string_view* raw = nullptr, bool* escaped = nullptr) {
        const size_t start = ++_pos;
        bool anyEscape = false;
        for (;;) {
            const void* quote = std::memchr(_text.data() + _pos, '"', _text.size() - _pos);
            if (!quote) return false;
            const size_t end = static_cast<size_t>(static_cast<const char*>(quote) - _text.data());
            // The quote ends the string unless an odd number of backslashes stands before it.
            size_t backslashes = 0;
            while (end - backslashes > start && _text[end - backslashes - 1] == '\\') ++backslashes;
            if (backslashes > 0 || std::memchr(_text.data() + _pos, '\\', end - _pos)) anyEscape = true;
            _pos = end + 1;
            if (backslashes % 2 == 0) {
                if (raw) *raw = _text.substr(start, end - start);
                if (escaped) *escaped = anyEscape;
                return true;
            }
        }
    }

    // At a value's first byte: moves past its last one.
    bool value() {
        if (atEnd()) return false;
        const char first = _text[_pos];
        if (first == '"') return string();
        if (first == '{' || first == '[') return container();
        // Anything else is a number or a literal. A byte that starts neither (a stray byte-order
        // mark, say) is refused here: parsed alone, the element would not show the fault that the
        // whole text has.
        if (first != '-' && first != 't' && first != 'f' && first != 'n' && (first < '0' || first > '9')) return false;
        while (_pos < _text.size()) {
            const char c = _text[_pos];
            if (c == ',' || c == ']' || c == '}' || isSpace(c)) break;
            ++_pos;
        }
        return true;
    }

private:
    bool container() {
        size_t depth = 0;
        while (_pos < _text.size()) {
            switch (_text[_pos]) {
            case '"':
                if (!string()) return false;
                continue;
            case '{':
            case '[':
                ++depth;
                break;
            case '}':
            case ']':
                if (--depth == 0) {
                    ++_pos;
                    return true;
                }
                break;
            default:
                break;
            }
            ++_pos;
        }
        return false;
    }

    std::string_view _text;
    size_t _pos = 0;
};

// Just inside a list's '[': gives each element's place and length, and stops at its ']'.
template <class F>
bool elementsOf(Scanner& scan, F&& element) {
    scan.skipSpace();
    if (scan.at(']')) return true;
    for (;;) {
        const size_t start = scan.pos();
        if (!scan.value()) return false;
        element(start, scan.pos() - start);
        scan.skipSpace();
        if (scan.at(']')) return true;
        if (!scan.at(',')) return false;
        scan.step();
        scan.skipSpace();
    }
}

class Splitter {
public:
    Splitter(std::string_view text, std::span<const std::string_view> path, std::span<const std::string_view> lists,
             size_t tinyBelow)
        : _text(text), _scan(text), _path(path), _names(lists), _tinyBelow(tinyBelow), _lists(lists.size()),
          _tiny(lists.size()) {}

    bool run() {
        _scan.skipSpace();
        if (!_scan.at('{') || !object(0)) return false;
        _scan.skipSpace();
        return _scan.atEnd();
    }

    // The text without the split lists' elements (each list left as "[]").
    std::string skeleton() const {
        std::string out;
        size_t from = 0;
        for (const auto& [start, end] : _cuts) {
            out.append(_text.substr(from, start - from));
            from = end;
        }
        out.append(_text.substr(from));
        return out;
    }

    std::vector<std::optional<std::vector<ElementText>>> takeLists() { return std::move(_lists); }
    std::vector<std::optional<TextSpan>> takeTinyLists() { return std::move(_tiny); }

private:
    // At a '{' at `level` (0: the top-level object).
    bool object(size_t level) {
        _scan.step();
        _scan.skipSpace();
        if (_scan.at('}')) {
            _scan.step();
            return true;
        }
        bool pathSeen = false;
        for (;;) {
            if (!_scan.at('"')) return false;
            std::string_view name;
            bool escaped = false;
            if (!_scan.string(&name, &escaped) || escaped) return false;
            _scan.skipSpace();
            if (!_scan.at(':')) return false;
            _scan.step();
            _scan.skipSpace();
            if (!member(level, name, pathSeen)) return false;
            _scan.skipSpace();
            if (_scan.at('}')) {
                _scan.step();
                return true;
            }
            if (!_scan.at(',')) return false;
            _scan.step();
            _scan.skipSpace();
        }
    }

    bool member(size_t level, std::string_view name, bool& pathSeen) {
        if (level < _path.size() && name == _path[level]) {
            if (pathSeen) return false;  // the parser keeps the later one: not worth following
            pathSeen = true;
            return _scan.at('{') ? object(level + 1) : _scan.value();
        }
        if (level == _path.size()) {
            for (size_t i = 0; i < _names.size(); ++i) {
                if (name != _names[i]) continue;
                if (_found.size() <= i) _found.resize(_names.size(), false);
                if (_found[i]) return false;
                _found[i] = true;
                return _scan.at('[') ? list(i) : _scan.value();
            }
        }
        return _scan.value();
    }

    // At the '[' of list `index`. With a size for tiny elements, a list that is long and tiny so
    // far is only measured from there on (its elements would take more memory than its text), and
    // walked again to be split only if it turns out not to be tiny after all.
    bool list(size_t index) {
        constexpr size_t kLong = 4096;
        _scan.step();
        const size_t interior = _scan.pos();
        size_t count = 0, bytes = 0;
        bool measuring = false;
        std::vector<ElementText> elements;
        const auto tiny = [&] { return _tinyBelow > 0 && count > 0 && bytes < _tinyBelow * count; };
        if (!elementsOf(_scan, [&](size_t start, size_t length) {
                ++count;
                bytes += length;
                if (measuring) return;
                elements.push_back(ElementText{start, length, digestOf(_text.substr(start, length))});
                if (count >= kLong && tiny()) {
                    measuring = true;
                    elements = {};
                }
            }))
            return false;
        const size_t close = _scan.pos();
        if (tiny()) {
            _tiny[index] = TextSpan{interior, close - interior};
        } else {
            if (measuring) {
                elements.reserve(count);
                _scan.seek(interior);
                elementsOf(_scan, [&](size_t start, size_t length) {
                    elements.push_back(ElementText{start, length, digestOf(_text.substr(start, length))});
                });
            }
            _lists[index] = std::move(elements);
        }
        _cuts.emplace_back(interior, close);
        _scan.step();
        return true;
    }

    std::string_view _text;
    Scanner _scan;
    std::span<const std::string_view> _path;
    std::span<const std::string_view> _names;
    size_t _tinyBelow = 0;
    std::vector<std::optional<std::vector<ElementText>>> _lists;
    std::vector<std::optional<TextSpan>> _tiny;
    std::vector<bool> _found;
    std::vector<std::pair<size_t, size_t>> _cuts;
};

}  // namespace

std::optional<SplitText> splitLists(std::string_view text, const Limits& limits, std::span<const std::string_view> path,
                                    std::span<const std::string_view> lists, size_t tinyBelow) {
    if (text.size() > limits.maxBytes) return std::nullopt;
    Splitter splitter(text, path, lists, tinyBelow);
    if (!splitter.run()) return std::nullopt;
    SplitText split;
    try {
        split.value = parse(splitter.skeleton(), limits);
    } catch (const FormatError&) {
        return std::nullopt;
    }
    split.lists = splitter.takeLists();
    split.tinyLists = splitter.takeTinyLists();
    // Where the lists were cut out, the parser must have found each as the empty list it now is.
    const Value* holder = &split.value;
    for (std::string_view member : path) {
        if (!holder->isMap()) break;
        holder = &(*holder)[member];
    }
    for (size_t i = 0; i < lists.size(); ++i) {
        if (!split.lists[i] && !split.tinyLists[i]) continue;
        const Value& list = holder->isMap() ? (*holder)[lists[i]] : Value::null();
        if (list.kind() != Value::Kind::List || !list.asList().empty()) return std::nullopt;
    }
    const size_t enclosing = path.size() + 2;
    split.elementLimits = Limits{limits.maxBytes, limits.maxDepth > enclosing ? limits.maxDepth - enclosing : 0};
    return split;
}

std::vector<Value> parseElements(std::string_view text, std::span<const ElementText> elements, const Limits& limits) {
    std::vector<std::string_view> texts;
    texts.reserve(elements.size());
    for (const ElementText& element : elements) {
        if (element.offset > text.size() || element.length > text.size() - element.offset)
            throw FormatError("Invalid JSON: an element lies outside its text");
        texts.push_back(text.substr(element.offset, element.length));
    }
    return parseEach(texts, limits);
}

std::vector<Value> parseTinyList(std::string_view text, TextSpan span, const Limits& limits,
                                 const std::function<bool(std::string_view, const Value&)>& keep) {
    if (span.offset > text.size() || span.length > text.size() - span.offset)
        throw FormatError("Invalid JSON: a list lies outside its text");
    // Decoded in pieces, each piece's values let go before the next: a list of a million numbers
    // of which none is kept costs a piece's worth of memory.
    constexpr size_t kPiece = 4096;
    // The list's elements and its closing bracket, which must follow them.
    const std::string_view list = text.substr(span.offset, std::min(span.length + 1, text.size() - span.offset));
    Scanner scan(list);
    std::vector<Value> out;
    std::vector<std::string_view> piece;
    piece.reserve(kPiece);
    const auto decodePiece = [&] {
        std::vector<Value> values = parseEach(piece, limits);
        for (size_t i = 0; i < values.size(); ++i)
            if (!keep || keep(piece[i], values[i])) out.push_back(std::move(values[i]));
        piece.clear();
    };
    const bool whole = elementsOf(scan, [&](size_t start, size_t length) {
        piece.push_back(list.substr(start, length));
        if (piece.size() == kPiece) decodePiece();
    });
    if (!whole || scan.pos() != span.length) throw FormatError("Invalid JSON: malformed list");
    if (!piece.empty()) decodePiece();
    return out;
}

}  // namespace quorvane::json
