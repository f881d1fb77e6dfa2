#include "timeline/bin/diff_cli.hpp"

#include <optional>
#include <ostream>

#include "client/k7_json/json.hpp"
#include "platform/files.hpp"
#include "timeline/diff/pairing.hpp"
#include "timeline/diff/unified_diff.hpp"

namespace k7_diff_cli {

namespace {

constexpr const char* kUsage =
    "Usage: k7-diff OLD NEW          line diff of two files, changed lines paired\n"
    "       k7-diff --patch FILE     a unified diff parsed, changed lines paired\n"
    "       k7-diff -h | --help      this text\n"
    "One FILE may be - for standard input. Output: one JSON object per line.\n"
    "Exit codes: 0 done; 1 a patch this parser refuses; 2 usage error or a file\n"
    "that cannot be read.\n";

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
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    }
  }
  // Reads PATH ("-": `in`), or says which file failed.
  const auto read = [&](const std::string& path) {
    auto text = path == "-" ? platform::read_stream(in) : platform::read_file(path);
    if (!text) err << "k7-diff: cannot read " << (path == "-" ? "standard input" : path) << "\n";
    return text;
  };
  const auto option = [](const std::string& a) { return a.size() > 1 && a.starts_with('-'); };
  std::string text;
  if (args.size() == 2 && args[0] == "--patch" && !option(args[1])) {
    const auto patch = read(args[1]);
    if (!patch) return 2;
    auto parsed = diff::parse_unified_diff(*patch);
    if (!parsed) {
      err << "not a unified diff this parser accepts\n";
      return 1;
    }
    text = parsed->partial ? "{\"partial\":true}\n" : "{\"partial\":false}\n";
    write_lines(text, diff::pair_changed_lines(std::move(parsed->lines)));
  } else if (args.size() == 2 && !option(args[0]) && !option(args[1])) {
    if (args[0] == "-" && args[1] == "-") {
      // The first read would take all of it and leave the second empty.
      err << "k7-diff: standard input can stand for OLD or NEW, not both\n" << kUsage;
      return 2;
    }
    const auto old_text = read(args[0]);
    if (!old_text) return 2;
    const auto new_text = read(args[1]);
    if (!new_text) return 2;
    write_lines(text, diff::pair_changed_lines(diff::line_diff(*old_text, *new_text)));
  } else {
    for (const auto& a : args)
      if (option(a) && a != "--patch") err << "k7-diff: unknown option " << a << "\n";
    err << kUsage;
    return 2;
  }
  out << text;
  out.flush();
  return 0;
}

}  // namespace k7_diff_cli
