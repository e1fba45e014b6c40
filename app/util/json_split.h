// Reading a JSON object whose large lists are left as text, element by element.
//
// A sync request or a snapshot page is one object with a few small members and long lists of
// records. splitLists reads the small members as json::parse does and, for the lists it is told
// to split, only finds where each element stands and takes a digest of its bytes: a receiver
// that already merged an element of the same bytes need not decode it again. The elements it
// does need are decoded with parseElements; together they give exactly the value json::parse
// gives for the whole text.
//
// Validity: the text outside the split lists' elements is parsed (json::parse of the text with
// those elements cut out), the commas between elements are checked here, and every element is
// either decoded by parseElements or has the digest of one decoded before. So a text that
// splitLists accepts and whose needed elements decode is well-formed JSON. When in doubt
// (malformed text, a list name given twice, a member name with escapes, the size limit),
// splitLists answers nothing, and the caller parses the whole text to get its value or its
// error message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "object/value.h"
#include "util/json.h"

namespace quorvane::json {

// 128 bits of XXH3 over a text's bytes: equal texts have equal digests, and two different texts
// of records share one with a chance of about 2^-128.
struct TextDigest {
    uint64_t low = 0;
    uint64_t high = 0;
    friend bool operator==(const TextDigest&, const TextDigest&) = default;
};

struct TextDigestHash {
    size_t operator()(const TextDigest& d) const { return static_cast<size_t>(d.low ^ (d.high * 0x9E3779B97F4A7C15ull)); }
};

TextDigest digestOf(std::string_view text);

// One element of a split list: where its text stands in the whole text, and its digest.
struct ElementText {
    size_t offset = 0;
    size_t length = 0;
    TextDigest digest;
};

// Where a run of text stands in the whole text.
struct TextSpan {
    size_t offset = 0;
    size_t length = 0;
};

struct SplitText {
    // The whole object, each split list empty in its place.
    nestra::Value value;
    // Per name asked for (in that order): the elements of that list, or nothing when the member
    // is missing or not a list (then `value` holds it as parsed), or when the list is tiny.
    std::vector<std::optional<std::vector<ElementText>>> lists;
    // Per name asked for, when the caller named a size for tiny elements: a list whose elements
    // average fewer bytes than that is not split into elements (no element carries a digest a
    // receiver could use, and a million of them would take more memory than the text) but given
    // as the text between its brackets, for parseTinyList. Nothing for every other list.
    std::vector<std::optional<TextSpan>> tinyLists;
    // The limits for decoding one element: the depth of its enclosing object and list taken off.
    Limits elementLimits;
};

// Splits the lists named `lists` of the object reached from the top-level object through the
// members named in `path` (each an object), e.g. path {"data"} and lists {"items"} for
// {"success":true,"data":{"items":[...],"done":true}}.
// With `tinyBelow` above 0, lists of elements shorter than that on average are given as text
// (SplitText::tinyLists).
std::optional<SplitText> splitLists(std::string_view text, const Limits& limits, std::span<const std::string_view> path,
                                    std::span<const std::string_view> lists, size_t tinyBelow = 0);

// The elements' values, in order, decoded from `text` within `limits` (a SplitText's
// elementLimits); a malformed element raises a FormatError.
std::vector<nestra::Value> parseElements(std::string_view text, std::span<const ElementText> elements,
                                         const Limits& limits);

// The elements of a tiny list of `text` (`list`: a SplitText's tinyLists entry), decoded within
// `limits` (its elementLimits) a few thousand at a time; only those that `keep` accepts, given each
// element's text and value, stay (all when it is empty), so that a long list of which few
// elements are wanted never stands decoded whole. A malformed element raises a FormatError, whether kept or not.
std::vector<nestra::Value> parseTinyList(std::string_view text, TextSpan list, const Limits& limits,
                                         const std::function<bool(std::string_view, const nestra::Value&)>& keep = {});

}  // namespace quorvane::json
