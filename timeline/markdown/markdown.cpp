#include "timeline/markdown/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "timeline/highlight/contract.hpp"
#include "timeline/highlight/highlighted_text.hpp"
#include "timeline/text_filters/text_filters.hpp"

namespace markdown {

using k7_text_job::FontFamily;
using k7_text_job::Stroke;

namespace {

// Deeper lists indent no further: two spaces per level, at most this many.
constexpr std::size_t kMaxIndentLevels = 16;

template <class T>
std::size_t vec_bytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

// A section list keeps its first section and format in place, the others
// as 24-byte slots and whole formats.
std::size_t job_bytes(const TextJob& job) {
  const std::size_t sections = job.sections.size(), formats = job.sections.format_count();
  return job.text.capacity() + (sections > 1 ? (sections - 1) * sizeof(k7_text_job::SectionSlot) : 0) +
         (formats > 1 ? (formats - 1) * sizeof(k7_text_job::TextFormat) : 0);
}

std::size_t links_bytes(const std::vector<BlockLink>& links) {
  std::size_t n = vec_bytes(links);
  for (const auto& l : links) n += l.target.capacity();
  return n;
}

}  // namespace

std::size_t Block::heap_size() const {
  return drawn.bytes + std::visit(
      [](const auto& b) -> std::size_t {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, DisclosureBlock>) {
          return b.presentation_heap;
        } else if constexpr (std::is_same_v<B, TextBlock>) {
          return job_bytes(b.job);
        } else if constexpr (std::is_same_v<B, LinkTextBlock>) {
          return job_bytes(b.job) + links_bytes(b.links);
        } else if constexpr (std::is_same_v<B, CodeBlock>) {
          return b.language.capacity() + job_bytes(b.job);
        } else {
          std::size_t n = vec_bytes(b.alignments) + vec_bytes(b.rows) + vec_bytes(b.cell_links);
          for (const auto& row : b.rows) {
            n += vec_bytes(row);
            for (const auto& cell : row) n += job_bytes(cell);
          }
          for (const auto& row : b.cell_links) {
            n += vec_bytes(row);
            for (const auto& cell : row) n += links_bytes(cell);
          }
          return n;
        }
      },
      value);
}

std::uint64_t char_count(std::string_view text) {
  std::uint64_t n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
    } else {
      i += text_filters::decode_utf8(text, i).length;
    }
    ++n;
  }
  return n;
}

TextJob plain_text_job(std::string text, std::uint8_t family, Color text_color) {
  TextFormat f;
  if (family == 1) {
    f.family = FontFamily::monospace();
    f.size = 13.0f;
  } else {
    f.family = FontFamily::proportional();
    f.size = 14.0f;
  }
  f.color = text_color;
  return TextJob::single_section(std::move(text), f);
}

namespace {

struct Metrics {
  float size;
  float line_height;
  float weight;
};

Metrics style_metrics(const RunStyle& s) {
  Metrics m{};
  if (s.table_open) {
    m.size = 13.0f;
    m.line_height = 16.0f;
  } else if (s.compact) {
    m.size = 13.0f;
    m.line_height = s.heading_level > 0 ? 19.5f : 20.0f;
  } else if (s.heading_level == 1) {
    m.size = 17.0f;
    m.line_height = 25.5f;
  } else if (s.heading_level == 2) {
    m.size = 15.0f;
    m.line_height = 22.5f;
  } else if (s.heading_level >= 3) {
    m.size = 14.0f;
    m.line_height = 21.0f;
  } else {
    m.size = 14.0f;
    m.line_height = 22.4f;
  }
  if (s.strong) m.weight = 670.0f;
  else if (s.table_head) m.weight = 530.0f;
  else if (s.compact) m.weight = 440.0f;
  else if (s.heading_level == 1 || s.heading_level == 2) m.weight = 600.0f;
  else if (s.heading_level == 3) m.weight = 670.0f;
  else if (s.heading_level >= 4) m.weight = 500.0f;
  else m.weight = 440.0f;
  return m;
}

TextFormat base_format(const RunStyle& s) {
  const Metrics m = style_metrics(s);
  TextFormat f;
  f.family = FontFamily::proportional();
  f.size = m.size;
  f.line_height = m.line_height;
  f.weight = m.weight;
  f.color = kDecorationGrey;
  return f;
}

}  // namespace

