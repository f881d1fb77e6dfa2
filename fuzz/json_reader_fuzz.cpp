// libFuzzer target for the k7_json reader and writer.
//
// For every input the reader accepts:
//   - every text and key of the document is valid UTF-8 (scalar reference of
//     unicode.hpp, independent of the reader's vectorised check);
//   - writing twice gives identical bytes; the written text parses again, and
//     writing that gives the same bytes once more;
//   - parse(write(v)) == v when no object of v repeats a key (the writer
//     keeps each key once), and otherwise the rewritten document repeats no
//     key;
//   - copies compare equal, and the document outlives the first handle.
// For every input it rejects: the error text has the promised shape.
// Any broken promise aborts.
//
// Run (from a -DK7_FUZZ=ON build):
//   ./json_reader_fuzz -dict=fuzz/json.dict fuzz/corpus/json_reader
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "client/k7_json/json.hpp"
#include "client/k7_json/unicode.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "json_reader_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool valid_utf8_reference(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    if (!k7_json::valid_sequence_at(text, pos, len)) return false;
    pos += len;
  }
  return true;
}

// Walks the document without recursion; checks texts; tells whether some
// object repeats a key.
bool check_and_find_repeats(k7_json::JsonRef root) {
  bool repeats = false;
  std::vector<k7_json::JsonRef> work{root};
  std::unordered_set<std::string_view> keys;
  while (!work.empty()) {
    const k7_json::JsonRef v = work.back();
    work.pop_back();
    switch (v.kind()) {
      case k7_json::Kind::String:
        if (!valid_utf8_reference(*v.as_string())) fail("invalid UTF-8 text accepted", *v.as_string());
        break;
      case k7_json::Kind::Array:
        for (k7_json::JsonRef e : v.elements()) work.push_back(e);
        break;
      case k7_json::Kind::Object:
        keys.clear();
        for (k7_json::JsonMember m : v.members()) {
          if (!valid_utf8_reference(m.key)) fail("invalid UTF-8 key accepted", m.key);
          if (!keys.insert(m.key).second) repeats = true;
          work.push_back(m.value());
        }
        break;
      case k7_json::Kind::Number:
        if (v.number_form() == k7_json::NumberForm::Double && !(*v.as_double() == *v.as_double()))
          fail("NaN accepted");
        break;
      default: break;
    }
  }
  return repeats;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto a = k7_json::parse_json(text);
  if (!a) {
    if (a.error().rfind("Invalid JSON at byte ", 0) != 0) fail("bad error text", a.error());
    return 0;
  }
  const bool repeats = check_and_find_repeats(*a);

  const std::string w1 = k7_json::to_json_text(*a);
  const std::string w2 = k7_json::to_json_text(*a);
  if (w1 != w2) fail("writing twice differs", text);
  if (!k7_json::is_valid_utf8(w1)) fail("writer emitted invalid UTF-8", w1);

  auto b = k7_json::parse_json(w1);
  if (!b) fail("written text does not parse", w1 + "\n" + b.error());
  if (k7_json::to_json_text(*b) != w1) fail("rewriting is not stable", w1);
  if (!repeats) {
    if (!(*a == *b)) fail("parse(write(v)) != v", text);
  } else if (check_and_find_repeats(*b)) {
    fail("written object repeats a key", w1);
  }

  k7_json::JsonValue copy = *a;
  a = std::unexpected(std::string());
  if (!(copy == copy) || k7_json::to_json_text(copy) != w1) fail("copy differs after the original is gone", text);
  return 0;
}
