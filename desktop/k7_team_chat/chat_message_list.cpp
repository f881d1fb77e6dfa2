/*
 * Shows the messages of one channel as a scrolling list in which just the rows near the visible
 * part are laid out. chat_list_rows keeps the merged, ordered rows and their heights between
 * frames and rebuilds them when the snapshot, channel, time offset or local messages change.
 * chat_message_list turns the heights into prefix sums, picks the rows to draw, fills the rest
 * with empty space and writes back the heights it measures. For each drawn row chat_bubble_width
 * chooses the width before chat_message_bubble draws it, so the margins of the two must agree.
 */
#include "desktop/k7_team_chat/chat_message_list.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "client/k7_chat_client/model.hpp"
#include "desktop/k7_team_chat/chat_avatar.hpp"
#include "desktop/k7_team_chat/chat_message_content.hpp"
#include "desktop/k7_time/time_text.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_team_chat {

using k7_gui::Rect;

// Messages with a seq come first, in seq order; those without one follow by time, and the id
// settles ties. Messages 7 and 9 thus precede an unsent one even if its clock time is earlier.
// Sorting and merging both rely on this being one consistent strict order.
bool message_order(const ChatMessage& a, const ChatMessage& b) {
  if (a.seq.has_value() != b.seq.has_value()) return a.seq.has_value();
  if (a.seq && *a.seq != *b.seq) return *a.seq < *b.seq;
  if (!a.seq && a.ts != b.ts) return a.ts < b.ts;
  return a.id < b.id;
}

// Yesterday and today get words, any other day a date, including days after today. The year is
// counted from March, so that the leap day falls at its end. Day 0 gives z = 719468, era 4, doe
// 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1 and year 369 + 1600 + 1: "1 gennaio
// 1970".
std::string chat_day_label(std::int64_t day, std::int64_t today) {
  static constexpr std::string_view kMonths[] = {"gennaio", "febbraio", "marzo",     "aprile",  "maggio",   "giugno",
                                                 "luglio",  "agosto",   "settembre", "ottobre", "novembre", "dicembre"};
  if (today - day == 0) return "Oggi";
  if (today - day == 1) return "Ieri";
  // Civil date of a day number (days from 1970-01-01), 64-bit throughout.
  const std::int64_t z = day + 719468;
  // Division truncates towards zero, so a negative z is shifted first to round down; doe then
  // stays within 0..146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began before them, so they get one
  // year more.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{} {} {}", d, kMonths[m - 1], y);
}

// The smallest of three bounds: a width of 400 gives min(340, 540, 332) = 332, 600 gives 510 and
// 1000 gives 540. The 80 is a floor for the third term alone, so at 60 the result is 51.
float bubble_limit(float width) {
  return std::min({0.85f * width, 540.0f, std::max(width - 68.0f, 80.0f)});
}

namespace {

// The timestamp is in milliseconds and is shifted by the offset before the day is cut off. The
// remainder of a negative number is negative, so a day is added: ts 0 at -60 minutes is -3600
// seconds, which becomes 82800 and reads "23:00".
std::string time_text(std::uint64_t ts, std::int32_t offset_minutes) {
  const std::int64_t secs = static_cast<std::int64_t>(ts / 1000) + std::int64_t{offset_minutes} * 60;
  std::int64_t in_day = secs % 86400;
  if (in_day < 0) in_day += 86400;
  return fmt::format("{:02}:{:02}", in_day / 3600, (in_day / 60) % 60);
}

bool is_key(const std::optional<MessageKey>& key, const ChatSnapshot& s, const ChatMessage& m) {
  return key && key->org == s.org && key->id == m.id;
}

}  // namespace