TextFormat markdown_run_format(const RunStyle& s, bool is_link, const MarkdownColors& colors) {
  const Metrics m = style_metrics(s);
  TextFormat f;
  if (s.code) {
    const k7_text_job::FontId id = k7_text_job::code_font_family(m.size, s.strong ? 670 : 500, s.emphasis);
    f.family = id.family;
    f.size = id.size;
  } else {
    f.family = FontFamily::proportional();
    f.size = m.size;
  }
  f.line_height = m.line_height;
  f.weight = m.weight;
  f.color = is_link ? colors.accent_text : colors.text;
  if (is_link) f.underline = Stroke{1.0f, colors.accent_text};
  if (s.strikethrough) f.strikethrough = Stroke{1.0f, colors.text_secondary};
  f.italics = s.emphasis && !(s.code && !s.strong);
  return f;
}

namespace {

// --- the parser --------------------------------------------------------------

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

std::unique_ptr<cmark_node, NodeDeleter> parse_document(std::string_view text) {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  // One parser per call: loader threads may parse at the same time. No
  // autolink extension: addresses in plain text are found by our own rules.
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), text.data(), text.size());
  return std::unique_ptr<cmark_node, NodeDeleter>(cmark_parser_finish(parser.get()));
}

enum class Kind {
  Document, Paragraph, Heading, Quote, Code, Html, Rule, List, Item, Table, TableHead, TableRow, TableCell,
  Emph, Strong, Strike, Link, Image, Text, InlineCode, SoftBreak, HardBreak, InlineHtml, Other
};

Kind kind_of(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT: return Kind::Document;
    case CMARK_NODE_PARAGRAPH: return Kind::Paragraph;
    case CMARK_NODE_HEADING: return Kind::Heading;
    case CMARK_NODE_BLOCK_QUOTE: return Kind::Quote;
    case CMARK_NODE_CODE_BLOCK: return Kind::Code;
    case CMARK_NODE_HTML_BLOCK: return Kind::Html;
    case CMARK_NODE_THEMATIC_BREAK: return Kind::Rule;
    case CMARK_NODE_LIST: return Kind::List;
    case CMARK_NODE_ITEM: return Kind::Item;
    case CMARK_NODE_EMPH: return Kind::Emph;
    case CMARK_NODE_STRONG: return Kind::Strong;
    case CMARK_NODE_LINK: return Kind::Link;
    case CMARK_NODE_IMAGE: return Kind::Image;
    case CMARK_NODE_TEXT: return Kind::Text;
    case CMARK_NODE_CODE: return Kind::InlineCode;
    case CMARK_NODE_SOFTBREAK: return Kind::SoftBreak;
    case CMARK_NODE_LINEBREAK: return Kind::HardBreak;
    case CMARK_NODE_HTML_INLINE: return Kind::InlineHtml;
    default: break;
  }
  const char* name = cmark_node_get_type_string(node);
  if (name == nullptr) return Kind::Other;
  const std::string_view n(name);
  if (n == "table") return Kind::Table;
  if (n == "table_header") return Kind::TableHead;
  if (n == "table_row") return Kind::TableRow;
  if (n == "table_cell") return Kind::TableCell;
  if (n == "strikethrough") return Kind::Strike;
  return Kind::Other;
}

bool is_leaf_block(Kind k) { return k == Kind::Code || k == Kind::Html || k == Kind::Rule; }
bool is_inline_leaf(Kind k) {
  return k == Kind::Text || k == Kind::InlineCode || k == Kind::SoftBreak || k == Kind::HardBreak ||
         k == Kind::InlineHtml;
}

