// Markdown text to document blocks: paragraphs, headings, list items and
// quotes as styled text jobs, links with their character ranges, code blocks
// (highlighted or plain) and tables; plus the restart points that let a
// growing text be re-parsed only from its last stable top-level element.
//
// No GUI here: colours come from the caller, who reads its own thread's
// palette (the UI thread its palette slot, a loader thread the palette it
// installed). Everything is a plain value; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gui/k7_text_job/text_job.hpp"
#include "timeline/highlight/highlight_span.hpp"

namespace presentation {
// A tool call's or reasoning part's presentation. Defined by the presentation
// layer, which links above this one; blocks only hold and hand it on.
struct ToolPresentation;
}  // namespace presentation

namespace markdown {

using k7_text_job::Color;
using k7_text_job::TextFormat;
using k7_text_job::TextJob;

// A link range inside a job's text, in characters (one per valid UTF-8
// sequence, one per invalid byte), half-open.
struct BlockLink {
  std::string target;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const BlockLink&, const BlockLink&) = default;
};

// The start of the line on which a top-level element begins, and the index of
// the first block that element produced. Or, with a fence length, a line
// inside an unclosed top-level fenced code block (its block is `block`): the
// code is verbatim up to there, so growing text re-reads only from that
// line; `code_prefix` bytes of the block's code come from the lines before
// it (each with its "\n").
struct RestartPoint {
  std::uint64_t offset = 0;
  std::uint64_t block = 0;
  std::uint64_t code_prefix = 0;
  std::uint32_t fence_length = 0;  // 0: between top-level elements
  char fence_char = 0;             // '`' or '~'
  friend bool operator==(const RestartPoint&, const RestartPoint&) = default;
};

// The size cache of one drawn block.
struct BlockSize {
  float width = 0.0f;
  float height = 0.0f;
  bool settled = false;
  friend bool operator==(const BlockSize&, const BlockSize&) = default;
};

enum class ColumnAlign : std::uint8_t { None, Left, Center, Right };

// A tool call's or reasoning part's presentation in a document. The block
// shares the presentation read-only; the shared pointer's deleter comes from
// where the presentation was built, so this layer can drop it without knowing
// the type. Its heap size is taken once, when it is built. `same` (set by the
// builder, may be empty) compares two presentations by value; without it two
// disclosures are equal only when they share one presentation.
struct DisclosureBlock {
  std::shared_ptr<const presentation::ToolPresentation> presentation;
  std::size_t presentation_heap = 0;  // the record's size plus what it owns
  bool (*same)(const presentation::ToolPresentation&, const presentation::ToolPresentation&) = nullptr;

  friend bool operator==(const DisclosureBlock& a, const DisclosureBlock& b) {
    if (a.presentation == b.presentation) return true;
    if (!a.presentation || !b.presentation) return false;
    const auto eq = a.same ? a.same : b.same;
    return eq != nullptr && eq(*a.presentation, *b.presentation);
  }
};

struct TextBlock {
  TextJob job;
  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};
struct LinkTextBlock {
  TextJob job;
  std::vector<BlockLink> links;  // never empty
  friend bool operator==(const LinkTextBlock&, const LinkTextBlock&) = default;
};
struct CodeBlock {
  std::string language;                       // may be empty
  TextJob job;                                // its text is exactly the code
  std::size_t spans = 0;                      // the highlighter's spans the job was made of; 0 when not highlighted
  friend bool operator==(const CodeBlock&, const CodeBlock&) = default;
};
struct TableBlock {
  std::vector<ColumnAlign> alignments;            // one per column
  std::vector<std::vector<TextJob>> rows;         // header row first
  std::vector<std::vector<std::vector<BlockLink>>> cell_links;  // per row, per cell
  friend bool operator==(const TableBlock&, const TableBlock&) = default;
};

// What a drawing module keeps on a block between frames (its last layout),
// so that an unchanged block is neither copied nor hashed to be drawn, and
// the bytes that layout holds (counted in the block's heap size). Never
// compared, and not carried over by a copy (the copy lays out again).
struct BlockDrawCache {
  std::shared_ptr<void> value;
  std::size_t bytes = 0;
  BlockDrawCache() = default;
  BlockDrawCache(const BlockDrawCache&) {}
  BlockDrawCache(BlockDrawCache&&) noexcept = default;
  BlockDrawCache& operator=(const BlockDrawCache&) {
    value.reset();
    bytes = 0;
    return *this;
  }
  BlockDrawCache& operator=(BlockDrawCache&&) noexcept = default;
  friend bool operator==(const BlockDrawCache&, const BlockDrawCache&) { return true; }
};

struct Block {
  std::variant<DisclosureBlock, TextBlock, LinkTextBlock, CodeBlock, TableBlock> value;
  mutable BlockDrawCache drawn;  // UI thread only

  // Estimated bytes owned (capacities times element sizes, and the layout
  // kept in `drawn`), for cache budgets.
  std::size_t heap_size() const;

  friend bool operator==(const Block&, const Block&) = default;
};

