// Code lines and file languages: a file's highlighted lines, and the
// language its name selects.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "timeline/highlight/contract.hpp"
#include "timeline/highlight/highlighted_text.hpp"
#include "timeline/markdown/markdown.hpp"

namespace markdown {

// Highlights a file's text as a whole, so constructs spanning lines keep their formats, then cuts
// the result at line feeds into one job per line; it also derives a language tag from a file name.
// Two passes walk the sections in the same way, the first to size each line and the second to fill
// it, so their splitting rules must stay alike. The result has one more line than there are line
// feeds: "a\nb\n" gives three, the last empty.
std::vector<TextJob> highlight_code_lines(std::string_view text, std::string_view language, bool dark) {
  std::string joined;
  std::string_view source = text;
  if (text.find("\r\n") != std::string_view::npos) {
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Only a CR before a line feed is dropped: "a\r\nb\rc" becomes "a\nb\rc".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      joined += text[i];
    }
    // source now views joined, which must stay unchanged until highlighting is done.
    source = joined;
  }
  const highlight::HighlightedText h = highlight::highlight_text(source, language, dark);
  const std::string_view all(h.job.text);
  // Each line's sections are counted first, so a line's text, sections and
  // formats are allocated once instead of growing section by section.
  struct Room {
    std::size_t bytes = 0, sections = 0;
  };
  // One line exists from the start, so an empty text still gives one empty job.
  std::vector<Room> room(1);
  for (const auto& section : h.job.sections) {
    std::string_view piece = all.substr(section.byte_start, section.byte_end - section.byte_start);
    while (true) {
      const std::size_t nl = piece.find('\n');
      const std::size_t part = nl == std::string_view::npos ? piece.size() : nl;
      if (part > 0) room.back().bytes += part, ++room.back().sections;
      if (nl == std::string_view::npos) break;
      room.emplace_back();
      piece.remove_prefix(nl + 1);
    }
  }
  std::vector<TextJob> lines(room.size());
  for (std::size_t i = 0; i < room.size(); ++i) {
    lines[i].text.reserve(room[i].bytes);
    lines[i].sections.reserve(room[i].sections);
    lines[i].sections.reserve_formats(room[i].sections);
  }
  std::size_t line = 0;
  for (const auto& section : h.job.sections) {
    std::string_view piece = all.substr(section.byte_start, section.byte_end - section.byte_start);
    while (true) {
      const std::size_t nl = piece.find('\n');
      const std::string_view part = piece.substr(0, nl);
      if (!part.empty()) lines[line].append(part, 0.0f, section.format);
      if (nl == std::string_view::npos) break;
      // Stays in range because the first pass opened a line for each of these line feeds.
      ++line;
      piece.remove_prefix(nl + 1);
    }
  }
  return lines;
}

std::string language_for_file_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  const std::string_view name_raw = cut == std::string_view::npos ? path : path.substr(cut + 1);
  std::string name;
  // The root locale keeps the result independent of the user's: Turkish rules would turn the "I"
  // of "MAKEFILE" into a dotless letter and miss the match below.
  icu::UnicodeString::fromUTF8(icu::StringPiece(name_raw.data(), static_cast<int32_t>(name_raw.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(name);
  if (name == "makefile" || name == "gnumakefile") return "makefile";
  if (name == "dockerfile" || name == "containerfile") return "dockerfile";
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden file's name, not an extension: ".profile" is "text", while
  // "a.tar.gz" passes on "gz".
  if (dot == std::string::npos || dot == 0) return "text";
  return highlight::normalize_language_tag(std::string_view(name).substr(dot + 1));
}

}  // namespace markdown