bool in_tight_list(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  if (item == nullptr || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list != nullptr && cmark_node_get_list_tight(list) != 0;
}

bool is_unicode_space(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// A code block of `code` (a fence's without its last "\n"), highlighted in
// `language` or plain monospace.
CodeBlock code_block(std::string code, std::string language, bool highlight, const MarkdownColors& colors) {
  CodeBlock block;
  if (highlight) {
    highlight::HighlightedText h = highlight::highlight_text(code, language, colors.dark);
    block.job = std::move(h.job);
    block.spans = h.spans.size();  // the job holds what they say
  } else {
    block.job = plain_text_job(std::move(code), 1, colors.text);
  }
  block.job.sections.edit_formats([](k7_text_job::TextFormat& f) { f.line_height = 20.0f; });
  block.language = std::move(language);
  return block;
}

struct TableState {
  std::vector<ColumnAlign> alignments;
  std::vector<std::vector<TextJob>> rows;
  std::vector<std::vector<std::vector<BlockLink>>> cell_links;
};

class Builder {
 public:
  Builder(std::string_view text, bool compact, bool highlight, const MarkdownColors& colors, bool no_restarts)
      : text_(text), highlight_(highlight), colors_(colors), no_restarts_(no_restarts) {
    style_.compact = compact;
    line_starts_.push_back(0);
    for (const char* p = text.data(), *end = text.data() + text.size();;) {
      const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (nl == nullptr) break;
      p = static_cast<const char*>(nl) + 1;
      line_starts_.push_back(static_cast<std::size_t>(p - text.data()));
    }
  }

  MarkdownBlocks run() {
    auto doc = parse_document(text_);
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(doc.get()));
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      const Kind k = kind_of(node);
      if (k == Kind::Document) continue;
      if (is_inline_leaf(k)) {
        inline_leaf(node, k);
        continue;
      }
      if (k == Kind::Paragraph && in_tight_list(node)) continue;
      if (ev == CMARK_EVENT_ENTER) {
        if (depth_ == 0) maybe_restart(node);
        start(node, k);
        ++depth_;
        if (is_leaf_block(k)) {
          --depth_;
          end(node, k);
        }
      } else if (ev == CMARK_EVENT_EXIT) {
        --depth_;
        end(node, k);
      }
    }
    flush();
    // Code is highlighted once the parser's tree is gone: a large fence's
    // highlighting then never shares the peak with the tree's copy of it.
    iter.reset();
    doc.reset();
    line_starts_ = {};
    for (const std::size_t i : to_highlight_) {
      auto& code = std::get<CodeBlock>(result_.blocks[i].value);
      code = code_block(std::move(code.job.text), std::move(code.language), true, colors_);
    }
    return std::move(result_);
  }

 private:
  void append(std::string_view s, const TextFormat& f) {
    pending_.append(s, 0.0f, f);
    pending_chars_ += char_count(s);
  }
  void append_run(std::string_view s, bool is_link) { append(s, markdown_run_format(style_, is_link, colors_)); }

  void flush() {
    if (pending_.text.empty()) return;
    if (!pending_links_.empty()) {
      result_.blocks.push_back(Block{LinkTextBlock{std::move(pending_), std::move(pending_links_)}});
    } else {
      result_.blocks.push_back(Block{TextBlock{std::move(pending_)}});
    }
    reset_pending();
  }
  void reset_pending() {
    pending_ = TextJob{};
    pending_links_.clear();
    pending_chars_ = 0;
    pending_holds_message_text_ = false;
  }

  void maybe_restart(cmark_node* node) {
    if (no_restarts_) return;
    if (!pending_.text.empty() || !pending_.sections.empty()) return;
    if (table_ || !row_cells_.empty() || !row_links_.empty() || !lists_.empty() || in_code_) return;
    if (style_.heading_level != 0 || style_.strong || style_.emphasis || style_.strikethrough || style_.table_head) return;
    // The parser gives a paragraph that a table interrupts the position 0:0
    // and the table that paragraph's first line: the paragraph takes the
    // table's line, the table (whose own line is unknown) gives none.
    cmark_node* at = node;
    if (cmark_node_get_start_line(node) <= 0) {
      at = cmark_node_next(node);
      if (at == nullptr || kind_of(at) != Kind::Table) return;
    }
    const int line = cmark_node_get_start_line(at);
    if (line <= 0) return;
    if (cmark_node* prev = cmark_node_previous(node); prev != nullptr && cmark_node_get_start_line(prev) <= 0) return;
    const std::size_t li = static_cast<std::size_t>(line - 1);
    if (li >= line_starts_.size()) return;
    const std::size_t line_start = line_starts_[li];
    const int column = cmark_node_get_start_column(at);
    if (column <= 0) return;
    const std::size_t element = line_start + static_cast<std::size_t>(column - 1);
    if (element > text_.size()) return;
    for (std::size_t i = line_start; i < element; ++i) {
      if (text_[i] != ' ' && text_[i] != '\t') return;
    }
    if (line_start == 0) return;
    // Line feeds at or after the element: those after its line's start.
    const std::size_t after = line_starts_.size() - 1 - li;
    if (after < 2) return;
    result_.restarts.push_back(RestartPoint{line_start, result_.blocks.size()});
  }

  void start(cmark_node* node, Kind k) {
    switch (k) {
      case Kind::Heading:
        style_.heading_level = cmark_node_get_heading_level(node);
        break;
      case Kind::Quote:
        append("\u2502 ", base_format(style_));
        break;
      case Kind::Code: {
        flush();
        in_code_ = true;
        int fence_length = 0, fence_offset = 0;
        char fence_char = 0;
        fenced_ = cmark_node_get_fenced(node, &fence_length, &fence_offset, &fence_char) != 0;
        if (fenced_) {
          const char* info = cmark_node_get_fence_info(node);
          language_ = highlight::normalize_language_tag(info != nullptr ? info : "");
        } else {
          language_ = "text";
        }
        const char* lit = cmark_node_get_literal(node);
        RunStyle code_style = style_;
        code_style.code = true;
        append(lit != nullptr ? std::string_view(lit) : std::string_view(), markdown_run_format(code_style, false, colors_));
        break;
      }
      case Kind::List:
        if (pending_holds_message_text_) flush();
        if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
          lists_.push_back(static_cast<std::uint64_t>(std::max(0, cmark_node_get_list_start(node))));
        } else {
          lists_.push_back(std::nullopt);
        }
        break;
      case Kind::Item: {
        std::string lead;
        const std::size_t levels = std::min(lists_.empty() ? 0 : lists_.size() - 1, kMaxIndentLevels);
        lead.append(2 * levels, ' ');
        if (!lists_.empty() && lists_.back()) {
          lead += std::to_string(*lists_.back());
          lead += ". ";
          ++*lists_.back();
        } else {
          lead += "\u2022 ";
        }
        append(lead, base_format(style_));
        const char* type = cmark_node_get_type_string(node);
        if (type != nullptr && std::string_view(type) == "tasklist") {
          append(cmark_gfm_extensions_get_tasklist_item_checked(node) ? "[x] " : "[ ] ", base_format(style_));
        }
        break;
      }
      case Kind::Table: {
        if (pending_holds_message_text_) flush();
        table_.emplace();
        const uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
        const uint8_t* aligns = cmark_gfm_extensions_get_table_alignments(node);
        for (uint16_t i = 0; i < columns; ++i) {
          const uint8_t a = aligns != nullptr ? aligns[i] : 0;
          table_->alignments.push_back(a == 'l' ? ColumnAlign::Left
                                       : a == 'c' ? ColumnAlign::Center
                                       : a == 'r' ? ColumnAlign::Right
                                                  : ColumnAlign::None);
        }
        style_.table_open = true;
        break;
      }
      case Kind::TableHead:
        style_.table_head = true;
        break;
      case Kind::Emph:
        style_.emphasis = true;
        break;
      case Kind::Strong:
        style_.strong = true;
        break;
      case Kind::Strike:
        style_.strikethrough = true;
        break;
      case Kind::Link: {
        // A target that opens nothing (another scheme, no target) is built
        // as plain text, so it does not look live.
        const char* url = cmark_node_get_url(node);
        const std::string_view target = url != nullptr ? std::string_view(url) : std::string_view();
        if (is_live_link(target)) {
          open_link_ = OpenLink{std::string(target), pending_chars_};
        } else {
          ++dead_links_;
        }
        break;
      }
      default:
        break;
    }
  }

  void end(cmark_node* node, Kind k) {
    switch (k) {
      case Kind::Paragraph:
      case Kind::Heading:
      case Kind::Item:
        flush();
        style_.heading_level = 0;
        pending_holds_message_text_ = false;
        break;
      case Kind::Code:
        finish_code(node);
        break;
      case Kind::List:
        if (!lists_.empty()) lists_.pop_back();
        break;
      case Kind::Table:
        if (table_) {
          result_.blocks.push_back(
              Block{TableBlock{std::move(table_->alignments), std::move(table_->rows), std::move(table_->cell_links)}});
          table_.reset();
        }
        style_.table_open = false;
        break;
      case Kind::TableHead:
      case Kind::TableRow:
        if (table_) {
          table_->rows.push_back(std::move(row_cells_));
          table_->cell_links.push_back(std::move(row_links_));
          row_cells_.clear();
          row_links_.clear();
        }
        style_.table_head = false;
        break;
      case Kind::TableCell:
        row_cells_.push_back(std::move(pending_));
        row_links_.push_back(std::move(pending_links_));
        reset_pending();
        pending_holds_message_text_ = false;
        break;
      case Kind::Emph:
        style_.emphasis = false;
        break;
      case Kind::Strong:
        style_.strong = false;
        break;
      case Kind::Strike:
        style_.strikethrough = false;
        break;
      case Kind::Link:
        if (dead_links_ > 0 && !open_link_) {
          --dead_links_;
        } else if (open_link_) {
          pending_links_.push_back(BlockLink{std::move(open_link_->target), open_link_->start, pending_chars_});
          open_link_.reset();
        }
        break;
      default:
        break;
    }
  }

  void finish_code(cmark_node* node) {
    std::string code = std::move(pending_.text);
    if (fenced_ && !code.empty() && code.back() == '\n') code.pop_back();
    if (fenced_) maybe_fence_restart(node);
    if (highlight_) {  // after the parse (see run)
      to_highlight_.push_back(result_.blocks.size());
      CodeBlock raw;
      raw.job.text = std::move(code);
      raw.language = std::move(language_);
      result_.blocks.push_back(Block{std::move(raw)});
    } else {
      result_.blocks.push_back(Block{code_block(std::move(code), std::move(language_), false, colors_)});
    }
    reset_pending();
    in_code_ = false;
    language_.clear();
  }

  // An unclosed fence that ends the text at the top level, unindented, whose
  // code is the text after its opening line byte for byte: a restart point
  // at the text's last line (only that line can still close it). Like an
  // element's restart point, it waits for two line feeds after the fence's
  // own line, so later text never adds one at the fence.
  void maybe_fence_restart(cmark_node* node) {
    if (no_restarts_ || depth_ != 0 || cmark_node_next(node) != nullptr) return;
    int fence_length = 0, fence_offset = 0;
    char fence_char = 0;
    if (cmark_node_get_fenced(node, &fence_length, &fence_offset, &fence_char) == 0 || fence_offset != 0 ||
        fence_length <= 0)
      return;
    const int line = cmark_node_get_start_line(node);
    if (line <= 0 || static_cast<std::size_t>(line) + 1 >= line_starts_.size()) return;  // fewer than two line feeds
    const std::size_t content = line_starts_[static_cast<std::size_t>(line)];
    const std::string_view rest = text_.substr(content);
    const char* lit = cmark_node_get_literal(node);
    const std::string_view literal = lit != nullptr ? std::string_view(lit) : std::string_view();
    // A fence closed by its last line, or followed by blank lines, leaves
    // those lines out of its code.
    const bool verbatim = rest.empty() || rest.back() == '\n'
                              ? literal == rest
                              : literal.size() == rest.size() + 1 && literal.starts_with(rest) && literal.back() == '\n';
    if (!verbatim) return;
    const std::size_t last_line = line_starts_.back();
    result_.restarts.push_back(RestartPoint{last_line, result_.blocks.size(), last_line - content,
                                            static_cast<std::uint32_t>(fence_length), fence_char});
  }

  void inline_leaf(cmark_node* node, Kind k) {
    switch (k) {
      case Kind::Text: {
        const char* lit = cmark_node_get_literal(node);
        const std::string_view s = lit != nullptr ? std::string_view(lit) : std::string_view();
        pending_holds_message_text_ = pending_holds_message_text_ || !s.empty();
        if (!in_code_ && !open_link_ && dead_links_ == 0 &&
            (s.find("https://") != std::string_view::npos || s.find("http://") != std::string_view::npos)) {
          detect_addresses(s);
        } else {
          append_run(s, open_link_.has_value());
        }
        break;
      }
      case Kind::InlineCode: {
        const char* lit = cmark_node_get_literal(node);
        const std::string_view s = lit != nullptr ? std::string_view(lit) : std::string_view();
        pending_holds_message_text_ = pending_holds_message_text_ || !s.empty();
        RunStyle code_style = style_;
        code_style.code = true;
        append(s, markdown_run_format(code_style, open_link_.has_value(), colors_));
        break;
      }
      case Kind::SoftBreak:
      case Kind::HardBreak:
        append("\n", base_format(style_));
        break;
      default:
        break;  // raw HTML: never shown
    }
  }

  // Finds http(s) addresses in one text event's text, in one forward scan:
  // every search starts where the last one stopped.
  void detect_addresses(std::string_view text) {
    std::size_t rest = 0;    // start of the text still to process
    std::size_t search = 0;  // where the next candidate is looked for
    while (true) {
      const std::size_t cand = text.find("http", search);
      if (cand == std::string_view::npos) {
        append_run(text.substr(rest), false);
        return;
      }
      const std::size_t scheme = text.compare(cand + 4, 4, "s://") == 0  ? 8
                                 : text.compare(cand + 4, 3, "://") == 0 ? 7
                                                                         : 0;
      if (scheme == 0) {
        search = cand + 4;
        continue;
      }
      bool ok = true;
      if (cand != rest) {
        // The character before the candidate (scan back to its first byte).
        std::size_t p = cand - 1;
        while (p > rest && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
        const text_filters::Utf8Char ch = text_filters::decode_utf8(text, p);
        const char32_t c = p + ch.length == cand ? ch.code_point : 0xFFFD;
        ok = is_unicode_space(c) || c == '"' || c == '\'' || c == '(' || c == '<' || c == '[';
      }
      if (!ok) {  // not at a word's start: the address is not read, only skipped
        search = cand + scheme;
        continue;
      }
      std::size_t end = cand + scheme;
      while (end < text.size()) {
        const text_filters::Utf8Char ch = text_filters::decode_utf8(text, end);
        const char32_t c = ch.code_point;
        if ((ch.valid && is_unicode_space(c)) || c == '"' || c == '\'' || c == '<' || c == '>') break;
        end += ch.length;
      }
      // Trailing punctuation, and unbalanced closing brackets.
      std::size_t open_paren = 0, close_paren = 0, open_br = 0, close_br = 0;
      for (std::size_t i = cand; i < end; ++i) {
        open_paren += text[i] == '(';
        close_paren += text[i] == ')';
        open_br += text[i] == '[';
        close_br += text[i] == ']';
      }
      while (end > cand + scheme) {
        const char c = text[end - 1];
        if (c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?') {
          --end;
        } else if (c == ')' && close_paren > open_paren) {
          --end;
          --close_paren;
        } else if (c == ']' && close_br > open_br) {
          --end;
          --close_br;
        } else {
          break;
        }
      }
      if (end <= cand + scheme) {
        search = cand + scheme;
        continue;
      }
      append_run(text.substr(rest, cand - rest), false);
      const std::uint64_t start = pending_chars_;
      const std::string_view address = text.substr(cand, end - cand);
      append_run(address, true);
      pending_links_.push_back(BlockLink{std::string(address), start, pending_chars_});
      rest = end;
      search = end;
    }
  }

  struct OpenLink {
    std::string target;
    std::uint64_t start = 0;
  };

  std::string_view text_;
  bool highlight_;
  const MarkdownColors& colors_;
  bool no_restarts_;
  std::vector<std::size_t> line_starts_;

  MarkdownBlocks result_;
  std::vector<std::size_t> to_highlight_;  // code blocks still plain text
  TextJob pending_;
  std::vector<BlockLink> pending_links_;
  std::uint64_t pending_chars_ = 0;
  bool pending_holds_message_text_ = false;
  RunStyle style_;
  bool in_code_ = false;
  bool fenced_ = false;
  std::string language_;
  std::optional<TableState> table_;
  std::vector<TextJob> row_cells_;
  std::vector<std::vector<BlockLink>> row_links_;
  std::vector<std::optional<std::uint64_t>> lists_;
  std::optional<OpenLink> open_link_;
  int depth_ = 0;
  int dead_links_ = 0;
};