// The colours the caller's palette gives, and its dark flag (for code
// highlighting). The defaults serve tests only; callers pass their palette's.
struct MarkdownColors {
  Color text = Color::from_rgb(230, 230, 230);
  Color text_secondary = Color::from_rgb(170, 170, 170);
  Color accent_text = Color::from_rgb(110, 160, 255);
  bool dark = true;
  friend bool operator==(const MarkdownColors&, const MarkdownColors&) = default;
};

// The fixed grey of inserted decorations (quote bars, markers, boxes, breaks).
inline constexpr Color kDecorationGrey = Color::from_rgb(160, 160, 160);

struct MarkdownBlocks {
  std::vector<Block> blocks;
  std::vector<RestartPoint> restarts;
};

// Parses `text` (any bytes; UTF-8 expected) into blocks. `compact` is the
// 13-point style of reasoning texts; `highlight_code` highlights code blocks
// instead of plain monospace. Never fails. Cost: linear in the text.
// A text with a carriage return, a NUL or a line that begins a link
// reference definition has no restart points.
MarkdownBlocks markdown_to_blocks(std::string_view text, bool compact, bool highlight_code,
                                  const MarkdownColors& colors);

struct AppendResult {
  std::vector<Block> blocks;
  std::vector<RestartPoint> restarts;
  std::size_t kept = 0;  // leading blocks taken over unchanged; 0 after a whole parse
  std::size_t reparsed_from = 0;  // where the text was read again from; 0 after a whole parse
};

// The blocks of a text that grew from the one `previous` was built from:
// re-parses only from the last restart point (inside an unclosed fence: the
// lines from there are code up to one that closes it), unless the text holds a
// carriage return or a NUL, there is no restart point, or a line near or
// after the last restart point begins a link reference definition (which may
// change links anywhere). The result equals `markdown_to_blocks(text, …)`.
// Cost: linear in the text after the last restart point. Consumes
// `previous`.
AppendResult append_markdown_blocks(MarkdownBlocks previous, std::string_view text, bool compact,
                                    bool highlight_code, const MarkdownColors& colors);

// True when some line of `text` begins a link reference definition's label:
// after white space, ">" and list markers the first character is "[", and the
// label ends at the first unescaped "]" followed by ":", with no unescaped
// "[" and no blank line before it (and at most 999 characters, the longest
// label there is).
bool may_define_references(std::string_view text);

// One section over the whole text: 13-pt monospace when `family` is 1, else
// 14-pt proportional; colour `text_color`; the toolkit's default wrapping.
TextJob plain_text_job(std::string text, std::uint8_t family, Color text_color);

// The format of one run of message text (see markdown.cpp for the rules).
struct RunStyle {
  bool compact = false;
  bool table_open = false;
  bool table_head = false;
  int heading_level = 0;
  bool strong = false;
  bool emphasis = false;
  bool strikethrough = false;
  bool code = false;  // in a code block, or inline code
};
TextFormat markdown_run_format(const RunStyle& style, bool is_link, const MarkdownColors& colors);

// The characters of `text` as the layout counts them.
std::uint64_t char_count(std::string_view text);

// --- link targets ------------------------------------------------------------

// The web address a link opens, or none: the target trimmed; "www." gains
// "https://"; an http or https address (scheme in any case) with no white
// space or control character is itself; anything else is none.
std::optional<std::string> web_link_url(std::string_view target);

// Where a file link points.
struct FileLinkTarget {
  std::string path;
  std::optional<std::uint64_t> line;
  friend bool operator==(const FileLinkTarget&, const FileLinkTarget&) = default;
};

// What activating a link does.
struct LinkAction {
  enum class Kind : std::uint8_t { None, OpenUrl, OpenFile } kind = Kind::None;
  std::string url;        // OpenUrl
  FileLinkTarget file;    // OpenFile
  friend bool operator==(const LinkAction&, const LinkAction&) = default;
};

// True when the target starts like a scheme other than a drive letter: a
// letter, then letters, digits, "+", "-" or ".", two or more characters in
// all, then ":" not followed by a digit.
bool looks_like_other_scheme(std::string_view target);

// Classifies a link target: a web address opens as a URL; a target that
// starts like another scheme does nothing; anything else non-empty is a file
// path, after cutting "sandbox:" or "file://" from the trimmed target and
// reading a trailing line ("#L12", "#L12-L20", ":40", ":40:7"; line 0 is no
// line).
LinkAction link_action(std::string_view target);

// True when the target does something (drawn as a link); false: plain text.
inline bool is_live_link(std::string_view target) { return link_action(target).kind != LinkAction::Kind::None; }

// --- code lines and file languages --------------------------------------------

// One job per line of highlighted code ("\r\n" read as "\n"; a lone "\r"
// stays), sections cut at every "\n" with the highlighter's formats.
std::vector<TextJob> highlight_code_lines(std::string_view text, std::string_view language, bool dark);

// The language name to highlight a file with: "makefile", "dockerfile", the
// normalised extension, or "text".
std::string language_for_file_name(std::string_view path);

// A markdown file's preview: its blocks, highlighted, not compact.
std::vector<Block> markdown_blocks(std::string_view text, const MarkdownColors& colors);

}  // namespace markdown