// Finds the widest part the bubble will show and adds the margins, up to bubble_limit. It measures
// with the sizes and weights that chat_message_content.cpp draws with; a font changed there has to
// be changed here too, or texts wrap in a bubble that is too narrow.
float chat_bubble_width(k7_gui::GuiContext& ctx, const TeamChat& chat, const ChatSnapshot& snapshot,
                        const ChatMessage& message, bool grouped, float width) {
  const float limit = bubble_limit(width);
  // The edit form and the delete question take the full limit, so the bubble does not change width
  // while the user types.
  if (is_key(chat.edit_target, snapshot, message) || is_key(chat.delete_target, snapshot, message)) return limit;
  const bool own = message.user == snapshot.user;
  // The horizontal space around the content: 12 + 12 for an own bubble, and 6 + 8 plus the avatar
  // column of 44 for the others. These are the margins of chat_message_bubble.
  const float side = own ? 24.0f : 58.0f;
  const float content = std::max(limit - side, 1.0f);
  const std::string_view text = k7_chat_client::message_text_without_attachment_line(message);
  // The text was measured at weight 440, but mentions are drawn at 530 and come out wider, hence
  // the small addition below. The search for '@' spares most texts the full look for mentions.
  float w = chat_text_width(ctx, content, text, 13.5f, 440.0f);
  if (!message.mentions.empty() || text.find('@') != std::string_view::npos)
    if (!k7_chat_client::find_mentions(snapshot, text).empty()) w += 4.0f;
  if (message.reply_to) {
    const auto& [author, preview] = cached_reply_summary(snapshot.messages, *message.reply_to);
    const float q = std::min(std::max(chat_text_width(ctx, content, author, 11.5f, 530.0f),
                                      chat_text_width(ctx, content, preview, 12.0f, 440.0f)) +
                                 16.0f,
                             content);
    w = std::max(w, q);
  }
  if (!own && !grouped)
    w = std::max(w, chat_text_width(ctx, INFINITY, k7_chat_client::split_display_name(message.name).name, 13.5f, 600.0f) +
                        6.0f + chat_text_width(ctx, INFINITY, time_text(message.ts, snapshot.utc_offset_minutes), 11.0f, 440.0f));
  if (message.edited_at) w = std::max(w, chat_text_width(ctx, INFINITY, "modificato", 10.0f, 440.0f));
  if (message.file) {
    if (auto preview = attachment_preview_width(chat.previews, ctx.viewport().pixels_per_point, *message.file, limit - side))
      w = std::max(w, *preview);
    else
      w = std::max(w, std::min(chat_text_width(ctx, INFINITY, message.file->name, 13.0f, 600.0f) + 150.0f, 440.0f));
  }
  // Rounding up and adding one unit leaves a little slack, so that a text measured at its natural
  // width does not wrap. An own text of 100.3 gives 101 + 1 + 24 = 126.
  return std::min(std::ceil(w) + 1.0f + side, limit);
}

// --- the kept list -----------------------------------------------------------

namespace {

// A guess for rows not drawn yet, from about 7 units per byte of text and 19 per line. At width
// 640 the limit is 540, so a line takes 500 / 7 = 71.4 bytes; 200 bytes make 3 lines, and an
// ungrouped row gets 57 + 30 = 87. It sets the scroll extent until the row is drawn and measured.
float estimated_height(const ChatListRow& row, float width) {
  const float per_line = std::max((bubble_limit(width) - 40.0f) / 7.0f, 10.0f);
  const float lines = std::ceil(static_cast<float>(row.message->text.size()) / per_line);
  float h = std::max(lines, 1.0f) * 19.0f + (row.grouped ? 10.0f : 30.0f);
  if (row.message->file) h += 60.0f;
  if (row.message->reply_to) h += 36.0f;
  if (row.new_day) h += 32.0f;
  return h;
}

// Needs the rows in their final order, since each row is compared with the one before it. A row is
// grouped when the same user wrote it on the same day less than 300,000 ms (five minutes) after
// the previous one. The first row has no predecessor and starts a day.
void mark_days(ChatListState& st, std::int32_t offset, std::size_t from) {
  for (std::size_t i = from; i < st.rows.size(); ++i) {
    ChatListRow& r = st.rows[i];
    r.day = day_number(r.message->ts, offset);
    if (i == 0) {
      r.new_day = true;
      r.grouped = false;
      continue;
    }
    const ChatListRow& prev = st.rows[i - 1];
    r.new_day = r.day != prev.day;
    // A message may carry an earlier time than the row above it, as rows with a seq are not
    // ordered by time. The gap counts as 0 then, since the unsigned subtraction would wrap to a
    // huge value.
    const std::uint64_t gap = r.message->ts > prev.message->ts ? r.message->ts - prev.message->ts : 0;
    r.grouped = !r.new_day && r.message->user == prev.message->user && gap < 300'000;
  }
}

}  // namespace

