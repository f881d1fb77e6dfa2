/*
 * Runs the timeline without a window: it reads the arguments, loads the message files in order,
 * draws them through a headless host, and writes what was asked for. With streaming on, the last
 * text is taken out before the timeline is built, fed back piece by piece with a frame for each,
 * and the result compared with a document built in one go. Drag, whole-message selection,
 * statistics, nodes and picture follow in that fixed order, whatever the order of the flags. They
 * share one timeline and host, so later outputs show what earlier steps left.
 */
#include "timeline/bin/timeline_cli.hpp"

#include <charconv>
#include <cmath>
#include <ostream>
#include <fstream>

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/offscreen.hpp"
#include "testing/timeline_host/timeline_host.hpp"
#include "timeline/bin/timeline_messages.hpp"
#include "timeline/document/timeline.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_render_markdown_cli {

// Goes to the output stream for --help and to the error stream after a usage error. The defaults
// it names are set at the top of run_timeline_cli and must be changed with it.
const char* const kTimelineUsage =
    "Usage: k7-render-markdown --timeline FILE... [--width W] [--height H] [--end | --scroll Y]\n"
    "           [--png OUT.png] [--nodes OUT.json] [--drag X1,Y1:X2,Y2] [--select-messages ID,...]\n"
    "           [--stream N] [--stats]\n"
    "\n"
    "Draws messages in the timeline. A .txt FILE is a plain message, a .md FILE an\n"
    "assistant message; .json and .jsonl FILEs hold messages as {\"id\", \"text\"} or\n"
    "{\"id\", \"parts\": [...]}.\n"
    "  --width W, --height H     the viewport (default 900 x 700)\n"
    "  --end                     show the end (follow the bottom)\n"
    "  --scroll Y                show from content offset Y (default 0)\n"
    "  --png OUT.png             write the last frame's pixels\n"
    "  --nodes OUT.json          write the last frame's accessibility nodes\n"
    "  --drag X1,Y1:X2,Y2        drag a selection, send Copy, print {\"copy\": T}\n"
    "  --select-messages ID,...  select whole messages, send Copy, print {\"copy\": T}\n"
    "  --stream N                grow the last text part of the last message N bytes\n"
    "                            per frame while following; compare with a fresh build\n"
    "  --stats                   print rows laid out, documents built, cache and height\n"
    "  -h, --help                this text\n";

