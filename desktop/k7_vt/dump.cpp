/*
 * Runs the emulator core over one whole input and writes what it left as JSON lines. The arguments
 * are checked first, then the input is read in full and fed in one call, during which the listener
 * collects records of the core's events. Rows, cursor, modes and title are read from the terminal
 * after the feed, and the collected records follow them, so the output does not show at which
 * point of the input a reply was sent. The report is built in one string and written at the end.
 */
#include "desktop/k7_vt/dump.hpp"

#include <fmt/format.h>

#include <charconv>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string_view>

#include "client/k7_json/json.hpp"
#include "desktop/k7_vt/vt.hpp"
#include "platform/files.hpp"

namespace k7_vt {
namespace {

constexpr const char* kUsage =
    "Usage: k7-vt-dump [--cols C] [--rows R] [--scrollback] FILE\n"
    "Feeds FILE (terminal output; - for standard input) to the emulator core at\n"
    "C x R cells (default 80 x 24) and prints one JSON object per line: each\n"
    "screen row {\"line\",\"text\",\"wrapped\"} (with --scrollback the scrollback's\n"
    "rows first, their lines negative), the cursor and its shape, the modes, the\n"
    "title, and every reply the core sent, C-escaped.\n"
    "Exit codes: 0 done; 2 usage error or a file that cannot be read.\n";

// The limit given to read_file for a named file, 1 GiB.
constexpr std::size_t kMaxInput = std::size_t{1} << 30;

const char* shape_name(CursorShape shape) {
  switch (shape) {
    case CursorShape::Block: return "block";
    case CursorShape::Underline: return "underline";
    case CursorShape::Beam: return "beam";
    case CursorShape::HollowBlock: return "hollow";
    case CursorShape::Hidden: return "hidden";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a shape is added and not handled.
  return "block";
}

// Accepts a whole decimal number above zero: the parse must stop exactly at the end of the text,
// so "80x", "" and "0" all fail. `value` may already be overwritten when the result is false, as
// with "0".
bool parse_size(std::string_view text, std::size_t& value) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && ptr == text.data() + text.size() && value > 0;
}

void json_string(std::string& out, std::string_view text) { k7_json::write_json_string(out, text); }

}  // namespace

std::string c_escaped(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    // The unsigned copy keeps bytes from 0x80 up from comparing as negative where char is signed,
    // and gives \x two digits: 0xff prints as \xff.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case 0x1B: out += "\\e"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case 0x07: out += "\\a"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c > 0x7E) out += fmt::format("\\x{:02x}", c);
        else out.push_back(ch);
    }
  }
  return out;
}

int run_vt_dump(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::size_t cols = 80, rows = 24;
  bool scrollback = false;
  std::string file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    }
    // A size option that comes last has no value to take, so it falls through to the
    // unexpected-argument error.
    if ((a == "--cols" || a == "--rows") && i + 1 < args.size()) {
      std::size_t& target = a == "--cols" ? cols : rows;
      if (!parse_size(args[++i], target)) {
        err << "k7-vt-dump: " << a << " takes a positive number\n" << kUsage;
        return 2;
      }
    } else if (a == "--scrollback") {
      scrollback = true;
    } else if (file.empty() && (a == "-" || !a.starts_with("-"))) {
      file = a;
    } else {
      err << "k7-vt-dump: unexpected argument " << a << "\n" << kUsage;
      return 2;
    }
  }
  if (file.empty()) {
    err << kUsage;
    return 2;
  }
  std::string bytes;
  if (file == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    auto read = platform::read_file(file, kMaxInput);
    if (!read) {
      err << "k7-vt-dump: cannot read " << file << "\n";
      return 2;
    }
    bytes = std::move(*read);
  }

  // Replies the core writes itself, and the requests its owner answers
  // (colours and pixel sizes come from the view), in order.
  std::vector<std::string> records;
  // The listener holds `records` by reference, so the vector is declared before the terminal and
  // outlives it. Event kinds not named here leave `r` empty and add no record.
  Terminal term({.columns = cols, .rows = rows, .scrollback = 10000}, [&](const Event& e) {
    std::string r;
    if (e.kind == Event::Kind::PtyWrite) {
      r = "{\"reply\":";
      // Escaped twice: c_escaped makes the bytes printable, then the JSON writer doubles the
      // backslashes, so ESC appears as \\e in the output.
      json_string(r, c_escaped(e.text));
      r += "}\n";
    } else if (e.kind == Event::Kind::ColorRequest) {
      r = fmt::format("{{\"request\":\"color\",\"index\":{}}}\n", e.index);
    } else if (e.kind == Event::Kind::TextAreaSizeRequest) {
      r = "{\"request\":\"text_area_size\"}\n";
    } else if (e.kind == Event::Kind::ClipboardStore) {
      r = "{\"clipboard\":";
      json_string(r, e.text);
      r += "}\n";
    }
    if (!r.empty()) records.push_back(std::move(r));
  });
  term.feed(bytes);

  std::string o;
  // With 3 lines of history the loop starts at -3. The cast comes before the minus because
  // negating an unsigned size would wrap.
  const int first = scrollback ? -static_cast<int>(term.history_size()) : 0;
  for (int line = first; line < static_cast<int>(term.rows()); ++line) {
    o += fmt::format("{{\"line\":{},\"text\":", line);
    json_string(o, term.line_text(line));
    o += fmt::format(",\"wrapped\":{}}}\n", term.line_wrapped(line));
  }
  const Point cursor = term.cursor();
  o += fmt::format("{{\"cursor\":{{\"line\":{},\"column\":{}}},\"shape\":\"{}\"}}\n", cursor.line, cursor.column,
                   shape_name(term.cursor_shape()));
  const Modes& m = term.modes();
  o += fmt::format(
      "{{\"modes\":{{\"app_cursor\":{},\"bracketed_paste\":{},\"alt_screen\":{},\"alternate_scroll\":{},"
      "\"show_cursor\":{},\"origin\":{},\"autowrap\":{},\"insert\":{}}}}}\n",
      m.app_cursor, m.bracketed_paste, m.alt_screen, m.alternate_scroll, m.show_cursor, m.origin, m.autowrap,
      m.insert);
  o += "{\"title\":";
  if (auto title = term.title()) json_string(o, *title);
  else o += "null";
  o += "}\n";
  for (const auto& r : records) o += r;
  out << o;
  return 0;
}

}  // namespace k7_vt
