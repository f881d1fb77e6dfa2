#include "timeline/bin/render_markdown_cli.hpp"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <istream>
#include <ostream>

#include "client/k7_json/json.hpp"
#include "platform/files.hpp"
#include "timeline/bin/timeline_cli.hpp"
#include "timeline/ui/widgets/palette.hpp"

namespace k7_render_markdown_cli {

namespace {

constexpr const char* kUsage =
    "Usage: k7-render-markdown FILE [--theme light|dark] [--compact]\n"
    "           [--no-highlight] [--blocks OUT.json] [--stream N]\n"
    "\n"
    "Turns the markdown in FILE (\"-\": standard input) into document blocks.\n"
    "  --theme light|dark palette of the colours (default dark)\n"
    "  --compact          the compact style of reasoning texts\n"
    "  --no-highlight     plain code blocks\n"
    "  --blocks OUT.json  write the blocks and restart points (\"-\": stdout)\n"
    "  --stream N         grow the text N bytes at a time through the incremental\n"
    "                     parse, compare with whole parses and print the figures\n"
    "  -h, --help         this text\n"
    "\n"
    "k7-render-markdown --timeline FILE... draws messages in the timeline\n"
    "(k7-render-markdown --timeline --help tells more).\n";

using markdown::Color;

std::string color_name(Color c, const markdown::MarkdownColors& colors) {
  if (c == colors.text) return "\"text\"";
  if (c == colors.text_secondary) return "\"text_secondary\"";
  if (c == colors.accent_text) return "\"accent_text\"";
  return fmt::format("[{},{},{},{}]", c.r, c.g, c.b, c.a);
}

const char* family_name(const k7_text_job::FontFamily& f) {
  switch (f.kind()) {
    case k7_text_job::FontFamily::Kind::Proportional: return "proportional";
    case k7_text_job::FontFamily::Kind::Monospace: return "monospace";
    default: return nullptr;
  }
}

void write_job(std::string& out, const markdown::TextJob& job, const markdown::MarkdownColors& colors) {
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
    if (f.underline.width > 0) out += ",\"underline\":" + color_name(f.underline.color, colors);
    if (f.strikethrough.width > 0) out += ",\"strike\":" + color_name(f.strikethrough.color, colors);
    out += '}';
  }
  out += "]}";
}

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

const char* align_name(markdown::ColumnAlign a) {
  switch (a) {
    case markdown::ColumnAlign::Left: return "\"left\"";
    case markdown::ColumnAlign::Center: return "\"center\"";
    case markdown::ColumnAlign::Right: return "\"right\"";
    default: return "null";
  }
}

bool parse_unsigned(const std::string& s, std::uint64_t& v) {
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::string blocks_to_json(const markdown::MarkdownBlocks& r, const markdown::MarkdownColors& colors) {
  std::string out = "{\"blocks\":[";
  bool first = true;
  for (const auto& b : r.blocks) {
    if (!first) out += ",\n";
    first = false;
    if (const auto* t = std::get_if<markdown::TextBlock>(&b.value)) {
      out += "{\"kind\":\"text\",\"job\":";
      write_job(out, t->job, colors);
    } else if (const auto* l = std::get_if<markdown::LinkTextBlock>(&b.value)) {
      out += "{\"kind\":\"link_text\",\"job\":";
      write_job(out, l->job, colors);
      out += ",\"links\":";
      write_links(out, l->links);
    } else if (const auto* c = std::get_if<markdown::CodeBlock>(&b.value)) {
      out += "{\"kind\":\"code\",\"language\":";
      k7_json::write_json_string(out, c->language);
      out += fmt::format(",\"spans\":{},\"job\":", c->spans.size());
      write_job(out, c->job, colors);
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
          write_job(out, tb->rows[i][k], colors);
          out += ",\"links\":";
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
  }
  out += "],\n\"restarts\":[";
  for (std::size_t i = 0; i < r.restarts.size(); ++i) {
    if (i) out += ',';
    out += fmt::format("[{},{}]", r.restarts[i].offset, r.restarts[i].block);
  }
  out += "]}\n";
  return out;
}

int run_render_markdown_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                            std::ostream& err) {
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
  const auto usage_error = [&](const std::string& what) {
    err << "k7-render-markdown: " << what << "\n" << kUsage;
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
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
    } else if (a == "--stream") {
      if (!value(v) || !parse_unsigned(v, stream) || stream == 0) return usage_error("--stream takes a positive number");
    } else if (a.size() > 1 && a[0] == '-') {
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
  const markdown::MarkdownColors colors{palette.text, palette.text_secondary, palette.accent_text, dark};
  const markdown::MarkdownBlocks whole = markdown::markdown_to_blocks(*text, compact, highlight, colors);

  if (!blocks_out.empty()) {
    const std::string json = blocks_to_json(whole, colors);
    if (blocks_out == "-") {
      out << json;
    } else {
      std::ofstream f(blocks_out, std::ios::binary);
      f << json;
      if (!f) {
        err << "Error: cannot write " << blocks_out << "\n";
        return 1;
      }
    }
  }

  if (stream > 0) {
    const std::string_view t = *text;
    markdown::MarkdownBlocks prev;
    std::uint64_t steps = 0, fallbacks = 0, reparsed = 0, laid_out = 0;
    bool equal = true;
    for (std::size_t pos = 0; pos < t.size();) {
      std::size_t next = std::min<std::size_t>(t.size(), pos + stream);
      while (next < t.size() && (static_cast<unsigned char>(t[next]) & 0xC0) == 0x80) ++next;
      pos = next;
      const std::size_t from = prev.restarts.empty() ? 0 : prev.restarts.back().offset;
      markdown::AppendResult r = markdown::append_markdown_blocks(std::move(prev), t.substr(0, pos), compact, highlight, colors);
      ++steps;
      const bool whole_parse = r.kept == 0;
      if (whole_parse && from > 0) ++fallbacks;
      reparsed += pos - (whole_parse ? 0 : from);
      for (std::size_t i = r.kept; i < r.blocks.size(); ++i) {
        const auto& b = r.blocks[i].value;
        if (const auto* tb = std::get_if<markdown::TextBlock>(&b)) laid_out += tb->job.text.size();
        else if (const auto* lb = std::get_if<markdown::LinkTextBlock>(&b)) laid_out += lb->job.text.size();
        else if (const auto* cb = std::get_if<markdown::CodeBlock>(&b)) laid_out += cb->job.text.size();
        else if (const auto* tab = std::get_if<markdown::TableBlock>(&b))
          for (const auto& row : tab->rows)
            for (const auto& cell : row) laid_out += cell.text.size();
      }
      const bool compare = pos <= 65536 || steps % 1000 == 0 || pos == t.size();
      if (compare) {
        const markdown::MarkdownBlocks w = markdown::markdown_to_blocks(t.substr(0, pos), compact, highlight, colors);
        if (w.blocks != r.blocks || w.restarts != r.restarts) {
          if (equal) err << "Error: the incremental parse differs from a whole parse at byte " << pos << "\n";
          equal = false;
        }
      }
      prev = markdown::MarkdownBlocks{std::move(r.blocks), std::move(r.restarts)};
    }
    out << fmt::format(
        "{{\"steps\":{},\"fallbacks\":{},\"reparsed_bytes\":{},\"laid_out_bytes\":{},\"equal\":{}}}\n", steps,
        fallbacks, reparsed, laid_out, equal ? "true" : "false");
    if (!equal) return 1;
  }
  return 0;
}

}  // namespace k7_render_markdown_cli