bool has_byte(std::string_view text, char c) {
  return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

}  // namespace

MarkdownBlocks markdown_to_blocks(std::string_view text, bool compact, bool highlight_code,
                                  const MarkdownColors& colors) {
  const bool has_cr = has_byte(text, '\r');
  const bool has_nul = has_byte(text, '\0');
  // A link reference definition can change links anywhere in the text, before
  // it too; such a text has no restart points, so growing it re-parses it
  // whole, and a text with restart points is known to define nothing.
  if (!has_cr && !has_nul) return Builder(text, compact, highlight_code, colors, may_define_references(text)).run();
  // Line ends become "\n" (a lone CR too) and NUL becomes U+FFFD, so the
  // parser's line and column numbers match our own text; a changed text
  // gives no restart points, since its offsets are not the caller's.
  std::string copy;
  copy.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      copy += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\0') {
      copy += "\xEF\xBF\xBD";
    } else {
      copy += c;
    }
  }
  return Builder(copy, compact, highlight_code, colors, true).run();
}

bool may_define_references(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Skip the line's container prefix: white space, ">" and list markers.
    std::size_t p = i;
    while (p < n) {
      const char c = text[p];
      if (c == ' ' || c == '\t' || c == '>') {
        ++p;
      } else if ((c == '-' || c == '+' || c == '*') && p + 1 < n && (text[p + 1] == ' ' || text[p + 1] == '\t')) {
        p += 2;
      } else if (c >= '0' && c <= '9') {
        std::size_t q = p;
        while (q < n && q - p < 9 && text[q] >= '0' && text[q] <= '9') ++q;
        if (q + 1 < n && (text[q] == '.' || text[q] == ')') && (text[q + 1] == ' ' || text[q + 1] == '\t')) {
          p = q + 2;
        } else {
          break;
        }
      } else {
        break;
      }
    }
    if (p < n && text[p] == '[') {
      // The label: up to 999 characters, ends at the first unescaped "]".
      std::size_t q = p + 1;
      bool line_has_text = true;
      while (q < n && q - p <= 1000) {
        const char c = text[q];
        if (c == '\\' && q + 1 < n) {
          q += 2;
          line_has_text = true;
          continue;
        }
        if (c == '[') break;
        if (c == ']') {
          if (q + 1 < n && text[q + 1] == ':') return true;
          break;
        }
        if (c == '\n') {
          if (!line_has_text) break;  // a blank line ends the paragraph
          line_has_text = false;
        } else if (c != ' ' && c != '\t') {
          line_has_text = true;
        }
        ++q;
      }
    }
    const void* nl = std::memchr(text.data() + i, '\n', n - i);
    if (nl == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
  }
  return false;
}

