// Fuzz target: markdown to blocks, highlighting off. The first byte picks a
// split point (in 256ths of the text) and the compact flag; the rest is the
// text. Invariants: a whole parse equals a growth from the split (blocks and
// restart points); every job's sections cover its text once, in order; links
// lie inside their text; restart offsets ascend and are line starts.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "timeline/markdown/markdown.hpp"

namespace {

using k7_fuzz::check;

void check_job(const markdown::TextJob& job) {
  std::size_t at = 0;
  for (const auto& s : job.sections) {
    check(s.byte_start == at && s.byte_end >= s.byte_start);
    at = s.byte_end;
  }
  check(at == job.text.size());
}

void check_links(const markdown::TextJob& job, const std::vector<markdown::BlockLink>& links) {
  const std::uint64_t chars = markdown::char_count(job.text);
  for (const auto& l : links) check(l.start <= l.end && l.end <= chars);
}

void check_blocks(const markdown::MarkdownBlocks& r, std::string_view text) {
  for (const auto& b : r.blocks) {
    if (const auto* t = std::get_if<markdown::TextBlock>(&b.value)) {
      check_job(t->job);
    } else if (const auto* l = std::get_if<markdown::LinkTextBlock>(&b.value)) {
      check_job(l->job);
      check(!l->links.empty());
      check_links(l->job, l->links);
    } else if (const auto* c = std::get_if<markdown::CodeBlock>(&b.value)) {
      check_job(c->job);
    } else if (const auto* tb = std::get_if<markdown::TableBlock>(&b.value)) {
      check(tb->rows.size() == tb->cell_links.size());
      for (std::size_t i = 0; i < tb->rows.size(); ++i) {
        check(tb->rows[i].size() == tb->cell_links[i].size());
        for (std::size_t k = 0; k < tb->rows[i].size(); ++k) {
          check_job(tb->rows[i][k]);
          check_links(tb->rows[i][k], tb->cell_links[i][k]);
        }
      }
    }
  }
  std::uint64_t last = 0;
  std::uint64_t last_block = 0;
  for (const auto& p : r.restarts) {
    check(p.offset > last && p.offset <= text.size() && text[p.offset - 1] == '\n');
    check(p.block >= last_block && p.block <= r.blocks.size());
    last = p.offset;
    last_block = p.block;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool compact = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t split = text.size() * (data[0] >> 1) / 128;
  while (split < text.size() && (static_cast<unsigned char>(text[split]) & 0xC0) == 0x80) ++split;

  const markdown::MarkdownColors colors;
  markdown::MarkdownBlocks whole = markdown::markdown_to_blocks(text, compact, false, colors);
  check_blocks(whole, text);
  markdown::MarkdownBlocks first = markdown::markdown_to_blocks(text.substr(0, split), compact, false, colors);
  markdown::AppendResult grown = markdown::append_markdown_blocks(std::move(first), text, compact, false, colors);
  check(grown.blocks == whole.blocks);
  check(grown.restarts == whole.restarts);
  return 0;
}
