/*
 * Turns two texts, a patch or a list of tool calls into JSON text on a stream, and every outcome
 * into an exit code. run_diff_cli answers a help request first, then hands over to run_changes or
 * run_view, or handles a patch or a pair of files itself. All paths read their input through one
 * reader that reports its own failures, so a caller that gets nothing back just returns 2. Diff
 * lines go through a LineWriter, whose buffer has to reach the stream before the stream itself is
 * flushed.
 */
#include "timeline/bin/diff_cli.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string_view>

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "platform/files.hpp"
#include "timeline/diff/pairing.hpp"
#include "timeline/diff/unified_diff.hpp"
#include "timeline/file_change/change_json.hpp"
#include "timeline/file_change/diff_view.hpp"

namespace k7_diff_cli {

namespace {

// Goes to `out` with exit code 0 when help is asked for, and to `err` with 2 on a usage error.
constexpr const char* kUsage =
    "Usage: k7-diff OLD NEW          line diff of two files, changed lines paired\n"
    "       k7-diff --patch FILE     a unified diff parsed, changed lines paired\n"
    "       k7-diff --changes CALLS [--root DIR] [--single]\n"
    "                                the file changes of tool calls (CALLS: a JSON array of\n"
    "                                {\"tool\",\"status\",\"input\",\"metadata\"}); --single: of the one\n"
    "                                call alone; printed as one JSON array\n"
    "       k7-diff --view [--path P] [--theme light|dark] OLD NEW\n"
    "       k7-diff --view --patch FILE [--path P] [--theme light|dark]\n"
    "       k7-diff --view --text FILE [--path P] [--theme light|dark]\n"
    "                                the diff document of a change: a first line with its\n"
    "                                language, digits and segments, then each line with its\n"
    "                                highlighted pieces and spans; P picks the language\n"
    "                                (default: NEW's or FILE's name), the theme the colours\n"
    "                                (dark by default)\n"
    "       k7-diff -h | --help      this text\n"
    "One FILE may be - for standard input. Output: one JSON object per line.\n"
    "Exit codes: 0 done; 1 a patch this parser refuses; 2 usage error or a file\n"
    "that cannot be read.\n";

// The JSON lines, written out as they are made: a buffer of about 1 MiB goes
// to the stream whenever it fills, so a diff of any size holds one buffer,
// and no line costs an allocation or a flush of its own.
class LineWriter {
 public:
  // The size is tested only after a piece is appended, so the buffer runs past kChunk before it is
  // written. The extra 4096 bytes take that overrun without regrowing; a longer line still fits,
  // at the cost of a larger string.
  explicit LineWriter(std::ostream& out) : out_(out) { buffer_.reserve(kChunk + 4096); }
  // Writes what is left below kChunk, so a writer that goes out of scope loses nothing. `out` must
  // outlive the writer.
  ~LineWriter() { flush(); }
  // A copy would hold the same unwritten bytes and write them a second time from its destructor.
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Appends the text unescaped; the caller brings valid JSON and the newline.
  void raw(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= kChunk) flush();
  }

  void line(const diff::DiffLine& l) {
    fields(l);
    buffer_ += "}\n";
    if (buffer_.size() >= kChunk) flush();
  }

  // A line of a diff document: its fields, then its highlighted pieces
  // (colour as premultiplied #RRGGBBAA; changed when the piece carries the
  // word mark) and its spans.
  void view_line(const diff::DiffLine& l) {
    // Leaves the object open for the two arrays below. `job` and `spans` must be set by now:
    // run_view calls make_line_jobs before it writes the first line.
    fields(l);
    buffer_ += ",\"pieces\":[";
    const auto& job = *l.job;
    for (std::size_t i = 0; i < job.sections.size(); ++i) {
      const auto& slot = job.sections.slot(i);
      const auto& format = job.sections.format(i);
      if (i > 0) buffer_ += ',';
      buffer_ += "{\"text\":";
      // A slot is a half-open byte range of the job's text: start 4 and end 9 give the 5 bytes
      // from offset 4.
      k7_json::write_json_string(buffer_, std::string_view(job.text).substr(slot.byte_start, slot.byte_end - slot.byte_start));
      const auto c = format.color;
      // Two hex digits per channel, so 255, 128, 0, 255 prints as #FF8000FF. Whether a piece is
      // changed is read back from its background, which equals one of the two mark colours.
      buffer_ += fmt::format(",\"color\":\"#{:02X}{:02X}{:02X}{:02X}\",\"changed\":{}}}", c.r, c.g, c.b, c.a,
                             format.background == file_change::kAddedMark || format.background == file_change::kDeletedMark);
    }
    buffer_ += "],\"spans\":[";
    bool first = true;
    for (const auto& span : *l.spans) {
      buffer_ += first ? "" : ",";
      first = false;
      buffer_ += fmt::format("{{\"start\":{},\"end\":{},\"style\":{}}}", span.start, span.end, span.style);
    }
    buffer_ += "]}\n";
    if (buffer_.size() >= kChunk) flush();
  }

