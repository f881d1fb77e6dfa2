/*
 * Stores the sections of a styled text, builds one-section jobs and reduces jobs and formats to
 * 64-bit cache keys. A section is kept as a slot holding an index into a format table; push_back
 * and set add a table entry when the section's format differs from the one they compare it with.
 * Equality and hashing follow the index to the format itself, so lists that share formats
 * differently still compare and hash alike. Both hash functions feed one Hasher field by field,
 * and those fields have to keep step with what operator== compares.
 */
#include "gui/k7_text_job/text_job.hpp"

#include <bit>
#include <cstring>

namespace k7_text_job {

namespace {

// A multiply-xorshift hash over 64-bit words (bytes are read eight at a
// time). Not for adversaries; only to key layout caches.
struct Hasher {
  std::uint64_t h = 0xcbf29ce484222325ull;

  void u64(std::uint64_t v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      u64(w);
    }
    // At most seven bytes are left here. The zero-padded tail is mixed with their count, so "a"
    // differs from "a" plus a zero byte; 11 bytes give one full word and a tail of 3.
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    u64(tail ^ (std::uint64_t{n} << 56));
  }
  void f32(float v) {
    if (v == 0.0f) v = 0.0f;  // -0.0 and 0.0 are the same value
    u64(std::bit_cast<std::uint32_t>(v));
  }
  void color(Color c) { u64((std::uint64_t{c.r} << 24) | (c.g << 16) | (c.b << 8) | c.a); }
  void text(std::string_view s) {
    u64(s.size());
    bytes(s.data(), s.size());
  }
  void stroke(const Stroke& s) {
    f32(s.width);
    color(s.color);
  }
  void format(const TextFormat& f) {
    // A field added to TextFormat must be added here too, or two formats that differ only in it
    // get the same cache key.
    u64(static_cast<std::uint64_t>(f.family.kind()));
    text(f.family.name());
    f32(f.size);
    f32(f.line_height);
    f32(f.weight);
    u64(f.italics);
    color(f.color);
    stroke(f.underline);
    stroke(f.strikethrough);
    color(f.background);
  }
  std::uint64_t finish() const {
    std::uint64_t x = h;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
  }
};

}  // namespace

std::uint32_t SectionList::add_format(const TextFormat& format) {
  // Index 0 is the inline format and index f lives at more_formats_[f - 1]: the third format finds
  // formats_ at 2, lands in more_formats_[1] and returns 2.
  if (formats_ == 0) format0_ = format;
  else more_formats_.push_back(format);
  return formats_++;
}

void SectionList::push_back(const TextSection& s) {
  std::uint32_t f = 0;
  // Only the last section is compared, which keeps appending cheap; formats A, B, A therefore take
  // three table entries.
  if (count_ > 0 && format(count_ - 1) == s.format) f = slot(count_ - 1).format;
  else f = add_format(s.format);
  push_back(SectionSlot{s.byte_start, s.byte_end, s.leading_space, f});
}

void SectionList::clear() {
  count_ = 0;
  first_ = {};
  rest_.clear();
  formats_ = 0;
  format0_ = {};
  more_formats_.clear();
}

void SectionList::set(std::size_t i, const TextSection& s) {
  SectionSlot& slot = edit(i);
  // A new entry leaves sections that share the old format untouched; the old entry stays in the
  // table even if nothing points to it. add_format grows only the format table, so the slot
  // reference stays valid.
  if (!(format_at(slot.format) == s.format)) slot.format = add_format(s.format);
  slot.byte_start = s.byte_start;
  slot.byte_end = s.byte_end;
  slot.leading_space = s.leading_space;
}

bool operator==(const SectionList& a, const SectionList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const SectionSlot &x = a.slot(i), &y = b.slot(i);
    if (x.byte_start != y.byte_start || x.byte_end != y.byte_end || !(x.leading_space == y.leading_space) ||
        !(a.format_at(x.format) == b.format_at(y.format)))
      return false;
  }
  return true;
}

TextJob TextJob::single_section(std::string text, TextFormat format) {
  TextJob job;
  // Taken before the move, which leaves text with an unspecified size.
  const std::size_t n = text.size();
  job.text = std::move(text);
  job.sections.push_back({0, n, 0.0f, std::move(format)});
  return job;
}

void TextJob::append(std::string_view more, float leading_space, const TextFormat& format) {
  const std::size_t start = text.size();
  text.append(more);
  sections.push_back({start, text.size(), leading_space, format});
}

std::uint64_t TextJob::hash() const {
  Hasher h;
  h.text(text);
  h.u64(sections.size());
  sections.for_each([&h](const SectionSlot& s, const TextFormat& format) {
    h.u64(s.byte_start);
    h.u64(s.byte_end);
    h.f32(s.leading_space);
    // The format's content and not its index goes in, since equal jobs may number their formats
    // differently.
    h.format(format);
  });
  h.f32(wrap.max_width);
  h.u64(wrap.max_rows);
  h.u64(wrap.break_anywhere);
  h.u64(wrap.overflow_character);
  h.u64(static_cast<std::uint64_t>(halign));
  h.u64(justify);
  return h.finish();
}

namespace {
TextJob styled(std::string text, float size, float weight, Color color) {
  TextFormat format;
  format.size = size;
  format.weight = weight;
  format.color = color;
  TextJob job;
  const std::size_t n = text.size();
  job.text = std::move(text);
  job.sections.push_back({0, n, 0.0f, format});
  return job;
}
}  // namespace

TextJob styled_text_job(std::string_view text, float size, float weight, Color color) {
  return styled(std::string(text), size, weight, color);
}
TextJob styled_text_job(const std::string& text, float size, float weight, Color color) {
  return styled(text, size, weight, color);
}
TextJob styled_text_job(std::string&& text, float size, float weight, Color color) {
  return styled(std::move(text), size, weight, color);
}

FontId code_font_family(float size, std::uint16_t weight, bool italic) {
  if (weight >= 600) return {size, FontFamily::named("production-code-bold")};
  if (italic) return {size, FontFamily::named("production-code-italic")};
  return {size, FontFamily::monospace()};
}

std::uint64_t hash_format(const TextFormat& format) {
  Hasher h;
  h.format(format);
  return h.finish();
}

}  // namespace k7_text_job