// Returns the kept state at once when nothing relevant changed. Otherwise it moves the old rows
// aside, rebuilds the order if the base changed, merges the local messages in and carries the
// known heights over. Row pointers refer to the snapshot or to `local`, so the result holds for
// rows of `local` just as long as the caller's span does.
const ChatListState& chat_list_rows(k7_gui::GuiContext& ctx, const TeamChat& chat,
                                    const std::shared_ptr<const ChatSnapshot>& snapshot,
                                    std::span<const ChatMessage> local) {
  ChatListState& st = ctx.memory().get_or_insert_with<ChatListState>(k7_gui::Id::from("k7-team-chat-list"),
                                                                   [] { return ChatListState{}; });
  const ChatSnapshot& s = *snapshot;
  bool local_same = st.local_ids.size() == local.size();
  for (std::size_t i = 0; local_same && i < local.size(); ++i) local_same = st.local_ids[i] == local[i].id;
  // Snapshots are compared by pointer. The state holds a reference to its own one, so its address
  // cannot be taken by a new snapshot while this comparison relies on it.
  const bool same_base = st.snapshot == snapshot && st.channel == chat.channel && st.offset == s.utc_offset_minutes;
  if (same_base && local_same) {
    // Our messages are the caller's copies of this frame: point at them again.
    for (ChatListRow& r : st.rows)
      if (r.local >= 0) r.message = &local[static_cast<std::size_t>(r.local)];
    return st;
  }
  // Heights of the rows drawn before, by message id.
  std::unordered_map<std::string_view, float> old_heights;
  // The old snapshot stays held in a local variable because the old rows, and the ids read through
  // them for the heights, point into it.
  std::vector<ChatListRow> old_rows = std::move(st.rows);
  std::shared_ptr<const ChatSnapshot> old_snapshot = std::move(st.snapshot);
  if (!same_base) {
    forget_reply_summaries();
    st.order.clear();
    for (std::uint32_t i = 0; i < s.messages.size(); ++i)
      if (s.messages[i].channel == chat.channel) st.order.push_back(i);
    auto less = [&](std::uint32_t a, std::uint32_t b) { return message_order(s.messages[a], s.messages[b]); };
    // Messages usually arrive in order, so a linear check spares the sort. `order` holds indexes,
    // not copies, and is kept when just the local messages change.
    if (!std::is_sorted(st.order.begin(), st.order.end(), less)) std::stable_sort(st.order.begin(), st.order.end(), less);
    ++st.rebuilds;
  }
  st.snapshot = snapshot;
  st.channel = chat.channel;
  st.offset = s.utc_offset_minutes;
  // Last frame's local rows point at copies that are gone: their ids are kept.
  const std::vector<std::string> old_local_ids = std::exchange(st.local_ids, {});
  // Gives the id of an old row without touching the pointer of a local one, which may dangle by
  // now.
  auto old_id = [&](const ChatListRow& r) -> std::string_view {
    if (r.local >= 0) return static_cast<std::size_t>(r.local) < old_local_ids.size() ? old_local_ids[r.local] : "";
    return r.message->id;
  };
  for (const ChatMessage& m : local) st.local_ids.push_back(m.id);
  // The snapshot's rows, then our messages merged among the rows without seq.
  std::vector<const ChatMessage*> locals;
  for (const ChatMessage& m : local)
    if (m.channel == chat.channel) locals.push_back(&m);
  std::stable_sort(locals.begin(), locals.end(), [](auto* a, auto* b) { return message_order(*a, *b); });
  auto local_row = [&](const ChatMessage* m) {
    ChatListRow r{m};
    r.local = static_cast<std::int32_t>(m - local.data());
    return r;
  };
  st.rows.clear();
  st.rows.reserve(st.order.size() + locals.size());
  // A merge of two sorted lists: before each snapshot row go the local messages that order before
  // it. A local one without seq therefore lands after all rows with a seq, and among the others by
  // time. What is left over follows at the end.
  std::size_t li = 0;
  for (std::uint32_t idx : st.order) {
    const ChatMessage& m = s.messages[idx];
    while (li < locals.size() && message_order(*locals[li], m)) st.rows.push_back(local_row(locals[li++]));
    st.rows.push_back({&m});
  }
  while (li < locals.size()) st.rows.push_back(local_row(locals[li++]));
  mark_days(st, s.utc_offset_minutes, 0);
  // Carry the measured heights over: by position while the ids match (the
  // common case: messages added at the end), else by id.
  std::size_t same = 0;
  // The day and grouping flags must match as well, since a separator or an author line changes the
  // height. The first mismatch ends this pass.
  while (same < old_rows.size() && same < st.rows.size() && old_id(old_rows[same]) == st.rows[same].message->id &&
         old_rows[same].new_day == st.rows[same].new_day && old_rows[same].grouped == st.rows[same].grouped) {
    st.rows[same].height = old_rows[same].height;
    ++same;
  }
  // If either list is used up, there is nothing left to match: rows were just added or removed at
  // the end. The map by id is built for the remaining rows alone, for instance after older
  // messages were inserted at the top.
  if (same < old_rows.size() && same < st.rows.size()) {
    for (std::size_t i = same; i < old_rows.size(); ++i) old_heights.emplace(old_id(old_rows[i]), old_rows[i].height);
    for (std::size_t i = same; i < st.rows.size(); ++i)
      if (auto it = old_heights.find(st.rows[i].message->id); it != old_heights.end()) st.rows[i].height = it->second;
  }
  // Rows never drawn get an estimate once.
  for (ChatListRow& r : st.rows)
    if (r.height <= 0.0f) r.height = estimated_height(r, st.width);
  // An empty `tops` is the sign for chat_message_list to sum the heights again.
  st.tops.clear();
  old_rows.clear();  // they point into the old snapshot
  // A use count of 1 means that nobody else holds the snapshot and its release would happen here.
  // The keys of old_heights are views into it as well, so the map must not be read after this
  // step.
  if (old_snapshot && old_snapshot.use_count() == 1 && old_snapshot != snapshot && old_snapshot->messages.size() > 10'000) {
    // The last hold on a large old snapshot: freeing 100,000 messages costs
    // tens of milliseconds, so another thread does it (a thread that cannot
    // start leaves it to this one).
    try {
      std::thread([old = std::move(old_snapshot)] {}).detach();
    } catch (const std::system_error&) {
    }
  }
  return st;
}