 private:
  // Writes the members shared by both line forms and leaves the object without its closing brace,
  // which line() or view_line() adds.
  void fields(const diff::DiffLine& l) {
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
    // `kind` is a single character with no terminator after it, hence the view of length 1.
    k7_json::write_json_string(buffer_, std::string_view(&l.kind, 1));
  }

 public:
  // Hands the buffer to the stream but does not flush the stream. With nothing buffered it does
  // nothing, so the destructor may follow an explicit call.
  void flush() {
    if (buffer_.empty()) return;
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

 private:
  // 1,048,576 bytes, a threshold and not a limit.
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  void number(std::uint64_t n) {
    // Formats into its own small array, so a number needs no temporary string.
    const fmt::format_int digits(n);
    buffer_.append(digits.data(), digits.size());
  }
  // An absent number becomes null. The inner call takes the plain overload above, so this does not
  // recurse.
  void number(const std::optional<std::uint64_t>& n) {
    if (n) number(*n);
    else buffer_ += "null";
  }
  std::ostream& out_;
  std::string buffer_;
};


using Reader = std::function<std::optional<std::string>(const std::string&)>;

// A lone "-" has size 1 and is no option, which lets it stand for standard input.
bool is_option(const std::string& a) { return a.size() > 1 && a.starts_with('-'); }

// An empty `why` prints the usage alone. Returns 2 so that callers can report and leave in one
// statement.
int usage_error(std::ostream& err, const std::string& why) {
  if (!why.empty()) err << "k7-diff: " << why << "\n";
  err << kUsage;
  return 2;
}

// k7-diff --changes CALLS [--root DIR] [--single]
int run_changes(const std::vector<std::string>& args, const Reader& read, std::ostream& out, std::ostream& err) {
  std::optional<std::string> calls_path;
  policy::PresentationOptions options;
  bool single = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option never counts as a value, so "--root --single" is an error and not a directory
    // named "--single".
    const bool has_value = i + 1 < args.size() && !is_option(args[i + 1]);
    if (a == "--changes" || a == "--root") {
      // Picks which optional receives the value; `++i` steps over it so that the loop does not
      // take it for a stray argument. A repeated option overwrites the earlier value.
      if (!has_value) return usage_error(err, a + " needs a value");
      (a == "--changes" ? calls_path : options.root) = args[++i];
    } else if (a == "--single") {
      single = true;
    } else if (is_option(a)) {
      return usage_error(err, "unknown option " + a);
    } else {
      return usage_error(err, "unexpected argument " + a);
    }
  }
  // Set whenever this is reached: run_diff_cli calls here only with --changes among the arguments,
  // and the loop has returned if its value was absent.
  const auto text = read(*calls_path);
  if (!text) return 2;
  const auto document = k7_json::parse_json(*text);
  if (!document) {
    err << "k7-diff: " << *calls_path << ": " << document.error() << "\n";
    return 2;
  }
  const auto calls = file_change::tool_calls_from_json(*document);
  if (!calls) {
    err << "k7-diff: " << *calls_path << ": " << calls.error() << "\n";
    return 2;
  }
  std::vector<file_change::FileChange> changes;
  if (single) {
    // Also keeps front() below from being called on an empty list: 0 calls and 2 calls both end
    // here.
    if (calls->size() != 1) {
      err << "k7-diff: --single takes exactly one call, not " << calls->size() << "\n";
      return 2;
    }
    const auto& tool = *calls->front().get<policy::TimelinePart::Tool>();
    changes = file_change::file_changes_from_input(tool.name, tool.state.input, tool.state.metadata, options);
  } else {
    changes = file_change::file_changes_from_calls(*calls, options);
  }
  out << file_change::file_changes_json(changes) << "\n";
  out.flush();
  return 0;
}

// k7-diff --view [--patch FILE | --text FILE | OLD NEW] [--path P] [--theme light|dark]
int run_view(const std::vector<std::string>& args, const Reader& read, std::ostream& out, std::ostream& err) {
  std::optional<std::string> patch_path, text_path, path;
  std::vector<std::string> files;
  bool dark = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size() && (!is_option(args[i + 1]) || args[i + 1] == "-");
    if (a == "--view") continue;
    if (a == "--patch" || a == "--text" || a == "--path" || a == "--theme") {
      if (!has_value) return usage_error(err, a + " needs a value");
      const std::string& value = args[++i];
      if (a == "--patch") patch_path = value;
      else if (a == "--text") text_path = value;
      else if (a == "--path") path = value;
      else if (value == "light" || value == "dark") dark = value == "dark";
      else return usage_error(err, "--theme takes light or dark, not " + value);
    } else if (is_option(a)) {
      return usage_error(err, "unknown option " + a);
    } else {
      // A "-" lands here too, as the OLD or NEW that comes from standard input.
      files.push_back(a);
    }
  }
  // The plain files count as one source however many there are. "--patch p a b" gives 2 and is
  // refused; a single file gives 1 but fails the size test that follows.
  const int sources = (patch_path ? 1 : 0) + (text_path ? 1 : 0) + (files.empty() ? 0 : 1);
  if (sources != 1 || (!files.empty() && files.size() != 2)) return usage_error(err, "");
  if (files.size() == 2 && files[0] == "-" && files[1] == "-")
    return usage_error(err, "standard input can stand for OLD or NEW, not both");

