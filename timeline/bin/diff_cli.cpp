#include "timeline/bin/diff_cli.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "timeline/diff/pairing.hpp"
#include "timeline/diff/unified_diff.hpp"

namespace k7_diff_cli {

namespace {

constexpr const char* kUsage =
    "Usage: k7-diff OLD NEW\n"
    "       k7-diff --patch FILE   (FILE may be - for standard input)\n";

// The whole content of `path` ("-": the standard input); absent when it
// cannot be read (missing, a folder, a read error).
std::optional<std::string> read_all(const std::string& path, std::istream& in) {
  try {
    if (path == "-") {
      std::ostringstream ss;
      ss << in.rdbuf();
      if (in.bad()) return std::nullopt;
      return ss.str();
    }
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    // A regular file is read whole into a text of its size; what follows (a
    // file that grew meanwhile, or anything not regular: a pipe, a device)
    // as a stream.
    std::string text;
    const bool regular = std::filesystem::is_regular_file(path, ec);
    const std::uintmax_t size = regular ? std::filesystem::file_size(path, ec) : 0;
    if (regular && !ec && size > 0) {
      text.resize(static_cast<std::size_t>(size));
      file.read(text.data(), static_cast<std::streamsize>(size));
      text.resize(static_cast<std::size_t>(file.gcount()));
      if (file.bad()) return std::nullopt;
      file.clear();
    }
    std::ostringstream rest;
    rest << file.rdbuf();
    if (file.bad()) return std::nullopt;
    text += std::move(rest).str();
    return text;
  } catch (const std::exception&) {  // a read error the stream reports by throwing
    return std::nullopt;
  }
}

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
    LineWriter writer(out);
    writer.raw(parsed->partial ? "{\"partial\":true}\n" : "{\"partial\":false}\n");
    for (const auto& line : diff::pair_changed_lines(std::move(parsed->lines))) writer.line(line);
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
    // line_diff and pair_changed_lines, one line at a time: the script is
    // the only whole-diff state; lines are made, paired and written as the
    // script is read.
    const std::string script = diff::line_diff_ops(*old_text, *new_text);
    LineWriter writer(out);
    diff::PairingStream pairing([&writer](diff::DiffLine& line) { writer.line(line); });
    for (diff::DiffLineCursor cursor(script, *old_text, *new_text); !cursor.done();) pairing.push(cursor.next());
    pairing.finish();
  } else {
    err << kUsage;
    return 2;
  }
  out.flush();
  return 0;
}

}  // namespace k7_diff_cli