// --- drawing -----------------------------------------------------------------

namespace {

// Takes 10 + 20 + 2 = 32 units, the amount estimated_height adds for a new day. The label is
// reported even when the row is outside the visible part; measuring and painting are skipped then.
void day_separator(k7_gui::Region& region, std::int64_t day, std::int64_t today) {
  k7_gui::GuiContext& ctx = *region.ctx;
  ImGui::Dummy({0, 10.0f});
  const float w = std::max(region.available.x, 1.0f);
  const std::string label = chat_day_label(day, today);
  const k7_gui::Response row = k7_gui::allocate(ctx, ("##day" + std::to_string(day)).c_str(), {w, 20.0f},
                                                k7_gui::Sense::Hover);
  k7_gui::report(ctx, row, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Label, true, label, std::nullopt}; });
  if (row.visible) {
    const widgets::Palette p = widgets::palette();
    const auto g = widgets::measure_text_width(ctx, k7_text_job::styled_text_job(label, 11.0f, 440.0f, p.text_secondary));
    const float pw = g->size.x + 18.0f, ph = g->size.y + 6.0f;
    const float cx = (row.rect.left + row.rect.right) * 0.5f, cy = (row.rect.top + row.rect.bottom) * 0.5f;
    const Rect pill{cx - pw * 0.5f, cy - ph * 0.5f, cx + pw * 0.5f, cy + ph * 0.5f};
    const k7_gui::Painter painter = k7_gui::Painter::current();
    const k7_gui::Stroke line{1.0f, widgets::overlay_subtle()};
    // The line is drawn in two pieces that stop at the pill's edges, so it does not run beneath
    // the label.
    const k7_gui::Vec2 l1[] = {{row.rect.left + 6.0f, cy}, {pill.left, cy}};
    const k7_gui::Vec2 l2[] = {{pill.right, cy}, {row.rect.right - 6.0f, cy}};
    painter.polyline(l1, line);
    painter.polyline(l2, line);
    const float radius = std::clamp(std::round(ph * 0.5f), 0.0f, 255.0f);
    painter.rect_filled(pill, radius, p.surface);
    painter.rect_stroke(pill, radius, {1.0f, widgets::overlay_strong_color()});
    painter.galley(ctx, {pill.left + 9.0f, pill.top + 3.0f}, *g);
  }
  ImGui::Dummy({0, 2.0f - ImGui::GetStyle().ItemSpacing.y > 0 ? 2.0f : 2.0f});
}

// `grow` widens the rectangle on all four sides. The right and bottom edges are exclusive, so
// touching rectangles do not both claim the pointer when it is 0. Without a pointer the answer is
// false.
bool pointer_in(k7_gui::GuiContext& ctx, Rect r, float grow) {
  const auto p = ctx.pointer();
  return p && p->x >= r.left - grow && p->x < r.right + grow && p->y >= r.top - grow && p->y < r.bottom + grow;
}

