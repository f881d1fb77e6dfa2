/*
 * Chooses the vertical space between neighbouring blocks from their text and first format. Blocks
 * without a text job count as neither heading nor list item, and the first matching rule wins.
 */
#include "timeline/blocks/gaps.hpp"

#include <cmath>

namespace blocks {

namespace {

// The result points into `b`, so it must not outlive the block.
const markdown::TextJob* text_job(const markdown::Block& b) {
  if (const auto* t = std::get_if<markdown::TextBlock>(&b.value)) return &t->job;
  if (const auto* l = std::get_if<markdown::LinkTextBlock>(&b.value)) return &l->job;
  return nullptr;
}

}  // namespace

bool is_list_item_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\f' || text[i] == '\v')) {
    ++i;
  }
  const std::string_view rest = text.substr(i);
  if (rest.starts_with("\u2022 ")) return true;
  // Digits, then ". " (the first ". " of the text, as no digit is part of
  // one): read up to the first other byte only, not the whole block.
  std::size_t k = 0;
  while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9') ++k;
  // "12. x" passes; "3.5" and ". x" do not.
  return k > 0 && rest.substr(k).starts_with(". ");
}

bool is_heading(const markdown::Block& block) {
  const markdown::TextJob* job = text_job(block);
  if (job == nullptr || job->sections.empty()) return false;
  const auto& f = job->sections.format(0);
  // Size 20 with line height 30 passes; the zero test rejects an all-zero format.
  return f.line_height > 0.0f && std::fabs(f.line_height - 1.5f * f.size) < 0.01f;
}

float gap_after(const markdown::Block& a, const markdown::Block& b) {
  const markdown::TextJob* ta = text_job(a);
  const markdown::TextJob* tb = text_job(b);
  // Tested first, so a heading directly after a heading gets 18, not 6.
  if (tb != nullptr && is_heading(b)) return 18.0f;
  // Must precede the list test, which dereferences `ta`.
  if (ta == nullptr) return 10.0f;
  if (is_heading(a)) return 6.0f;
  if (tb != nullptr && is_list_item_text(ta->text) && is_list_item_text(tb->text)) return 4.0f;
  return 10.0f;
}

float rounded_gap(float gap) { return std::round(gap * 32.0f) / 32.0f; }

}  // namespace blocks
