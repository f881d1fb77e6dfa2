// Keyed collections of decoded lists.
//
// Some lists the client decodes are held by key instead of in arrival order:
// the pending permissions and forms of a session (by id), the messages of a
// resnapshot (by message id), the text items of an assistant message's
// content (by their running number), the drafts and scroll positions of a
// stored workspace (by session id). All are built the same way:
//
//   1. decode the list's entries in the order received, each into a key and
//      an entry; the first entry that fails ends the building with its text
//      (no partial collection);
//   2. order the pairs by key, keeping arrival order among equal keys;
//   3. of equal keys keep the last one received.
//
// Text keys are ordered by their bytes, unsigned, position by position, a
// prefix before the longer text (so "B" < "a" < "b" < "ba" < "\xc3\xa4"; no
// locale, no case folding); numeric keys by value. Iteration is in ascending
// key order.
//
// Pure functions; any thread. Cost: O(n log n) in the number of entries.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_json {

// Byte-wise order of texts (unsigned bytes, a prefix first). Transparent, so
// a collection keyed by std::string can be searched with a string_view.
struct ByteOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    // char_traits<char>::compare compares as unsigned char.
    return a.compare(b) < 0;
  }
};

namespace detail {
template <class Key>
struct KeyOrderOf {
  using type = std::less<Key>;
};
template <>
struct KeyOrderOf<std::string> {
  using type = ByteOrder;
};
}  // namespace detail

// The order of a key type: ByteOrder for texts, std::less otherwise.
template <class Key>
using KeyOrder = typename detail::KeyOrderOf<Key>::type;

// A collection held in ascending key order, one entry per key.
template <class Key, class Entry>
using KeyedCollection = std::map<Key, Entry, KeyOrder<Key>>;

// Builds the collection from (key, entry) pairs in the order received; of
// pairs with equal keys the last one received is kept. Never fails.
template <class Key, class Entry>
KeyedCollection<Key, Entry> build_keyed(std::vector<std::pair<Key, Entry>> pairs) {
  KeyedCollection<Key, Entry> out;
  // Taking the pairs in arrival order and letting each one replace an equal
  // key's entry is the stable sort followed by "keep the last of equal keys".
  for (auto& [key, entry] : pairs) out.insert_or_assign(std::move(key), std::move(entry));
  return out;
}

// Decodes every element of the JSON array `list` with `decode`, a callable
// JsonRef -> std::expected<std::pair<Key, Entry>, std::string>, in array
// order, and builds the collection. The first failing element's text is the
// result. A value that is not an array holds no elements.
template <class Decode>
auto decode_keyed(JsonRef list, Decode&& decode)
    -> std::expected<KeyedCollection<typename std::invoke_result_t<Decode&, JsonRef>::value_type::first_type,
                                      typename std::invoke_result_t<Decode&, JsonRef>::value_type::second_type>,
                     std::string> {
  using Pair = typename std::invoke_result_t<Decode&, JsonRef>::value_type;
  std::vector<Pair> pairs;
  pairs.reserve(list.size());
  for (const auto element : list.elements()) {
    auto decoded = decode(element);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    pairs.push_back(std::move(*decoded));
  }
  return build_keyed(std::move(pairs));
}

}  // namespace k7_json
