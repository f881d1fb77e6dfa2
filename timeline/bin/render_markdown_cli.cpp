/*
 * Parses a markdown text into blocks and, as the flags ask, writes them as JSON, draws them
 * headless with replayed input, or checks the incremental parser against whole parses.
 * run_render_markdown_cli handles the arguments and runs these three jobs in that order, and a
 * failure in one ends the run before the next. The JSON writers append to one string that spill
 * empties into a stream as it grows. print_requests is shared with the presentation drawing, which
 * prints the links and copies of its frames through it.
 */
#include "timeline/bin/render_markdown_cli.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <fstream>
#include <istream>
#include <ostream>

#include "client/k7_json/json.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/open_file.hpp"
#include "imgui.h"
#include "platform/files.hpp"
#include "timeline/bin/timeline_cli.hpp"
#include "timeline/blocks/blocks.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_render_markdown_cli {

namespace {

constexpr const char* kUsage =
    "Usage: k7-render-markdown FILE [--width W] [--theme light|dark] [--compact] [--no-highlight]\n"
    "           [--blocks OUT.json] [--png OUT.png [--height H] [--scroll Y]] [--nodes OUT.json]\n"
    "           [--stream N] [--click X,Y]... [--drag X1,Y1:X2,Y2]\n"
    "\n"
    "Turns the markdown in FILE (\"-\": standard input) into document blocks.\n"
    "  --width W          width of the drawn blocks in points (default 696)\n"
    "  --theme light|dark palette of the colours (default dark)\n"
    "  --compact          the compact style of reasoning texts\n"
    "  --no-highlight     plain code blocks\n"
    "  --blocks OUT.json  write the blocks and restart points (\"-\": stdout)\n"
    "  --png OUT.png      draw the blocks offscreen into a PNG, 16 points of margin\n"
    "                     around them (no display needed)\n"
    "  --height H         the picture's height in points (default: the whole document)\n"
    "  --scroll Y         scroll the document down by Y points\n"
    "  --nodes OUT.json   write the accessibility nodes of the drawn frame\n"
    "  --stream N         grow the text N bytes at a time through the incremental\n"
    "                     parse, compare with whole parses and print the figures\n"
    "  --click X,Y        click at X,Y (points in the picture) after the first frame\n"
    "  --drag X1,Y1:X2,Y2 drag from X1,Y1 to X2,Y2 after the first frame, then copy\n"
    "                     Requests print one JSON line each: {\"open_url\": U},\n"
    "                     {\"open_file\": {\"path\": P, \"line\": L}} or {\"copy\": T}.\n"
    "  -h, --help         this text\n"
    "\n"
    "k7-render-markdown --timeline FILE... draws messages in the timeline\n"
    "(k7-render-markdown --timeline --help tells more).\n";

using markdown::Color;

// Returns a finished JSON fragment, quotes included, to be inserted as it is. Palette colours are
// matched by value in this order, so if two of them are equal the first name is used; any other
// colour becomes an array such as [255,0,0,255].
std::string color_name(Color c, const markdown::MarkdownColors& colors) {
  if (c == colors.text) return "\"text\"";
  if (c == colors.text_secondary) return "\"text_secondary\"";
  if (c == colors.accent_text) return "\"accent_text\"";
  return fmt::format("[{},{},{},{}]", c.r, c.g, c.b, c.a);
}

// Null stands for a family that is neither of the two built-in kinds; write_job then writes the
// family's own name.
const char* family_name(const k7_text_job::FontFamily& f) {
  switch (f.kind()) {
    case k7_text_job::FontFamily::Kind::Proportional: return "proportional";
    case k7_text_job::FontFamily::Kind::Monospace: return "monospace";
    default: return nullptr;
  }
}

// Moves what `out` holds to `sink` once it passes 1 MiB (no sink: keeps it),
// so a large document is written in chunks.
void spill(std::string& out, std::ostream* sink) {
  // The limit is 1 << 20, or 1048576 bytes. The string may be empty afterwards, so code that
  // appends to it has to track commas with a flag or an index and not by looking at the last
  // character.
  if (sink != nullptr && out.size() >= (1u << 20)) {
    sink->write(out.data(), static_cast<std::streamsize>(out.size()));
    out.clear();
  }
}

void write_job(std::string& out, const markdown::TextJob& job, const markdown::MarkdownColors& colors,
               std::ostream* sink = nullptr) {
  // The text is written whole, and the sections after it refer to it by byte range. Without a sink
  // the complete object stays in out; with one, part of it may already have left.
  out += "{\"text\":";
  k7_json::write_json_string(out, job.text);
  out += ",\"sections\":[";
  bool first = true;
  for (const auto& s : job.sections) {
    if (!first) out += ',';
    first = false;
    const auto& f = s.format;
    out += fmt::format("{{\"range\":[{},{}],\"family\":", s.byte_start, s.byte_end);
    if (const char* name = family_name(f.family)) {
      k7_json::write_json_string(out, name);
    } else {
      k7_json::write_json_string(out, f.family.name());
    }
    out += fmt::format(",\"size\":{}", f.size);
    out += fmt::format(",\"line_height\":{}", f.line_height);
    out += fmt::format(",\"weight\":{}", f.weight);
    out += fmt::format(",\"italics\":{},\"color\":{}", f.italics ? "true" : "false", color_name(f.color, colors));
    // Underline and strike are written only for a positive width, so a missing key means that no
    // such line is drawn.
    if (f.underline.width > 0) out += ",\"underline\":" + color_name(f.underline.color, colors);
    if (f.strikethrough.width > 0) out += ",\"strike\":" + color_name(f.strikethrough.color, colors);
    out += '}';
    // Called for each section, so a long code block with very many sections does not pile up in
    // memory before it is written.
    spill(out, sink);
  }
  out += "]}";
}

// Takes no sink: the links stay in out until the caller's next spill.
void write_links(std::string& out, const std::vector<markdown::BlockLink>& links) {
  out += '[';
  bool first = true;
  for (const auto& l : links) {
    if (!first) out += ',';
    first = false;
    out += "{\"target\":";
    k7_json::write_json_string(out, l.target);
    out += fmt::format(",\"start\":{},\"end\":{}}}", l.start, l.end);
  }
  out += ']';
}

// The quotes are part of the result because the no-alignment case is a bare null, so callers
// append it directly.
const char* align_name(markdown::ColumnAlign a) {
  switch (a) {
    case markdown::ColumnAlign::Left: return "\"left\"";
    case markdown::ColumnAlign::Center: return "\"center\"";
    case markdown::ColumnAlign::Right: return "\"right\"";
    default: return "null";
  }
}

// Requires the whole text to be digits. "5x" leaves a rest, "-1" does not match an unsigned type,
// and a number too large for 64 bits gives an error code.
bool parse_unsigned(const std::string& s, std::uint64_t& v) {
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// A finite number, the whole text.
// What the drawing part of the tool does.
struct DrawPlan {
  float width = 696.0f;
  // Empty means as tall as the content, which draw_document measures first.
  std::optional<float> height;
  float scroll = 0.0f;
  std::string png, nodes;
  // A click uses from only; a drag uses both points.
  struct Input {
    bool drag = false;
    k7_gui::Vec2 from, to;
  };
  // Clicks and drags share one list so that they are replayed in the order they were given.
  std::vector<Input> inputs;
  // Width, height and scroll only shape a drawing; on their own they do not cause one.
  bool wanted() const { return !png.empty() || !nodes.empty() || !inputs.empty(); }
};

constexpr float kMargin = 16.0f;
constexpr float kMaxSide = 8192.0f;  // the largest offscreen picture side, in points

// Draws the blocks headless (offscreen pixels only for --png), injects the
// input and writes what was asked for. Returns the exit code.
int draw_document(const markdown::MarkdownBlocks& doc, bool dark, const DrawPlan& plan, std::ostream& out,
                  std::ostream& err) {
  const float outer_w = std::min(plan.width + 2.0f * kMargin, kMaxSide);
  // Without a given height the first frames use the largest one, and the frame is shrunk once the
  // content has been measured. Nodes are collected only when a file for them was named.
  k7_gui::HeadlessDriver d({.size = {outer_w, plan.height.value_or(kMaxSide)}, .nodes = !plan.nodes.empty()});
  fonts::install_fonts(d.gui());
  d.gui().viewport().focused = true;
  widgets::ScrollAreaOutput area;
  // The layout reads this in each frame, so the offset is requested again after the resize as
  // well, until it is cleared before the input is replayed.
  std::optional<float> scroll_to = plan.scroll;
  auto layout = [&](k7_gui::GuiContext& ctx) {
    widgets::install_palette(ctx, dark ? widgets::kModeDark : widgets::kModeLight, 0);
    k7_gui::fullscreen_window("k7-render-markdown", [&] {
      ImGui::SetCursorScreenPos({kMargin, kMargin});
      widgets::ScrollAreaOptions area_options;
      area_options.max_size = std::max(ctx.viewport().size.y - 2.0f * kMargin, 1.0f);
      area_options.scroll_to = scroll_to;
      // A page exactly as wide as the blocks, holding the document's scroll area.
      ImGui::BeginChild("page", {plan.width, area_options.max_size}, false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                            ImGuiWindowFlags_NoScrollWithMouse);
      k7_gui::Region page = k7_gui::current_region(ctx);
      area = widgets::scroll_area(page, "document", area_options,
                                  [&](k7_gui::Region& inner) { blocks::show_blocks(inner, doc.blocks); });
      ImGui::EndChild();
    });
  };
  // These frames fill area, whose content size decides the height below.
  d.frame(layout);
  d.frame(layout);
  if (!plan.height) {
    // The whole document: as tall as its content (up to the largest picture).
    const float h = std::clamp(area.content_size.y + 2.0f * kMargin, 2.0f * kMargin + 1.0f, kMaxSide);
    // The layout takes its page height from the viewport, so the new value counts from the next
    // frame on. Content of 1000 points gives 1032, margins included.
    d.gui().viewport().size.y = h;
    d.frame(layout);
    d.frame(layout);
  }
  // From here on the scroll area is no longer told where to scroll, so replayed input can move it
  // without being pulled back.
  scroll_to.reset();
  // Runs at least three frames, and up to 32 while input is waiting, printing requests after each
  // one so that those of an intermediate frame are not missed.
  auto settle = [&] {
    for (int i = 0; i < 32; ++i) {
      const k7_gui::FrameOutput f = d.frame(layout);
      print_requests(f, d.gui(), out);
      if (!f.input_waiting && i >= 2) break;
    }
  };
  for (const DrawPlan::Input& in : plan.inputs) {
    if (!in.drag) {
      d.click_at(in.from);
      settle();
      continue;
    }
    // Pointer press, movement and release are each followed by settling, so the interface sees
    // them in separate frames and in this order. The copy event comes after the release and asks
    // for what the drag selected; the result is printed as a "copy" line.
    d.move_to(in.from);
    d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
    settle();
    d.move_to(in.to);
    settle();
    d.push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, false});
    settle();
    d.push(k7_gui::CopyEvent{});
    settle();
  }
  // Supplies the nodes to write, so they show the document after all input has been replayed.
  const k7_gui::FrameOutput last = d.frame(layout);
  print_requests(last, d.gui(), out);
  if (!plan.nodes.empty()) {
    std::ofstream f(plan.nodes, std::ios::binary);
    f << k7_gui::nodes_to_json(last.nodes) << "\n";
    if (!f) {
      err << "Error: cannot write " << plan.nodes << "\n";
      return 1;
    }
  }
  if (!plan.png.empty()) {
    // Uses the same theme and mode as install_palette in the layout, so the background matches the
    // drawn text.
    const widgets::Palette p = widgets::palette_for_theme(0, dark);
    auto image = d.pixels(p.surface);
    if (!image) {
      err << "Error: cannot draw offscreen: " << image.error() << "\n";
      return 1;
    }
    if (auto w = k7_gui::write_png(*image, plan.png); !w) {
      err << "Error: cannot write " << plan.png << ": " << w.error() << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Prints one JSON line per request. Commands come from the frame, and a kind other than OpenUrl is
// written as a copy. Opening a file is not among them: that request is taken from the context, so
// a call prints at most one.
void print_requests(const k7_gui::FrameOutput& frame, k7_gui::GuiContext& ctx, std::ostream& out) {
  for (const k7_gui::PlatformCommand& c : frame.commands) {
    std::string line = c.kind == k7_gui::PlatformCommand::Kind::OpenUrl ? "{\"open_url\": " : "{\"copy\": ";
    k7_json::write_json_string(line, c.text);
    out << line << "}\n";
  }
  if (std::optional<k7_gui::OpenFileRequest> f = k7_gui::take_open_file_request(ctx)) {
    std::string line = "{\"open_file\": {\"path\": ";
    k7_json::write_json_string(line, f->path);
    line += f->line ? fmt::format(", \"line\": {}}}}}", *f->line) : std::string(", \"line\": null}}");
    out << line << "\n";
  }
}

// Infinity and NaN are refused because from_chars accepts both, and the range tests in the
// argument loop, written with < and >, would let NaN pass.
bool parse_float(std::string_view s, float& v) {
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(v);
}

// Splits at the first comma. When the second number is bad, p.x has already been changed, so the
// point may be used only if the result is true.
bool parse_point(std::string_view s, k7_gui::Vec2& p) {
  const std::size_t comma = s.find(',');
  return comma != std::string_view::npos && parse_float(s.substr(0, comma), p.x) &&
         parse_float(s.substr(comma + 1), p.y);
}

namespace {

// With a sink, the returned string is only the tail that has not been written yet, and the caller
// has to write it after the call. With a null sink it is the whole document.
std::string blocks_json(const markdown::MarkdownBlocks& r, const markdown::MarkdownColors& colors,
                        std::ostream* sink) {
  std::string out = "{\"blocks\":[";
  bool first = true;
  for (const auto& b : r.blocks) {
    if (!first) out += ",\n";
    first = false;
    // Tests the block kinds one after another; a block of none of the four kinds is written with
    // its kind alone, as "disclosure".
    if (const auto* t = std::get_if<markdown::TextBlock>(&b.value)) {
      out += "{\"kind\":\"text\",\"job\":";
      write_job(out, t->job, colors, sink);
    } else if (const auto* l = std::get_if<markdown::LinkTextBlock>(&b.value)) {
      out += "{\"kind\":\"link_text\",\"job\":";
      write_job(out, l->job, colors, sink);
      out += ",\"links\":";
      write_links(out, l->links);
    } else if (const auto* c = std::get_if<markdown::CodeBlock>(&b.value)) {
      out += "{\"kind\":\"code\",\"language\":";
      k7_json::write_json_string(out, c->language);
      out += fmt::format(",\"spans\":{},\"job\":", c->spans);
      write_job(out, c->job, colors, sink);
    } else if (const auto* tb = std::get_if<markdown::TableBlock>(&b.value)) {
      out += "{\"kind\":\"table\",\"alignments\":[";
      for (std::size_t i = 0; i < tb->alignments.size(); ++i) {
        if (i) out += ',';
        out += align_name(tb->alignments[i]);
      }
      out += "],\"rows\":[";
      for (std::size_t i = 0; i < tb->rows.size(); ++i) {
        if (i) out += ',';
        out += '[';
        for (std::size_t k = 0; k < tb->rows[i].size(); ++k) {
          if (k) out += ',';
          out += "{\"job\":";
          write_job(out, tb->rows[i][k], colors, sink);
          out += ",\"links\":";
          // Cell links are looked up with the row and column of the cell, so cell_links must have
          // the same shape as rows.
          write_links(out, tb->cell_links[i][k]);
          out += '}';
        }
        out += ']';
      }
      out += ']';
    } else {
      out += "{\"kind\":\"disclosure\"";
    }
    out += '}';
    spill(out, sink);
  }
  out += "],\n\"restarts\":[";
  // Each restart becomes a pair of its offset in the text and a block number.
  for (std::size_t i = 0; i < r.restarts.size(); ++i) {
    if (i) out += ',';
    out += fmt::format("[{},{}]", r.restarts[i].offset, r.restarts[i].block);
  }
  out += "]}\n";
  return out;
}

}  // namespace

std::string blocks_to_json(const markdown::MarkdownBlocks& r, const markdown::MarkdownColors& colors) {
  return blocks_json(r, colors, nullptr);
}

void write_blocks_json(const markdown::MarkdownBlocks& r, const markdown::MarkdownColors& colors, std::ostream& sink) {
  // Earlier chunks reach the sink during this call, so the remainder must be written after it to
  // keep the document in order.
  const std::string rest = blocks_json(r, colors, &sink);
  sink.write(rest.data(), static_cast<std::streamsize>(rest.size()));
}

int run_render_markdown_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                            std::ostream& err) {
  // This scan comes before other parsing, so --timeline wins wherever it stands, even over --help
  // or a wrong option. The arguments on both sides of it are passed on without it: "a --timeline
  // b" becomes "a b".
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--timeline") continue;
    std::vector<std::string> rest(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
    rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    return run_timeline_cli(rest, out, err);
  }
  std::string file;
  bool have_file = false;
  bool dark = true;
  bool compact = false;
  bool highlight = true;
  std::string blocks_out;
  std::uint64_t stream = 0;
  DrawPlan plan;
  const auto usage_error = [&](const std::string& what) {
    err << "k7-render-markdown: " << what << "\n" << kUsage;
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like and moves i past it, so it is not read again
    // as an option.
    const auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    } else if (a == "--theme") {
      if (!value(v) || (v != "light" && v != "dark")) return usage_error("--theme takes light or dark");
      dark = v == "dark";
    } else if (a == "--compact") {
      compact = true;
    } else if (a == "--no-highlight") {
      highlight = false;
    } else if (a == "--blocks") {
      if (!value(blocks_out)) return usage_error("--blocks takes a file");
    } else if (a == "--width") {
      // The upper bound is 8192 minus two margins of 16, which is the 8160 in the message.
      if (!value(v) || !parse_float(v, plan.width) || plan.width < 1.0f || plan.width > kMaxSide - 2.0f * kMargin)
        return usage_error("--width takes a number of points from 1 to 8160");
    } else if (a == "--height") {
      float h = 0;
      if (!value(v) || !parse_float(v, h) || h < 1.0f || h > kMaxSide) return usage_error("--height takes a number of points from 1 to 8192");
      plan.height = h;
    } else if (a == "--scroll") {
      if (!value(v) || !parse_float(v, plan.scroll) || plan.scroll < 0) return usage_error("--scroll takes a number of points");
    } else if (a == "--png") {
      if (!value(plan.png) || plan.png.empty()) return usage_error("--png takes a file");
    } else if (a == "--nodes") {
      if (!value(plan.nodes) || plan.nodes.empty()) return usage_error("--nodes takes a file");
    } else if (a == "--click") {
      DrawPlan::Input in;
      if (!value(v) || !parse_point(v, in.from)) return usage_error("--click takes X,Y");
      plan.inputs.push_back(in);
    } else if (a == "--drag") {
      DrawPlan::Input in;
      in.drag = true;
      // "1,2:3,4" splits at the colon into the points 1,2 and 3,4. A missing value and a missing
      // colon give the same message.
      const std::size_t colon = value(v) ? v.find(':') : std::string::npos;
      if (colon == std::string::npos || !parse_point(std::string_view(v).substr(0, colon), in.from) ||
          !parse_point(std::string_view(v).substr(colon + 1), in.to))
        return usage_error("--drag takes X1,Y1:X2,Y2");
      plan.inputs.push_back(in);
    } else if (a == "--stream") {
      // Zero is refused because it stands for "not asked for" below, and steps of zero bytes would
      // not advance through the text.
      if (!value(v) || !parse_unsigned(v, stream) || stream == 0) return usage_error("--stream takes a positive number");
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" passes this test and becomes the file name that stands for standard input.
      return usage_error("unknown option " + a);
    } else if (have_file) {
      return usage_error("one FILE only");
    } else {
      file = a;
      have_file = true;
    }
  }
  if (!have_file) return usage_error("FILE is missing");
  const auto text = file == "-" ? platform::read_stream(in) : platform::read_file(file);
  if (!text) {
    err << "Error: cannot read " << (file == "-" ? "standard input" : file) << "\n";
    return 1;
  }
  const widgets::Palette palette = widgets::palette_for_theme(0, dark);
  // Taken from the palette that draw_document installs for the same theme, so block colours fit
  // the picture and color_name can recognise them.
  const markdown::MarkdownColors colors{palette.text, palette.text_secondary, palette.accent_text, dark};
  // Used by both the JSON output and the drawing; the streaming check makes its own parses.
  const markdown::MarkdownBlocks whole = markdown::markdown_to_blocks(*text, compact, highlight, colors);

  if (!blocks_out.empty()) {
    if (blocks_out == "-") {
      write_blocks_json(whole, colors, out);
    } else {
      std::ofstream f(blocks_out, std::ios::binary);
      write_blocks_json(whole, colors, f);
      if (!f) {
        err << "Error: cannot write " << blocks_out << "\n";
        return 1;
      }
    }
  }

  if (plan.wanted()) {
    if (const int code = draw_document(whole, dark, plan, out, err); code != 0) return code;
  }

  if (stream > 0) {
    const std::string_view t = *text;
    markdown::MarkdownBlocks prev;
    std::uint64_t steps = 0, fallbacks = 0, reparsed = 0, laid_out = 0;
    bool equal = true;
    for (std::size_t pos = 0; pos < t.size();) {
      // The cut is then moved past UTF-8 continuation bytes, so a character is not split. With
      // steps of 1, a two-byte character such as C3 A9 first gives next = 1, sees A9 there and
      // moves on to 2.
      std::size_t next = std::min<std::size_t>(t.size(), pos + stream);
      while (next < t.size() && (static_cast<unsigned char>(t[next]) & 0xC0) == 0x80) ++next;
      pos = next;
      // Has to be read before prev is moved into the call below.
      const std::size_t from = prev.restarts.empty() ? 0 : prev.restarts.back().offset;
      // Receives the whole prefix up to pos, not only the new bytes, together with the previous
      // result that it builds on.
      markdown::AppendResult r = markdown::append_markdown_blocks(std::move(prev), t.substr(0, pos), compact, highlight, colors);
      ++steps;
      // A fallback is a step that began again at byte 0 although the last restart point lay
      // further on.
      if (r.reparsed_from == 0 && from > 0) ++fallbacks;
      // Reparsing from byte 240 at position 300 adds 60. A total far above the length of the text
      // shows how much work was repeated.
      reparsed += pos - r.reparsed_from;
      // Blocks before r.kept are carried over from the previous step, so only the text of the
      // later ones is counted.
      for (std::size_t i = r.kept; i < r.blocks.size(); ++i) {
        const auto& b = r.blocks[i].value;
        if (const auto* tb = std::get_if<markdown::TextBlock>(&b)) laid_out += tb->job.text.size();
        else if (const auto* lb = std::get_if<markdown::LinkTextBlock>(&b)) laid_out += lb->job.text.size();
        else if (const auto* cb = std::get_if<markdown::CodeBlock>(&b)) laid_out += cb->job.text.size();
        else if (const auto* tab = std::get_if<markdown::TableBlock>(&b))
          for (const auto& row : tab->rows)
            for (const auto& cell : row) laid_out += cell.text.size();
      }
      // A whole parse at each step would cost time that grows with the square of the length, so
      // past 64 KiB only every thousandth step and the last one are compared.
      const bool compare = pos <= 65536 || steps % 1000 == 0 || pos == t.size();
      if (compare) {
        const markdown::MarkdownBlocks w = markdown::markdown_to_blocks(t.substr(0, pos), compact, highlight, colors);
        if (w.blocks != r.blocks || w.restarts != r.restarts) {
          // Only the first difference is reported, but the loop goes on so that the figures cover
          // the full text.
          if (equal) err << "Error: the incremental parse differs from a whole parse at byte " << pos << "\n";
          equal = false;
        }
      }
      // Moves the result out of r, so it has to follow the counting and the comparison.
      prev = markdown::MarkdownBlocks{std::move(r.blocks), std::move(r.restarts)};
    }
    // Printed even after a difference, before the exit code 1. An empty text runs no steps and
    // counts as equal.
    out << fmt::format(
        "{{\"steps\":{},\"fallbacks\":{},\"reparsed_bytes\":{},\"laid_out_bytes\":{},\"equal\":{}}}\n", steps,
        fallbacks, reparsed, laid_out, equal ? "true" : "false");
    if (!equal) return 1;
  }
  return 0;
}

}  // namespace k7_render_markdown_cli
