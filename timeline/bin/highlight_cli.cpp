/*
 * Resolves a language argument to a lexer id, runs the embedded lexer over one input and prints a
 * line for each span. run deals with help, the list and bad arguments before it resolves the
 * language and reads the text. Spans are printed only after the lexer has reported no defect, so a
 * failed run leaves the output stream empty.
 */
#include "timeline/bin/highlight_cli.hpp"

#include <array>
#include <charconv>
#include <ostream>

#include <fmt/format.h>

#include "assets/lexer/token_kinds.h"
#include "platform/files.hpp"
#include "timeline/highlight/contract.hpp"
#include "timeline/highlight/embedded_lexer.hpp"

namespace k7_highlight_cli {

namespace {
constexpr std::string_view kUsage =
    "usage: k7-highlight LANG FILE     the spans of FILE (- for standard input), one\n"
    "                                  \"START END KIND\" a line (byte offsets)\n"
    "       k7-highlight --list        \"ID NAME\" for every language\n"
    "       k7-highlight -h | --help   this text\n"
    "LANG: a language name or id (see --list), a file-type key such as py or .rs,\n"
    "or a language tag such as C++.\n"
    "Exit codes: 0 done; 2 usage error, unknown LANG or a file that cannot be read;\n"
    "3 a lexer defect.\n";
}

// The cases are generated from LK_KIND_LIST, so a kind added there gets its name here without an
// edit.
std::string kind_name(std::uint32_t style) {
  switch (style) {
#define LK_KIND_CASE(name, index, text) \
  case index:                           \
    return text;
    LK_KIND_LIST(LK_KIND_CASE)
#undef LK_KIND_CASE
    default:
      return fmt::format("style-{}", style);
  }
}

// The first form that fits wins, so a contract name goes ahead of a number, and a number ahead of
// a file-type key.
std::expected<Resolved, std::string> resolve_language(std::string_view lang) {
  const auto& contract = highlight::highlight_contract();
  std::uint8_t id = 0;
  if (contract.language_id(lang, id)) return Resolved{id, {}};
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(lang.data(), lang.data() + lang.size(), number);
  // The end test rejects trailing characters: "12" is an id, "12a" is not. "81" is out of range
  // and goes on to the lookups below instead of failing here.
  if (ec == std::errc() && end == lang.data() + lang.size() && !lang.empty() && number <= 80)
    return Resolved{static_cast<std::uint8_t>(number), {}};
  const std::string_view key = lang.starts_with('.') ? lang.substr(1) : lang;
  for (const auto& [k, name] : highlight::filetype_map()) {
    if (k != key) continue;
    if (contract.language_id(name, id)) return Resolved{id, {}};
    // A known key without a lexer still succeeds, with id 0 and a note that run prints.
    return Resolved{0, fmt::format("k7-highlight: \"{}\" is {}, which has no lexer; plain text\n", key, name)};
  }
  if (contract.language_id(highlight::normalize_language_tag(lang), id)) return Resolved{id, {}};
  return std::unexpected(fmt::format("k7-highlight: unknown language \"{}\"\n", lang));
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    }
  }
  if (args.size() == 1 && args[0] == "--list") {
    for (const auto& [name, id] : highlight::highlight_contract().languages) out << int{id} << ' ' << name << '\n';
    return 0;
  }
  for (const auto& a : args) {
    // --list is let through so that the next test answers its misuse with the usage alone, not as
    // an unknown option.
    if (a.size() > 1 && a.starts_with('-') && a != "--list") {
      err << fmt::format("k7-highlight: unknown option {}\n", a) << kUsage;
      return 2;
    }
  }
  if (args.size() != 2 || args[0] == "--list" || args[1] == "--list") {
    err << kUsage;
    return 2;
  }
  auto lang = resolve_language(args[0]);
  if (!lang) {
    err << lang.error();
    return 2;
  }
  const std::string& path = args[1];
  const auto text = path == "-" ? platform::read_stream(in) : platform::read_file(path);
  if (!text) {
    err << fmt::format("k7-highlight: cannot read {}\n", path == "-" ? "standard input" : path);
    return 2;
  }
  // Held back until the file has been read, so a read failure prints only its own message.
  if (!lang->plain_note.empty()) err << lang->plain_note;
  auto lexer = highlight::EmbeddedLexer::instantiate();
  const auto spans = lexer->highlight_id(*text, lang->id);
  // Must be asked before the first write, while nothing is on `out` yet.
  if (lexer->last_defect()) {
    err << "k7-highlight: lexer defect: " << *lexer->last_defect() << '\n';
    return 3;
  }
  // Written in chunks of about 1 MiB; each kind's name is worked out once.
  std::array<std::string, 256> names;
  fmt::memory_buffer buffer;
  const auto append = [&buffer](std::string_view piece) { buffer.append(piece.data(), piece.data() + piece.size()); };
  for (const auto& s : spans) {
    const fmt::format_int start(s.start), end(s.end);
    append({start.data(), start.size()});
    buffer.push_back(' ');
    append({end.data(), end.size()});
    buffer.push_back(' ');
    const auto style = static_cast<std::uint32_t>(s.style);
    // Styles 0 to 255 keep their name after the first use; from 256 on it is worked out each time,
    // which keeps the index inside the array.
    if (style < names.size()) {
      if (names[style].empty()) names[style] = kind_name(style);
      append(names[style]);
    } else {
      append(kind_name(style));
    }
    buffer.push_back('\n');
    if (buffer.size() >= (std::size_t{1} << 20)) {
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      buffer.clear();
    }
  }
  // Writes the rest below the chunk size; with no spans this is zero bytes.
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  return 0;
}

}  // namespace k7_highlight_cli
