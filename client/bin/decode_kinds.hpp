// The decoding operations that `k7-engine-decode` exposes, one entry per
// KIND. Each group of records registers its own kinds in its own file
// (decode_kinds_<group>.cpp); the command line walks them in this order.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/k7_json/json.hpp"

namespace k7_decode {

struct DecodeArgs {
  // --id ID: the requested id, for kinds that compare an answer against it
  // (`session`). Empty when not given.
  std::optional<std::string> id;
};

// Input: the one JSON text of FILE. Output: the decoded record as written by
// its `to_json` (null for "nothing", e.g. a skipped item), or the decoder's
// error text.
using DecodeFn =
    std::function<std::expected<k7_json::JsonValue, std::string>(const k7_json::JsonValue&, const DecodeArgs&)>;

struct DecodeKind {
  std::string name;  // the operation's name without "decode_"
  DecodeFn run;
};

std::vector<DecodeKind> record_kinds();    // errors, models, usage, sessions, messages, assistant parts
std::vector<DecodeKind> list_kinds();      // attachments, inbox, permissions, catalog, integrations, stats, search
std::vector<DecodeKind> question_kinds();  // forms
std::vector<DecodeKind> state_kinds();     // preferences, event-feed records

// Every kind, in the order `--list` prints them.
std::vector<DecodeKind> all_kinds();

}  // namespace k7_decode
