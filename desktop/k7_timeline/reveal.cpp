// The streaming reveal: new text of streaming text parts is queued by the
// sync and shown character by character at a rate that follows the queued
// amount through an easing filter (quick to speed up, slow to calm down).
//
// The rate's target is max(60, 4 × queued characters) per second, so a
// backlog drains in about a quarter of a second once the rate caught up.
// Counts are characters, never bytes: a chunk is cut only between
// characters. The queue keeps a running count of its characters, so a step
// costs what it reveals, not what is queued.
#include <algorithm>
#include <cmath>
#include <limits>

#include <imgui.h>

#include "client/k7_engine/streaming_reveal.hpp"
#include "client/k7_json/unicode.hpp"
#include "desktop/k7_timeline/timeline_view.hpp"
#include "gui/k7_gui/context.hpp"

namespace k7_timeline {

namespace {

constexpr double kMinRate = 60.0;        // characters per second
constexpr double kBacklogFactor = 4.0;   // target per queued character
constexpr double kRiseSeconds = 0.15;    // time constant while speeding up
constexpr double kFallSeconds = 0.6;     // time constant while slowing down
constexpr double kMaxStepSeconds = 0.25; // a longer pause counts as this

}  // namespace

std::uint64_t count_chars(std::string_view text) {
  std::uint64_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) k7_json::next_code_point(text, pos);
  return n;
}

std::size_t bytes_of_chars(std::string_view text, std::uint64_t n) {
  std::size_t pos = 0;
  for (std::uint64_t k = 0; k < n && pos < text.size(); ++k) k7_json::next_code_point(text, pos);
  return pos;
}

RevealChunk* TimelineView::chunk_of(std::string_view message_id, std::size_t part) {
  for (RevealChunk& c : reveal_queue)
    if (c.part == part && c.message_id == message_id) return &c;
  return nullptr;
}

void TimelineView::queue_reveal(std::string_view message_id, std::size_t part, std::string text) {
  const std::uint64_t chars = count_chars(text);
  queued_chars_ += chars;
  if (RevealChunk* c = chunk_of(message_id, part)) {
    c->text += text;
    c->chars += chars;
    return;
  }
  reveal_queue.push_back(RevealChunk{std::string(message_id), std::move(text), part, chars});
}

void TimelineView::drop_chunks_of(std::string_view message_id) {
  std::erase_if(reveal_queue, [&](const RevealChunk& c) {
    if (c.message_id != message_id) return false;
    queued_chars_ -= c.chars;
    return true;
  });
}

void TimelineView::flush_reveal() {
  std::deque<RevealChunk> queue = std::move(reveal_queue);
  reveal_queue.clear();
  queued_chars_ = 0;
  for (const RevealChunk& c : queue) {
    // A message that left the timeline simply loses its queued text.
    (void)timeline.append_part_delta(c.message_id, c.part, c.text);
    forget_search_text(c.message_id);
  }
  reveal_clock.reset();
  reveal_rate = 0.0;
  reveal_carry = 0.0;
}

bool TimelineView::reveal_step(double now) {
  if (reveal_queue.empty() || !reveal_enabled) {
    flush_reveal();
    return false;
  }
  double dt = 0.0;
  if (reveal_clock) dt = std::clamp(now - *reveal_clock, 0.0, kMaxStepSeconds);
  if (!std::isfinite(dt)) dt = 0.0;
  reveal_clock = now;

  const double target = std::max(kMinRate, kBacklogFactor * static_cast<double>(queued_chars_));
  const double tau = target > reveal_rate ? kRiseSeconds : kFallSeconds;
  reveal_rate += (target - reveal_rate) * (1.0 - std::exp(-dt / tau));
  const double budget = reveal_rate * dt + reveal_carry;
  std::uint64_t n = 0;
  if (budget >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    n = std::numeric_limits<std::uint64_t>::max();
  } else if (budget > 0.0) {
    n = static_cast<std::uint64_t>(std::floor(budget));
  }
  reveal_carry = budget - static_cast<double>(n);

  while (n > 0 && !reveal_queue.empty()) {
    RevealChunk& chunk = reveal_queue.front();
    const std::uint64_t take = std::min(n, chunk.chars);
    const bool whole = take == chunk.chars;
    const std::size_t bytes = bytes_of_chars(chunk.text, take);
    if (timeline.append_part_delta(chunk.message_id, chunk.part, std::string_view(chunk.text).substr(0, bytes))) {
      forget_search_text(chunk.message_id);
      if (whole) {
        queued_chars_ -= chunk.chars;
        reveal_queue.pop_front();
      } else {
        chunk.text.erase(0, bytes);
        chunk.chars -= take;
        queued_chars_ -= take;
      }
    } else {
      // The message or part left the timeline: its queued text goes with it.
      const std::string gone = chunk.message_id;
      drop_chunks_of(gone);
    }
    n = whole ? n - take : 0;
  }
  return !reveal_queue.empty();
}

void TimelineView::reveal_and_show(k7_gui::GuiContext& ctx, std::string_view session_id,
                                   const std::function<void(TimelineView&)>& area) {
  const bool active = reveal_step(ctx.time());
  k7_engine::STREAMING_REVEAL_ACTIVE.store(active, std::memory_order_relaxed);
  if (active) ctx.repaint()->request_after(kRevealRepaintSeconds, "streaming reveal");
  if (!area) return;
  ImGui::PushID("k7-timeline");
  ImGui::PushID(session_id.data(), session_id.data() + session_id.size());
  area(*this);
  ImGui::PopID();
  ImGui::PopID();
}

}  // namespace k7_timeline
