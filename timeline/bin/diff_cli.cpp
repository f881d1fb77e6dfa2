#include "timeline/bin/diff_cli.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

#include "client/k7_json/json.hpp"
#include "timeline/diff/pairing.hpp"
#include "timeline/diff/unified_diff.hpp"

namespace k7_diff_cli {

namespace {

constexpr const char* kUsage =
    "Usage: k7-diff OLD NEW\n"
    "       k7-diff --patch FILE   (FILE may be - for standard input)\n";

std::optional<std::string> read_all(const std::string& path, std::istream& in) {
  if (path == "-") {
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return text;
}

void write_number(std::string& out, const std::optional<std::uint64_t>& n) {
  out += n ? std::to_string(*n) : "null";
}

void write_lines(std::string& out, const std::vector<diff::DiffLine>& lines) {
  for (const auto& l : lines) {
    out += "{\"old_number\":";
    write_number(out, l.old_number);
    out += ",\"new_number\":";
    write_number(out, l.new_number);
    out += ",\"changed_range\":";
    if (l.changed_range) {
      out += "[" + std::to_string(l.changed_range->start) + "," + std::to_string(l.changed_range->end) + "]";
    } else {
      out += "null";
    }
    out += ",\"text\":";
    k7_json::write_json_string(out, l.text);
    out += ",\"hunk\":" + std::to_string(l.hunk);
    out += ",\"skipped_before\":" + std::to_string(l.skipped_before);
    out += ",\"no_final_newline\":";
    out += l.no_final_newline ? "true" : "false";
    out += ",\"kind\":";
    k7_json::write_json_string(out, std::string_view(&l.kind, 1));
    out += "}\n";
  }
}

}  // namespace

int run_diff_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
  std::string text;
  if (args.size() == 2 && args[0] == "--patch") {
    const auto patch = read_all(args[1], in);
    if (!patch) {
      err << "k7-diff: cannot read " << args[1] << "\n";
      return 2;
    }
    auto parsed = diff::parse_unified_diff(*patch);
    if (!parsed) {
      err << "not a unified diff this parser accepts\n";
      return 1;
    }
    text = parsed->partial ? "{\"partial\":true}\n" : "{\"partial\":false}\n";
    write_lines(text, diff::pair_changed_lines(std::move(parsed->lines)));
  } else if (args.size() == 2 && !args[0].starts_with("--") && !args[1].starts_with("--")) {
    const auto old_text = read_all(args[0], in);
    if (!old_text) {
      err << "k7-diff: cannot read " << args[0] << "\n";
      return 2;
    }
    const auto new_text = read_all(args[1], in);
    if (!new_text) {
      err << "k7-diff: cannot read " << args[1] << "\n";
      return 2;
    }
    write_lines(text, diff::pair_changed_lines(diff::line_diff(*old_text, *new_text)));
  } else {
    err << kUsage;
    return 2;
  }
  out << text;
  out.flush();
  return 0;
}

}  // namespace k7_diff_cli
