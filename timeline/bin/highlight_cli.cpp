#include "timeline/bin/highlight_cli.hpp"

#include <array>
#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "assets/lexer/token_kinds.h"
#include "timeline/highlight/contract.hpp"
#include "timeline/highlight/embedded_lexer.hpp"

namespace k7_highlight_cli {

namespace {
constexpr std::string_view kUsage = "usage: k7-highlight LANG FILE | k7-highlight --list\n";
}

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

std::expected<Resolved, std::string> resolve_language(std::string_view lang) {
  const auto& contract = highlight::highlight_contract();
  std::uint8_t id = 0;
  if (contract.language_id(lang, id)) return Resolved{id, {}};
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(lang.data(), lang.data() + lang.size(), number);
  if (ec == std::errc() && end == lang.data() + lang.size() && !lang.empty() && number <= 80)
    return Resolved{static_cast<std::uint8_t>(number), {}};
  const std::string_view key = lang.starts_with('.') ? lang.substr(1) : lang;
  for (const auto& [k, name] : highlight::filetype_map()) {
    if (k != key) continue;
    if (contract.language_id(name, id)) return Resolved{id, {}};
    return Resolved{0, fmt::format("k7-highlight: \"{}\" is {}, which has no lexer; plain text\n", key, name)};
  }
  if (contract.language_id(highlight::normalize_language_tag(lang), id)) return Resolved{id, {}};
  return std::unexpected(fmt::format("k7-highlight: unknown language \"{}\"\n", lang));
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && args[0] == "--list") {
    for (const auto& [name, id] : highlight::highlight_contract().languages) out << int{id} << ' ' << name << '\n';
    return 0;
  }
  if (args.size() != 2) {
    err << kUsage;
    return 2;
  }
  auto lang = resolve_language(args[0]);
  if (!lang) {
    err << lang.error();
    return 2;
  }
  std::string text;
  if (args[1] == "-") {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    std::ifstream file(args[1], std::ios::binary);
    if (!file) {
      err << fmt::format("k7-highlight: cannot read {}\n", args[1]);
      return 2;
    }
    std::ostringstream content;
    content << file.rdbuf();
    text = std::move(content).str();
    if (file.bad()) {
      err << fmt::format("k7-highlight: cannot read {}\n", args[1]);
      return 2;
    }
  }
  if (!lang->plain_note.empty()) err << lang->plain_note;
  auto lexer = highlight::EmbeddedLexer::instantiate();
  const auto spans = lexer->highlight_id(text, lang->id);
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
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  return 0;
}

}  // namespace k7_highlight_cli
