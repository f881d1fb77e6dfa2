// The viewer's pure text rules: decoding a file's bytes, cutting them into
// lines, the size texts of notices and the file header's title.
//
//   std::string text = k7_file_core::utf8_lossy(bytes);   // U+FFFD per bad sequence
//   for (std::string_view line : k7_file_core::plain_lines(text)) ...
//   k7_file_core::size_text(1536);                          // "1.5 KB"
//
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace k7_file_core {

// `bytes` as UTF-8, each maximal invalid subpart (the longest prefix of a
// valid sequence, or one byte) replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The lines of `text`: split at every "\n", one "\r" dropped from the end of
// each piece, the piece after the last "\n" kept even when empty.
std::vector<std::string_view> plain_lines(std::string_view text);

// Unicode scalar values in valid UTF-8 `text`.
std::size_t scalar_count(std::string_view text);

// "{} B" below 1,024, "{:.1} KB" below 1,048,576, else "{:.1} MB".
std::string size_text(std::uint64_t bytes);

// The lower-cased extension of a path's file name ("" when it has none; a
// name like ".md" has none).
std::string lower_extension(const std::filesystem::path& path);

// The header title's pieces: the components below `root` when `path` lies
// under it, else the one display name (below).
std::vector<std::string> title_segments(const std::filesystem::path& path, const std::filesystem::path& root);
// A file's display name: ".preview.md" cut (when something is left),
// then "DIGITS-HEX12-rest" (more than 12 digits, exactly 12 hexadecimal
// digits) shown as "rest" with "_" as spaces.
std::string display_name(std::string_view name);

}  // namespace k7_file_core
