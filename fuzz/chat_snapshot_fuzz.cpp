// Chat snapshots from arbitrary bytes, both as one JSON document and as an
// event-stream body fed in two pieces: no crash, no hang, decoding is
// repeatable, a decoded snapshot prints as JSON that decodes to the same
// snapshot, and the event reader agrees with itself however the bytes are
// cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_chat_client/connection.hpp"
#include "client/k7_chat_client/model.hpp"
#include "client/k7_chat_client/snapshot.hpp"
#include "client/k7_json/json.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using k7_chat_client::ChatEventReader;
using k7_chat_client::ChatSnapshot;
using k7_fuzz::check;

struct StreamRun {
  std::vector<ChatSnapshot> got;
  bool failed = false;
};

StreamRun read_stream(std::string_view bytes, std::size_t cut) {
  StreamRun run;
  ChatEventReader reader(
      [&](ChatSnapshot&& s) {
        run.got.push_back(std::move(s));
        return true;
      },
      4096);
  auto first = reader.feed(bytes.substr(0, cut));
  if (!first) first = reader.feed(bytes.substr(cut));
  run.failed = first.has_value() && !first->has_value();
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto value = k7_json::parse_json(bytes)) {
    auto a = k7_chat_client::parse_chat_snapshot(*value);
    auto b = k7_chat_client::parse_chat_snapshot(*value);
    check(a.has_value() == b.has_value());
    if (a) {
      check(*a == *b);
      const auto printed = k7_chat_client::chat_snapshot_to_json(*a);
      k7_fuzz::check_prints(printed);
      auto again = k7_chat_client::parse_chat_snapshot(printed);
      check(again.has_value() && *again == *a);
      for (const auto& m : a->messages) {
        (void)k7_chat_client::message_preview_line(m);
        for (const auto& span : k7_chat_client::find_mentions(*a, m.text)) check(span.start < span.end);
      }
    }
  }
  const StreamRun whole = read_stream(bytes, bytes.size());
  const StreamRun cut = read_stream(bytes, bytes.size() / 2);
  check(whole.failed == cut.failed);
  check(whole.got == cut.got);
  return 0;
}
