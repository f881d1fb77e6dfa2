#include "timeline/bin/diff_cli.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include <fmt/format.h>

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

// The JSON lines, written out as they are made: a buffer of about 1 MiB goes
// to the stream whenever it fills, so a diff of any size holds one buffer,
// and no line costs an allocation or a flush of its own.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) { buffer_.reserve(kChunk + 4096); }
  ~LineWriter() { flush(); }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void raw(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= kChunk) flush();
  }

  void line(const diff::DiffLine& l) {
    buffer_ += "{\"old_number\":";
    number(l.old_number);
    buffer_ += ",\"new_number\":";
    number(l.new_number);
    buffer_ += ",\"changed_range\":";
    if (l.changed_range) {
      buffer_ += '[';
      number(l.changed_range->start);
      buffer_ += ',';
      number(l.changed_range->end);
      buffer_ += ']';
    } else {
      buffer_ += "null";
    }
    buffer_ += ",\"text\":";
    k7_json::write_json_string(buffer_, l.text);
    buffer_ += ",\"hunk\":";
    number(l.hunk);
    buffer_ += ",\"skipped_before\":";
    number(l.skipped_before);
    buffer_ += ",\"no_final_newline\":";
    buffer_ += l.no_final_newline ? "true" : "false";
    buffer_ += ",\"kind\":";
    k7_json::write_json_string(buffer_, std::string_view(&l.kind, 1));
    buffer_ += "}\n";
    if (buffer_.size() >= kChunk) flush();
  }

  void flush() {
    if (buffer_.empty()) return;
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  void number(std::uint64_t n) {
    const fmt::format_int digits(n);
    buffer_.append(digits.data(), digits.size());
  }
  void number(const std::optional<std::uint64_t>& n) {
    if (n) number(*n);
    else buffer_ += "null";
  }
  std::ostream& out_;
  std::string buffer_;
};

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
  if (args.size() == 2 && args[0] == "--patch" && !option(args[1])) {
    const auto patch = read(args[1]);
    if (!patch) return 2;
    auto parsed = diff::parse_unified_diff(*patch);
    if (!parsed) {
      err << "not a unified diff this parser accepts\n";
      return 1;
    }
    LineWriter writer(out);
    writer.raw(parsed->partial ? "{\"partial\":true}\n" : "{\"partial\":false}\n");
    for (const auto& line : diff::pair_changed_lines(std::move(parsed->lines))) writer.line(line);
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
    // line_diff and pair_changed_lines, one line at a time: the script is
    // the only whole-diff state; lines are made, paired and written as the
    // script is read.
    const std::string script = diff::line_diff_ops(*old_text, *new_text);
    LineWriter writer(out);
    diff::PairingStream pairing([&writer](diff::DiffLine& line) { writer.line(line); });
    for (diff::DiffLineCursor cursor(script, *old_text, *new_text); !cursor.done();) pairing.push(cursor.next());
    pairing.finish();
  } else {
    for (const auto& a : args)
      if (option(a) && a != "--patch") err << "k7-diff: unknown option " << a << "\n";
    err << kUsage;
    return 2;
  }
  out.flush();
  return 0;
}

}  // namespace k7_diff_cli
