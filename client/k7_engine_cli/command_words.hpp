// The command words of k7-engine-cli beyond load-catalog, load-project,
// open-session and shutdown: one word per EngineCommand variant in
// kebab-case, the session id first, optional words after.
//
//   parse_command_words({"rename-session", "ses_1", "New title"})
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "client/k7_engine/engine_types.hpp"

namespace k7_engine_cli {

// The command for `words` (the word first); nullopt when the word is not one
// of these; a usage text when the arguments do not fit. Pure.
std::optional<std::expected<k7_engine::EngineCommand, std::string>> parse_command_words(
    const std::vector<std::string>& words);

// One usage line per word, each ending in "\n".
extern const char* const kCommandWordsUsage;

}  // namespace k7_engine_cli