// One bubble at the cursor, `width` wide.
void chat_message_bubble(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot,
                         const ChatMessage& message, bool grouped, float width, ChatViewOutput& output) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const widgets::Palette p = widgets::palette();
  const bool own = message.user == snapshot.user;
  const bool delivered = message.seq.has_value() && !message.send_failed;
  const MessageKey key{snapshot.org, message.id};
  const bool editing = is_key(chat.edit_target, snapshot, message);
  const bool confirming = is_key(chat.delete_target, snapshot, message);
  const std::string name = k7_chat_client::split_display_name(message.name).name;
  const std::string time = time_text(message.ts, snapshot.utc_offset_minutes);
  const float ml = own ? 12.0f : 6.0f, mr = own ? 12.0f : 8.0f, mt = own ? 8.0f : (grouped ? 2.0f : 8.0f),
              mb = own ? 8.0f : 3.0f;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  // The background depends on the height of the content, which is known after the layout. The
  // content is therefore drawn first into channel 1, the background later into channel 0, and the
  // merge puts channel 0 underneath.
  splitter.Split(list, 2);
  splitter.SetCurrentChannel(list, 1);
  ImGui::SetCursorScreenPos({start.x + ml, start.y + mt});
  ImGui::BeginGroup();
  k7_gui::Region inner = k7_gui::current_region(ctx);
  inner.available.x = std::max(width - ml - mr, 1.0f);
  MessageRowArgs args{own, grouped, name, time, editing, confirming};
  const Rect avatar = message_row_content(inner, chat, snapshot, message, args, output);
  // An item of the full inner width stretches the group, so the content rectangle spans the bubble
  // even when the text is short.
  ImGui::Dummy({std::max(width - ml - mr, 1.0f), 0.0f});
  ImGui::EndGroup();
  const ImVec2 cmn = ImGui::GetItemRectMin(), cmx = ImGui::GetItemRectMax();
  const Rect content{cmn.x, cmn.y, cmx.x, cmx.y};
  const Rect frame{start.x, start.y, start.x + width, content.bottom + mb};
  bool hovered = pointer_in(ctx, content, 4.0f);
  // The reply button of another user's message floats outside the bubble: the frame ends 8 right
  // of the content and the square starts at 12. The square counts as hovered too, otherwise the
  // button would vanish as the pointer moves onto it.
  const Rect reply_square{content.right + 12.0f, content.top - 4.0f, content.right + 38.0f, content.top + 22.0f};
  if (!own && delivered && pointer_in(ctx, reply_square, 4.0f)) hovered = true;
  // The row below an own bubble for the delivery state and the actions. Its right 200 units keep
  // the bubble hovered, so the buttons there can be reached.
  const Rect status{start.x, frame.bottom, start.x + width, frame.bottom + 22.0f};
  if (own && pointer_in(ctx, {status.right - 200.0f, status.top, status.right, status.bottom}, 0.0f)) hovered = true;
  splitter.SetCurrentChannel(list, 0);
  const k7_gui::Painter painter = k7_gui::Painter::current();
  if (own) painter.rect_filled(frame, 10.0f, p.hover);
  else if (hovered) painter.rect_filled(frame, 6.0f, k7_gui::Color::from_rgba_premultiplied(7, 7, 7, 7));
  splitter.Merge(list);
  ImGui::SetCursorScreenPos({start.x, frame.bottom});
  ImGui::Dummy({width, own ? 0.0f : 4.0f});
  bool reply = false;
  if (own) {
    const std::string_view state = message.send_failed ? "Invio non riuscito" : !message.seq ? "In invio…" : "✓";
    const auto g = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(state, 10.0f, 440.0f, p.text_muted));
    const k7_gui::Vec2 at{status.right - 4.0f - g->size.x, (status.top + status.bottom - g->size.y) * 0.5f};
    painter.galley(ctx, at, *g);
    // The state is painted directly and takes no input, so a response is made by hand to give the
    // node list a label at the same place.
    k7_gui::Response label_r;
    label_r.id = k7_gui::Id::from(message.id).with("status");
    label_r.rect = {at.x, at.y, at.x + g->size.x, at.y + g->size.y};
    k7_gui::report(ctx, label_r, [&] {
      return k7_gui::WidgetInfo{k7_gui::Role::Label, true, std::string(state), std::nullopt};
    });
    // The actions are hidden while the edit form or the delete question is open, as those bring
    // their own buttons.
    if (hovered && !editing && !confirming) {
      ImGui::PushID(snapshot.org.c_str());
      ImGui::PushID(message.id.c_str());
      ImGui::PushID("k7-message-actions");
      float x = status.right - g->size.x - 10.0f;
      const float cy = (status.top + status.bottom) * 0.5f;
      // Places buttons from right to left, so the first call is the rightmost. With the row ending
      // at 500 and a state text 8 wide, x starts at 482, the buttons stand at 460, 436 and 412,
      // and the relative time ends at 406.
      auto button = [&](const char* label, icon::Icon icon) {
        x -= 22.0f;
        ImGui::SetCursorScreenPos({x, cy - 11.0f});
        x -= 2.0f;
        k7_gui::Region b = k7_gui::current_region(ctx);
        return widgets::icon_button(b, {.label = label, .size = 22.0f, .icon_size = 14.0f, .icon = icon,
                                        .kind = widgets::ButtonKind::Plain})
            .clicked;
      };
      if (delivered) {
        if (button("Elimina messaggio", icon::Icon::Trash)) start_delete(chat, key);
        if (button("Modifica messaggio", icon::Icon::Edit)) start_edit(chat, key, message);
        if (button("Rispondi", icon::Icon::Reply)) reply = true;
        x -= 4.0f;
      }
      // A clock before 1970 is raised to 0, since the cast to unsigned would turn a negative value
      // into a time far in the future.
      const std::int64_t now = std::max<std::int64_t>(chat.options().clock->wall_ms(), 0);
      if (auto rel = k7_time::time_range_text_with_offset(message.ts, static_cast<std::uint64_t>(now),
                                                          snapshot.utc_offset_minutes * 60)) {
        // The text ages without any input, so another frame is requested in 60 seconds, and just
        // while the text is shown.
        ctx.repaint()->request_after(60.0, "chat relative time");
        const auto t = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(*rel, 10.0f, 440.0f, p.text_muted));
        const float left = std::max(x - t->size.x, status.right - 200.0f);
        ImGui::SetCursorScreenPos({left, cy - t->size.y * 0.5f});
        widgets::job_label(ctx, "##relative", k7_text_job::styled_text_job(*rel, 10.0f, 440.0f, p.text_muted), *rel,
                           p.text_muted);
      }
      ImGui::PopID();
      ImGui::PopID();
      ImGui::PopID();
    }
    // The status row was drawn at absolute positions. The cursor is set to its bottom and an empty
    // item placed there, so that the height measured by the list includes the 22 units of the row.
    ImGui::SetCursorScreenPos({start.x, status.bottom});
    ImGui::Dummy({width, 0.0f});
  } else {
    if (hovered && delivered && !editing) {
      // The button is placed beside the bubble, so the cursor is saved here and put back
      // afterwards; the layout goes on below the bubble.
      const ImVec2 after = ImGui::GetCursorScreenPos();
      ImGui::PushID(snapshot.org.c_str());
      ImGui::PushID(message.id.c_str());
      ImGui::PushID("k7-message-reply");
      ImGui::SetCursorScreenPos({reply_square.left, reply_square.top});
      k7_gui::Region b = k7_gui::current_region(ctx);
      if (widgets::icon_button(b, {.label = "Rispondi", .size = 26.0f, .icon_size = 14.0f, .icon = icon::Icon::Reply,
                                   .kind = widgets::ButtonKind::Plain})
              .clicked)
        reply = true;
      ImGui::PopID();
      ImGui::PopID();
      ImGui::PopID();
      ImGui::SetCursorScreenPos(after);
    }
    // A grouped row has no author line and so no visible time. While hovered, it shows the time in
    // the empty avatar column, 6 units from its right edge.
    if (grouped && hovered) {
      const auto t = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(time, 10.0f, 440.0f, p.text_muted));
      painter.galley(ctx, {avatar.right - 6.0f - t->size.x, avatar.top + 10.0f - t->size.y * 0.5f}, *t);
    }
  }
  if (delivered) {
    // The context menu needs a response, and the bubble is no single widget, so one is put
    // together from the frame. Its id is built from org and message id, not from the row's
    // position, and so stays the same when rows are added above.
    k7_gui::Response target;
    target.id = k7_gui::Id::from(snapshot.org).with(message.id).with("bubble");
    target.rect = frame;
    target.hovered = pointer_in(ctx, frame, 0.0f);
    const float menu_width = widgets::fit_available_width(
        region, {std::max(widgets::popup_menu_width(region, {"Rispondi", "Modifica messaggio", "Elimina messaggio…"}),
                          220.0f),
                 0}).x;
    widgets::context_menu(region, target, menu_width, [&](k7_gui::Region& body) {
      message_context_menu(body, chat, snapshot, message, own, reply);
    });
  }
  // The hover buttons and the menu all end here, after the bubble has been drawn, so the targets
  // cleared by start_reply do not change the form halfway through its layout.
  if (reply) start_reply(chat, ctx, key);
}

}  // namespace