  file_change::FileDiffView view;
  if (patch_path) {
    const auto patch = read(*patch_path);
    if (!patch) return 2;
    // Parsed here only to refuse a bad patch with exit code 1 before anything is printed; the view
    // is built from the patch text itself.
    if (!diff::parse_unified_diff(*patch)) {
      err << "not a unified diff this parser accepts\n";
      return 1;
    }
    view = file_change::build_file_diff_view(path.value_or(*patch_path), file_change::kKindPatch, *patch, "", "",
                                             std::nullopt, dark);
  } else if (text_path) {
    const auto text = read(*text_path);
    if (!text) return 2;
    // The text takes the place of the new side, with the old side and the patch left empty.
    view = file_change::build_file_diff_view(path.value_or(*text_path), file_change::kKindText, "", "", *text,
                                             std::nullopt, dark);
  } else {
    const auto old_text = read(files[0]);
    if (!old_text) return 2;
    const auto new_text = read(files[1]);
    if (!new_text) return 2;
    view = file_change::build_file_diff_view(path.value_or(files[1]), file_change::kKindDiff, "", *old_text,
                                             *new_text, std::nullopt, dark);
  }
  // Has to run before the lines are written, since view_line reads each line's job.
  file_change::make_line_jobs(view);
  LineWriter writer(out);
  std::string head = "{\"language\":";
  k7_json::write_json_string(head, view.language);
  head += fmt::format(",\"number_digits\":{},\"per_hunk\":{},\"text_view\":{},\"segments\":[", view.number_digits,
                      view.per_hunk, view.text_view);
  for (std::size_t i = 0; i < view.segments.size(); ++i) {
    const auto& seg = view.segments[i];
    head += fmt::format("{}{{\"start\":{},\"end\":{},\"skipped\":{},\"hidden\":{}}}", i ? "," : "", seg.start,
                        seg.end, seg.skipped, seg.hidden);
  }
  head += "]}\n";
  // The head line goes through the writer too, which keeps it ahead of the lines in the same
  // buffer.
  writer.raw(head);
  for (const auto& line : view.lines) writer.view_line(line);
  // The writer lives until the return, so its buffer must be emptied by hand before `out` is
  // flushed; the destructor would come too late for that flush.
  writer.flush();
  out.flush();
  return 0;
}

}  // namespace

int run_diff_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
  // Help wins wherever it stands, even beside arguments that would be an error.
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    }
  }
  // Reads PATH ("-": `in`), or says which file failed.
  const auto read = [&](const std::string& path) {
    // An unreadable input gives an empty optional and a message; an empty file gives a value that
    // holds an empty string, which is valid input.
    auto text = path == "-" ? platform::read_stream(in) : platform::read_file(path);
    if (!text) err << "k7-diff: cannot read " << (path == "-" ? "standard input" : path) << "\n";
    return text;
  };
  const auto option = [](const std::string& a) { return a.size() > 1 && a.starts_with('-'); };
  const auto has = [&](std::string_view flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  // Checked before the dispatch, which looks for each flag at any position and would otherwise let
  // --changes win.
  if (has("--changes") && has("--view")) return usage_error(err, "--changes and --view do not go together");
  if (has("--changes")) return run_changes(args, read, out, err);
  if (has("--view")) return run_view(args, read, out, err);
  if (args.size() == 2 && args[0] == "--patch" && !option(args[1])) {
    const auto patch = read(args[1]);
    if (!patch) return 2;
    auto parsed = diff::parse_unified_diff(*patch);
    if (!parsed) {
      err << "not a unified diff this parser accepts\n";
      return 1;
    }
    // Made only once the patch has been accepted, so a refusal leaves `out` untouched.
    LineWriter writer(out);
    writer.raw(parsed->partial ? "{\"partial\":true}\n" : "{\"partial\":false}\n");
    // Moves the lines out of `parsed`, which must not be used for them afterwards.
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
    // The callback refers to `writer`, which is declared first and so is destroyed after the
    // stream.
    diff::PairingStream pairing([&writer](diff::DiffLine& line) { writer.line(line); });
    for (diff::DiffLineCursor cursor(script, *old_text, *new_text); !cursor.done();) pairing.push(cursor.next());
    // Follows the last push and comes before the end of this block, where the writer's destructor
    // writes the remaining bytes.
    pairing.finish();
  } else {
    // Names each unknown option before the usage. A --patch with the wrong number of arguments is
    // known, so it gets the usage alone.
    for (const auto& a : args)
      if (option(a) && a != "--patch") err << "k7-diff: unknown option " << a << "\n";
    err << kUsage;
    return 2;
  }
  // The writers of both branches are gone by now, so their last bytes are already in `out`.
  out.flush();
  return 0;
}

}  // namespace k7_diff_cli
