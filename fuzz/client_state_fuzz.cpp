// libFuzzer target for the client state file and the experimental flags
// file, read from any bytes.
//
// For every input:
//   - reading gives a snapshot or exactly one of the reader's three texts;
//   - a snapshot the reader accepts is one the writer accepts (no refusal),
//     and its written form reads back to an equal snapshot that writes the
//     same bytes again;
//   - every workspace object of "projects" decodes alone as it does inside
//     the file;
//   - the experimental flags read from the same bytes write a file that
//     reads back to the same flags.
// Any broken promise aborts.
//
// Run (from a -DK7_FUZZ=ON build):
//   ./client_state_fuzz -dict=fuzz/json.dict fuzz/corpus/client_state
#include <cstdint>
#include <string>
#include <string_view>

#include "client/k7_experimental/experimental.hpp"
#include "client/k7_json/json.hpp"
#include "client/k7_state/client_state.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using k7_fuzz::check;

void check_client_state(std::string_view bytes) {
  const auto read = k7_state::decode_client_state_text(bytes);
  if (!read) {
    const std::string& e = read.error();
    check(e == k7_state::kClientStateNotJsonText || e == k7_state::kClientStateVersionText ||
          e == k7_state::kClientStateInvalidText);
    return;
  }
  const auto text = k7_state::client_state_text(*read);
  check(text.has_value());
  const auto again = k7_state::decode_client_state_text(*text);
  check(again.has_value());
  check(*again == *read);
  check(k7_state::client_state_text(*again).value() == *text);

  // The workspaces of the file, one by one (the later of repeated
  // directories is the one kept).
  const auto document = k7_json::parse_json(bytes);
  check(document.has_value());
  for (const auto member : document->get("projects").members()) {
    const auto alone = k7_state::decode_project_workspace(member.value());
    check(alone.has_value());
    const auto text_alone = k7_state::project_workspace_text(*alone);
    check(text_alone.has_value());
    const auto reparsed = k7_json::parse_json(*text_alone);
    check(reparsed.has_value());
    check(k7_state::decode_project_workspace(*reparsed).value() == *alone);
  }
}

void check_experimental(std::string_view bytes) {
  const auto flags = k7_experimental::decode_experimental_flags(bytes);
  check(k7_experimental::decode_experimental_flags(k7_experimental::experimental_flags_text(flags)) == flags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_client_state(bytes);
  check_experimental(bytes);
  return 0;
}