namespace {

// True when `line` (without its "\n") closes a fence of `length` `fence`
// characters: at most three spaces, at least that many fence characters,
// then only spaces and tabs.
bool closes_fence(std::string_view line, char fence, std::size_t length) {
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  const std::size_t run = i;
  while (i < line.size() && line[i] == fence) ++i;
  if (i - run < length) return false;
  for (; i < line.size(); ++i)
    if (line[i] != ' ' && line[i] != '\t') return false;
  return true;
}

// Grows the unclosed fence of the last restart point `at` by `tail` (the
// text from its offset on): its code is the code before the restart's line
// and the tail verbatim (the parser keeps a fence's bytes as they are,
// invalid UTF-8 too) up to a line that closes it. The text after that line
// starts afresh at the top level: it is parsed after a blank line, which
// changes no block and lets its first element restart as in the whole
// text. None when the block is not that code block.
std::optional<AppendResult> grow_fence(MarkdownBlocks& previous, const RestartPoint& at, std::string_view tail,
                                       bool compact, bool highlight_code, const MarkdownColors& colors) {
  if (at.block >= previous.blocks.size()) return std::nullopt;
  auto* code = std::get_if<CodeBlock>(&previous.blocks[at.block].value);
  if (code == nullptr || code->job.text.size() + 1 < at.code_prefix) return std::nullopt;
  std::size_t code_end = tail.size();  // where the closing line begins
  std::optional<std::size_t> after;    // the text after the closing line
  for (std::size_t start = 0; start <= tail.size();) {
    const std::size_t nl = tail.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? tail.size() : nl;
    if (closes_fence(tail.substr(start, end - start), at.fence_char, at.fence_length)) {
      code_end = start;
      after = nl == std::string_view::npos ? tail.size() : nl + 1;
      break;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // The code without its last "\n": the lines before the restart's (each
  // with its "\n"), then the tail's, less one final "\n".
  std::string text = std::move(code->job.text);
  text.resize(at.code_prefix, '\n');
  text.append(tail.substr(0, code_end));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  AppendResult out;
  out.blocks = std::move(previous.blocks);
  out.blocks.resize(at.block);
  std::string language = std::move(code->language);
  out.blocks.push_back(Block{code_block(std::move(text), std::move(language), highlight_code, colors)});
  out.restarts = std::move(previous.restarts);
  out.kept = at.block;
  out.reparsed_from = at.offset;
  if (!after) {
    const std::size_t last_nl = tail.rfind('\n');
    const std::size_t line = last_nl == std::string_view::npos ? 0 : last_nl + 1;
    out.restarts.back().offset += line;
    out.restarts.back().code_prefix += line;
    return out;
  }
  out.restarts.pop_back();
  const std::string_view rest = tail.substr(*after);
  if (rest.empty()) return out;
  std::string doc;
  doc.reserve(rest.size() + 1);
  doc += '\n';
  doc += rest;
  MarkdownBlocks more = markdown_to_blocks(doc, compact, highlight_code, colors);
  const std::size_t first = out.blocks.size();
  for (auto& b : more.blocks) out.blocks.push_back(std::move(b));
  for (RestartPoint r : more.restarts) {
    r.offset = r.offset - 1 + at.offset + *after;
    r.block += first;
    out.restarts.push_back(r);
  }
  return out;
}

}  // namespace

AppendResult append_markdown_blocks(MarkdownBlocks previous, std::string_view text, bool compact,
                                    bool highlight_code, const MarkdownColors& colors) {
  AppendResult out;
  const std::size_t offset = previous.restarts.empty() ? 0 : std::min<std::size_t>(previous.restarts.back().offset, text.size());
  // Restart points exist only in a text that defines no reference, and a
  // definition's label is at most 999 characters long: a definition that
  // the new text completes begins at most 1,002 bytes before the last
  // restart point, so only the text from there on needs the check.
  std::size_t check_from = offset > 1002 ? offset - 1002 : 0;
  while (check_from > 0 && text[check_from - 1] != '\n') --check_from;
  // A text with a CR or a NUL has no restart points either, so the text
  // before the last one holds neither.
  const std::string_view tail_text = text.substr(offset);
  if (previous.restarts.empty() || has_byte(tail_text, '\r') || has_byte(tail_text, '\0') ||
      may_define_references(text.substr(check_from))) {
    MarkdownBlocks whole = markdown_to_blocks(text, compact, highlight_code, colors);
    out.blocks = std::move(whole.blocks);
    out.restarts = std::move(whole.restarts);
    return out;
  }
  if (const RestartPoint last = previous.restarts.back(); last.fence_length > 0) {
    if (auto grown = grow_fence(previous, last, tail_text, compact, highlight_code, colors)) return std::move(*grown);
    // Not the fence's block: from the restart point before it.
    previous.restarts.pop_back();
    return append_markdown_blocks(std::move(previous), text, compact, highlight_code, colors);
  }
  const std::size_t keep = std::min<std::size_t>(previous.restarts.back().block, previous.blocks.size());
  out.blocks = std::move(previous.blocks);
  out.blocks.resize(keep);
  out.restarts = std::move(previous.restarts);
  MarkdownBlocks tail = markdown_to_blocks(tail_text, compact, highlight_code, colors);
  for (auto& b : tail.blocks) out.blocks.push_back(std::move(b));
  for (const auto& r : tail.restarts) {
    RestartPoint moved = r;
    moved.offset += offset;
    moved.block += keep;
    out.restarts.push_back(moved);
  }
  out.kept = keep;
  out.reparsed_from = offset;
  return out;
}

std::vector<Block> markdown_blocks(std::string_view text, const MarkdownColors& colors) {
  return markdown_to_blocks(text, false, true, colors).blocks;
}

}  // namespace markdown