// Shown in place of the rows when the channel has none. A direct conversation is recognised by
// dm_target, and its peer has to be in the snapshot; if it is not found, the text for a channel is
// used.
void chat_conversation_intro(k7_gui::Region& region, TeamChat& chat, const ChatSnapshot& snapshot) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const widgets::Palette p = widgets::palette();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6.0f});
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({48, 48});
  const k7_gui::Painter painter = k7_gui::Painter::current();
  const k7_chat_client::ChatPeer* peer = nullptr;
  if (chat.dm_target)
    for (const auto& candidate : snapshot.peers)
      if (candidate.user == *chat.dm_target) {
        peer = &candidate;
        break;
      }
  std::string title, description;
  if (peer != nullptr) {
    draw_chat_avatar(painter, ctx, {at.x + 24, at.y + 24}, 24.0f, peer->name, peer->user, Presence::None);
    const std::string name = k7_chat_client::split_display_name(peer->name).name;
    title = name;
    description = fmt::format("Questo è l'inizio della conversazione diretta con {}.", name);
  } else {
    painter.rect_filled({at.x, at.y, at.x + 48, at.y + 48}, 10.0f, p.hover);
    const auto hash = k7_gui::layout_text_galley(ctx, k7_text_job::styled_text_job(std::string_view("#"), 24.0f, 440.0f, p.text_secondary));
    painter.galley(ctx, {at.x + 24 - hash->size.x * 0.5f, at.y + 24 - hash->size.y * 0.5f}, *hash);
    title = fmt::format("Benvenuto in #{}", chat.channel);
    description = fmt::format(
        "Questo è l'inizio del canale #{}. Scrivi un messaggio o condividi un file con il team.", chat.channel);
  }
  ImGui::Dummy({0, 4.0f});
  widgets::job_label(ctx, "##intro-title", k7_text_job::styled_text_job(title, 17.0f, 600.0f, p.text), title, p.text);
  k7_text_job::TextJob d = k7_text_job::styled_text_job(description, 13.0f, 440.0f, p.text_secondary);
  d.wrap.max_width = std::max(region.available.x - 12.0f, 1.0f);
  widgets::job_label(ctx, "##intro-description", std::move(d), description, p.text_secondary);
  ImGui::PopStyleVar();
}