namespace {

using document::Timeline;
using document::TimelineMessage;
using policy::TimelinePart;

// Accepts a finite number that fills the whole string. On failure v may already be changed: "12px"
// stores 12 and returns false.
bool parse_float(std::string_view s, float& v) {
  // from_chars for floats is in libstdc++ 12.
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars also reads "inf" and "nan", which isfinite turns down. An empty string fails by its
  // error code.
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(v);
}

// Splits at the first comma, so "1,2,3" fails because "2,3" is not a number. p.x may be set even
// when the result is false.
bool parse_point(std::string_view s, k7_gui::Vec2& p) {
  const std::size_t comma = s.find(',');
  return comma != std::string_view::npos && parse_float(s.substr(0, comma), p.x) &&
         parse_float(s.substr(comma + 1), p.y);
}

// Keeps empty pieces: "a,,b" gives three, and an empty string gives one empty piece. The result is
// therefore never an empty list.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    // When no separator is left, the length is huge and substr cuts it to the rest of the string.
    // The last piece has to be added before the loop breaks.
    out.emplace_back(s.substr(start, at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// Nothing copied and an empty copy both print as "". The JSON writer handles quotes and newlines,
// so the output stays on one line.
std::string copy_line(const std::optional<std::string>& copied) {
  std::string out = "{\"copy\":";
  k7_json::write_json_string(out, copied.value_or(""));
  out += "}\n";
  return out;
}

// Compares groups by part indices, kind and block ranges. Presentations are compared by their
// block ranges alone, so other differences in them go unnoticed here.
bool same_groups(const document::MessageDocument& a, const document::MessageDocument& b) {
  if (a.groups.size() != b.groups.size()) return false;
  for (std::size_t g = 0; g < a.groups.size(); ++g) {
    const auto& x = a.groups[g];
    const auto& y = b.groups[g];
    if (x.part_indices != y.part_indices || x.kind != y.kind || x.first_block != y.first_block ||
        x.end_block != y.end_block || x.presentations.size() != y.presentations.size())
      return false;
    for (std::size_t p = 0; p < x.presentations.size(); ++p)
      if (x.presentations[p].first_block != y.presentations[p].first_block ||
          x.presentations[p].end_block != y.presentations[p].end_block)
        return false;
  }
  return true;
}

}  // namespace

// Returns 0 on success, 1 when loading, streaming, comparing or writing fails, and 2 for bad
// arguments.
int run_timeline_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> files;
  float width = 900, height = 700, scroll = 0;
  bool end = false, have_scroll = false, stats = false;
  std::string png, nodes;
  std::optional<std::pair<k7_gui::Vec2, k7_gui::Vec2>> drag;
  std::optional<std::vector<std::string>> select;
  std::uint64_t stream = 0;
  // Returns the exit code, so a check can report and leave in one statement.
  const auto usage_error = [&](const std::string& what) {
    err << "k7-render-markdown: " << what << "\n" << kTimelineUsage;
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string v;
    // Takes the next argument whatever it looks like, so "--scroll -5" reads -5 as the value.
    // Moving i on keeps the loop from seeing it again as an option.
    const auto value = [&] {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    // Leaves at once, so arguments after it are not checked; a bad one before it has already ended
    // the run.
    if (a == "-h" || a == "--help") {
      out << kTimelineUsage;
      return 0;
    } else if (a == "--width" || a == "--height") {
      float f = 0;
      if (!value() || !parse_float(v, f) || f < 1 || f > 16384) return usage_error(a + " takes a size from 1 to 16384");
      (a == "--width" ? width : height) = f;
    } else if (a == "--end") {
      end = true;
    } else if (a == "--scroll") {
      if (!value() || !parse_float(v, scroll)) return usage_error("--scroll takes a number");
      have_scroll = true;
    } else if (a == "--png") {
      if (!value()) return usage_error("--png takes a file");
      png = v;
    } else if (a == "--nodes") {
      if (!value()) return usage_error("--nodes takes a file");
      nodes = v;
    } else if (a == "--drag") {
      // A missing value becomes an empty list, which the size check below refuses with the same
      // message.
      const auto ends = value() ? split(v, ':') : std::vector<std::string>{};
      k7_gui::Vec2 from, to;
      if (ends.size() != 2 || !parse_point(ends[0], from) || !parse_point(ends[1], to))
        return usage_error("--drag takes X1,Y1:X2,Y2");
      drag.emplace(from, to);
    } else if (a == "--select-messages") {
      if (!value() || v.empty()) return usage_error("--select-messages takes ID,...");
      select = split(v, ',');
    } else if (a == "--stream") {
      // Trailing characters fail the pointer test. A number too large for 64 bits still consumes
      // its digits but leaves stream unchanged, so while that is 0 the next check refuses it.
      const bool ok = value() && !v.empty() &&
                      std::from_chars(v.data(), v.data() + v.size(), stream).ptr == v.data() + v.size();
      if (!ok || stream == 0) return usage_error("--stream takes a positive number");
    } else if (a == "--stats") {
      stats = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not come here; it is taken as a file name.
      return usage_error("unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return usage_error("FILE is missing");
  // Tested after the loop so the two flags clash in either order.
  if (end && have_scroll) return usage_error("--end and --scroll exclude each other");

  std::vector<TimelineMessage> messages;
  for (const auto& f : files) {
    // The first file that fails ends the run before anything is drawn.
    auto loaded = load_timeline_file(f);
    if (!loaded) {
      err << "Error: " << loaded.error() << "\n";
      return 1;
    }
    for (auto& m : *loaded) messages.push_back(std::move(m));
  }

  // Streaming starts from an empty last text part and grows it to the file's.
  std::string streamed;
  std::size_t stream_part = 0;
  if (stream > 0) {
    // Only the last message can stream, and this is null when it is a plain one.
    auto* parts = messages.empty() ? nullptr : messages.back().get<TimelineMessage::Parts>();
    bool found = false;
    // Searches from the back, with j one above the index so the unsigned count can stop at 0. For
    // a text part followed by a tool, j is 2, then 1, and stream_part becomes 0.
    if (parts)
      for (std::size_t j = parts->parts.size(); j > 0 && !found; --j)
        if (auto* t = parts->parts[j - 1].get<TimelinePart::Text>()) {
          stream_part = j - 1;
          // Must happen before the messages move into the timeline. The clear() is needed because
          // a moved-from string has no guaranteed content.
          streamed = std::move(t->text);
          t->text.clear();
          found = true;
        }
    if (!found) {
      err << "Error: --stream needs a last message with a text part (a .md file or parts)\n";
      return 1;
    }
  }

  Timeline t(std::move(messages));
  // Streaming follows the end even without --end, and a --scroll value then has no effect.
  if (end || stream > 0)
    t.follow_latest();
  else
    t.scroll_to_end(scroll, false);
  // The last argument is true just when --nodes was given, the one case where nodes are read
  // below.
  timeline_host::HeadlessTimeline h(t, {width, height}, !nodes.empty());
  k7_gui::FrameOutput last = h.settle();
  // A failed comparison is kept here and not returned at once, so the nodes and picture can still
  // be written for a look at the result.
  int status = 0;

  if (stream > 0) {
    const std::string id = t.messages.back().id();
    // Taken after the first settle, so documents built for the opening frame do not count as
    // streaming work.
    const std::uint64_t built_before = t.documents_built;
    std::vector<std::uint64_t> reparsed_per_frame;
    std::size_t pos = 0;
    std::size_t text_len = 0;
    while (pos < streamed.size()) {
      // A cut must not split a UTF-8 character, so it moves on past bytes of the form 10xxxxxx. If
      // a two-byte character sits at bytes 4 and 5, a cut at 5 moves to 6, and the frame gets more
      // than N bytes.
      std::size_t next = std::min<std::size_t>(streamed.size(), pos + stream);
      while (next < streamed.size() && (static_cast<unsigned char>(streamed[next]) & 0xC0) == 0x80) ++next;
      // The last restart point of the document as it stands before the new piece, so it has to be
      // read ahead of the append. It stays 0, meaning the whole text, when there is no cached
      // document or no restart point.
      std::uint64_t from = 0;
      if (const auto* doc = t.cached_document(id); doc && stream_part < doc->part_spans.size() &&
                                                   !doc->part_spans[stream_part].restart_points.empty())
        from = doc->part_spans[stream_part].restart_points.back().offset;
      t.append_part_delta(id, stream_part, std::string_view(streamed).substr(pos, next - pos));
      pos = next;
      text_len = pos;
      last = h.frame();
      // Worked out from the restart point and not measured: with 150 bytes of text and a last
      // restart at 120, it records 30. The min keeps the unsigned subtraction from wrapping.
      reparsed_per_frame.push_back(text_len - std::min<std::uint64_t>(from, text_len));
    }
    last = h.settle();
    const std::size_t frames = reparsed_per_frame.size();
    std::vector<std::uint64_t> tenths(10, 0);
    // Spreads the frames over ten buckets by position. Of 38 frames, 0 to 3 fall in bucket 0 and
    // frame 37 in bucket 9; with fewer than ten frames some buckets stay 0. Roughly equal buckets
    // mean the work per frame does not grow with the text.
    for (std::size_t f = 0; f < frames; ++f) tenths[std::min<std::size_t>(f * 10 / std::max<std::size_t>(frames, 1), 9)] +=
        reparsed_per_frame[f];
    const auto* doc = t.cached_document(id);
    // No cached document counts as a difference.
    bool equal = doc != nullptr;
    if (equal) {
      // Declared outside the call because drawn keeps a pointer to the call's result through the
      // comparison.
      document::SelectionTextCell cell;
      const document::SelectionText* drawn = &document::document_selection_cell_init(*doc, cell);
      const document::MessageDocument fresh =
          document::build_message_document(t.messages.back(), t.document_options, true, std::nullopt);
      // Groups go through same_groups, which looks at chosen fields. The last test compares the
      // selection text as well, so copying from a streamed message gives what a fresh one would.
      equal = doc->blocks == fresh.blocks && doc->part_spans == fresh.part_spans && doc->selectable == fresh.selectable &&
              doc->breaks == fresh.breaks && same_groups(*doc, fresh) &&
              *drawn == document::message_selection_text(t.messages.back(), t.document_options);
    }
    out << fmt::format("{{\"frames\":{},\"documents_built\":{},\"reparsed_bytes_per_tenth\":[{}],\"equal\":{}}}\n",
                       frames, t.documents_built - built_before, fmt::join(tenths, ","), equal ? "true" : "false");
    if (!equal) {
      err << "Error: the streamed document differs from a fresh build\n";
      status = 1;
    }
  }

  // Comes after streaming, so the points refer to the finished text, and its copy line prints
  // ahead of the one for selected messages.
  if (drag) {
    h.drag(drag->first, drag->second);
    out << copy_line(h.copy());
    last = h.settle();
  }
  if (select) {
    // Drops the selection a --drag may have left, so that the copy takes whole messages only.
    t.selection.reset();
    t.selected_messages.clear();
    for (auto& id : *select) t.selected_messages.insert(id);
    out << copy_line(h.copy());
    last = h.settle();
  }
  if (stats) {
    // Adds up the heap bytes noted on the cached documents.
    std::uint64_t bytes = 0;
    for (const auto& d : t.document_cache) bytes += d.heap_bytes;
    out << fmt::format(
        "{{\"rows_laid_out\":{},\"documents_built\":{},\"cache_entries\":{},\"cache_bytes\":{},\"retired\":{},"
        "\"total_height\":{}}}\n",
        t.rendered_rows, t.documents_built, t.document_cache.size(), bytes, t.retired.size(), t.total_height);
  }
  if (!nodes.empty()) {
    std::ofstream f(nodes, std::ios::binary);
    f << k7_gui::nodes_to_json(last.nodes) << "\n";
    // A file that failed to open ignores the write and stays in a failed state, so one test here
    // covers both.
    if (!f) {
      err << "Error: cannot write " << nodes << "\n";
      return 1;
    }
  }
  if (!png.empty()) {
    // Draws from the host's present state, after any drag or selection, over the palette's
    // background colour.
    auto image = h.driver().pixels(widgets::palette().background);
    if (!image) {
      err << "Error: " << image.error() << "\n";
      return 1;
    }
    if (auto wrote = k7_gui::write_png(*image, png); !wrote) {
      err << "Error: " << wrote.error() << "\n";
      return 1;
    }
  }
  return status;
}

}  // namespace k7_render_markdown_cli
