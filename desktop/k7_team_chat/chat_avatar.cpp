/*
 * Draws a round avatar from a person's key and label, measures laid-out chat text and passes a
 * path to the platform's opener. The disc colour comes from the key alone and the letter from the
 * label alone, so a changed label leaves the colour as it was. Nothing is kept between calls.
 */
#include "desktop/k7_team_chat/chat_avatar.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "client/k7_chat_client/model.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "gui/k7_text_job/text_job.hpp"
#include "platform/open_url.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_team_chat {

// The 32-bit product is meant to wrap. The key "a" hashes to 0xE40C292C, 3826002220 in decimal,
// which leaves 0 modulo 5: cyan.
int avatar_color_index(std::string_view key) {
  if (key.empty()) return 1;
  std::uint32_t h = 0x811C9DC5u;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x01000193u;
  }
  return static_cast<int>(h % 5u);
}

k7_gui::Color avatar_color(std::string_view key) {
  switch (avatar_color_index(key)) {
    case 0: return widgets::palette_cyan();
    case 1: return widgets::palette_violet();
    case 2: return widgets::palette_blue();
    case 3: return widgets::palette_orange();
    default: return widgets::palette_green();
  }
}

std::string avatar_initial(std::string_view label) {
  const std::string name = k7_chat_client::split_display_name(label).name;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(name.size());
  while (i < n) {
    const std::int32_t at = i;
    UChar32 cp = 0;
    // U8_NEXT moves i past the bytes it read even when they are malformed, and gives a negative cp
    // for those. So the loop ends, and at..i spans exactly one character.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(name.data()), i, n, cp);
    if (cp < 0 || !k7_chat_client::is_alphanumeric(static_cast<char32_t>(cp))) continue;
    icu::UnicodeString one = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data() + at, i - at));
    // The root locale keeps the result independent of the system's language. "ß" becomes "SS", so
    // the result can be longer than one letter.
    one.toUpper(icu::Locale::getRoot());
    std::string out;
    one.toUTF8String(out);
    return out;
  }
  return "?";
}

float presence_dot_radius(float radius) { return std::max(0.32f * radius, 3.0f); }

void draw_chat_avatar(const k7_gui::Painter& painter, k7_gui::GuiContext& ctx, k7_gui::Vec2 centre, float radius,
                      std::string_view label, std::string_view key, Presence presence) {
  painter.circle_filled(centre, radius, avatar_color(key));
  const auto galley = k7_gui::layout_text_galley(
      ctx, k7_text_job::styled_text_job(avatar_initial(label), 0.95f * radius, 600.0f, widgets::palette().surface));
  painter.galley(ctx, {centre.x - galley->size.x * 0.5f, centre.y - galley->size.y * 0.5f}, *galley);
  if (presence == Presence::None) return;
  // At radius 17 the dot is 5.44 and the surface-coloured disc behind it 6.94, painted first so
  // that it shows as a ring.
  const float d = presence_dot_radius(radius);
  const k7_gui::Vec2 dot{centre.x + 0.75f * radius, centre.y + 0.75f * radius};
  painter.circle_filled(dot, 1.5f + d, widgets::palette().surface);
  painter.circle_filled(dot, d,
                        presence == Presence::Online ? k7_gui::Color::from_rgb(0x2E, 0xA0, 0x43)
                                                     : widgets::palette().text_disabled);
}

float chat_text_width(k7_gui::GuiContext& ctx, float wrap_width, std::string_view text, float size, float weight) {
  k7_text_job::TextJob job = k7_text_job::styled_text_job(text, size, weight, widgets::palette().text);
  job.wrap.max_width = std::max(wrap_width, 1.0f);
  job.wrap.break_anywhere = false;
  return k7_gui::layout_text_galley(ctx, std::move(job))->size.x;
}

void open_with_system(const std::string& path) { (void)platform::open_url(path); }

}  // namespace k7_team_chat