// Draws the rows around the visible part between two empty blocks that stand for the others, so
// the scroll extent covers the whole list. Heights measured now take effect in the sums of the
// next frame. With no rows it shows the introduction and returns, leaving a pending jump in place.
void chat_message_list(k7_gui::Region& region, TeamChat& chat, const std::shared_ptr<const ChatSnapshot>& snapshot,
                       std::span<const ChatMessage> local, std::int64_t today, ChatViewOutput& output) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ChatSnapshot& s = *snapshot;
  // The state is kept in the context's memory and is not const there. This function writes the
  // width, the sums, the measured heights and the number of drawn rows into it.
  ChatListState& st = const_cast<ChatListState&>(chat_list_rows(ctx, chat, snapshot, local));
  // No vertical spacing between items: ImGui would otherwise add it between rows, and positions
  // would drift from the sums of the heights.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
  const float width = std::max(region.available.x, 1.0f);
  if (st.rows.empty()) {
    ImGui::Dummy({0, 28.0f});
    ImGui::Indent(12.0f);
    k7_gui::Region intro = k7_gui::current_region(ctx);
    chat_conversation_intro(intro, chat, s);
    ImGui::Unindent(12.0f);
    ImGui::PopStyleVar();
    st.drawn = 0;
    return;
  }
  ImGui::Dummy({0, 6.0f});
  // Prefix sums of the kept heights, summed again only after a change.
  const std::size_t n = st.rows.size();
  // Set after chat_list_rows has run, so its estimates use the width of the frame before.
  st.width = width;
  // tops[i] is the top of row i and tops[n] the total height, so heights of 50, 50, 50 give 0, 50,
  // 100, 150. The sums are doubles, which keeps small heights from being lost in a very long list.
  if (st.tops.size() != n + 1) {
    st.tops.resize(n + 1);
    st.tops[0] = 0.0;
    for (std::size_t i = 0; i < n; ++i) st.tops[i + 1] = st.tops[i] + st.rows[i].height;
  }
  const float origin = ImGui::GetCursorScreenPos().y;
  const float left = ImGui::GetCursorScreenPos().x;
  // Rows that meet the visible rectangle, with a margin of a screen.
  std::size_t first = 0, last = n;
  // `first` is the first row whose bottom lies below `lo`, `last` the first whose top is at or
  // past `hi`. With tops 0, 50, 100, 150, lo = 60 and hi = 100 give 1 and 2, so row 1 alone is
  // drawn. Without a clip rectangle all rows are laid out.
  if (const auto clip = widgets::scroll_area_clip(region)) {
    const double margin = clip->height();
    const double lo = clip->top - origin - margin, hi = clip->bottom - origin + margin;
    first = static_cast<std::size_t>(std::upper_bound(st.tops.begin() + 1, st.tops.end(), lo) - (st.tops.begin() + 1));
    last = static_cast<std::size_t>(std::lower_bound(st.tops.begin(), st.tops.end() - 1, hi) - st.tops.begin());
    first = std::min(first, n);
    last = std::clamp(last, first, n);
  }
  // A pending jump: scroll its row (at its kept place) to the centre.
  if (chat.jump_to) {
    // The target is cleared when its row is found. An id that is not among the rows stays pending
    // and is looked for again in the next frame. The place comes from the kept heights, so
    // estimates above the row make it approximate.
    for (std::size_t i = 0; i < n; ++i)
      if (st.rows[i].message->id == *chat.jump_to) {
        const Rect r{left, origin + static_cast<float>(st.tops[i]), left + width,
                     origin + static_cast<float>(std::max(st.tops[i + 1], st.tops[i] + 1.0))};
        widgets::scroll_into_view(region, r, widgets::ScrollAlign::Center);
        chat.jump_to.reset();
        break;
      }
  }
  if (first > 0) ImGui::Dummy({width, static_cast<float>(st.tops[first])});
  bool changed = false;
  for (std::size_t i = first; i < last; ++i) {
    ChatListRow& row = st.rows[i];
    const ChatMessage& m = *row.message;
    const float top = ImGui::GetCursorScreenPos().y;
    // The message id scopes the widgets of the row, since labels such as "##text" repeat in every
    // bubble.
    ImGui::PushID(m.id.c_str());
    if (row.new_day) {
      k7_gui::Region sep = k7_gui::current_region(ctx);
      day_separator(sep, row.day, today);
    }
    const bool own = m.user == s.user;
    const float bw = chat_bubble_width(ctx, chat, s, m, row.grouped, width);
    const float x = own ? left + width - bw : left;
    ImGui::SetCursorScreenPos({x, ImGui::GetCursorScreenPos().y});
    ImGui::BeginGroup();
    k7_gui::Region bubble = k7_gui::current_region(ctx);
    bubble.available.x = bw;
    chat_message_bubble(bubble, chat, s, m, row.grouped, bw, output);
    ImGui::EndGroup();
    ImGui::SetCursorScreenPos({left, ImGui::GetItemRectMax().y});
    ImGui::Dummy({width, 0.0f});
    ImGui::PopID();
    // The real height, separator included, replaces the kept one. Differences up to 0.25 are
    // ignored, so that rounding does not make the sums be built again in each frame.
    const float measured = std::max(ImGui::GetCursorScreenPos().y - top, 1.0f);
    if (std::fabs(measured - row.height) > 0.25f) {
      row.height = measured;
      changed = true;
    }
  }
  st.drawn = last - first;
  // The rows below at their kept heights (the sums below `last` still hold).
  const double rest = st.tops[n] - st.tops[last];
  if (rest > 0.0) ImGui::Dummy({width, static_cast<float>(rest)});
  // Cleared last, because the sums were still read above; the next frame builds them from the new
  // heights.
  if (changed) st.tops.clear();
  ImGui::Dummy({0, 10.0f});
  ImGui::PopStyleVar();
}

}  // namespace k7_team_chat
